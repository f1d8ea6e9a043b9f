// Fixture of the host backend's tests: a fresh temporary directory mounted as drive D:, the
// host platform reset to its start-up state in test mode, and small helpers over the host.
#ifndef KKORVU_TESTS_UNIT_HOST_HOSTFIXTURE_H
#define KKORVU_TESTS_UNIT_HOST_HOSTFIXTURE_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/dosservices.h"
#include "platform/host/hostseam.h"
#include "platform/interrupts.h"

// Gives each test its own host directory and two views of it. Helpers taking a relative path act
// on the host directly under Root, while List and Names go through the DOS find calls, so one side
// can check the other. A fixture that overrides SetUp calls this one first, because Root is empty
// until then.
class HostTest : public ::testing::Test {
protected:
    std::string Root;

    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array.
        char pattern[] = "/tmp/kkorvu-host-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Root = pattern;
        HostReset();
        HostSetTestMode(true);
        HostMountDrive('D', Root);
    }
    void TearDown() override {
        HostReset();
        // Write permission is given back first, since rm cannot empty a directory the user may not
        // write to.
        std::string command = "chmod -R u+w '" + Root + "' 2>/dev/null; rm -rf '" + Root + "'";
        if (std::system(command.c_str()) != 0) {}
    }

    std::string Host(const std::string& relative) const { return Root + "/" + relative; }
    void Write(const std::string& relative, const std::string& bytes) const {
        std::ofstream out(Host(relative), std::ios::binary);
        out << bytes;
    }
    std::string Read(const std::string& relative) const {
        std::ifstream in(Host(relative), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void MakeDir(const std::string& relative) const { ASSERT_EQ(mkdir(Host(relative).c_str(), 0755), 0); }
    // The mode of a link itself, not its target, without the file type bits: 0100644 gives 0644. A
    // missing path gives 0.
    mode_t Mode(const std::string& relative) const {
        struct stat st;
        return lstat(Host(relative).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    void Chmod(const std::string& relative, mode_t mode) const { ASSERT_EQ(chmod(Host(relative).c_str(), mode), 0); }

    // The entries find first / next deliver for a pattern: names and attributes.
    static std::vector<std::pair<std::string, uint8_t>> List(const char* pattern, uint16_t mask = 0x37) {
        std::vector<std::pair<std::string, uint8_t>> out;
        SearchRec rec;
        // Any result but DosOk ends the loop, so a failed search also gives an empty list.
        for (uint16_t r = FindFirst(TextRef(pattern), mask, rec); r == DosOk; r = FindNext(rec))
            out.emplace_back(rec.Name, rec.Attr);
        return out;
    }
    // Names keep the order of delivery and include "." and "..": a subdirectory of four files
    // gives six.
    static std::vector<std::string> Names(const char* pattern, uint16_t mask = 0x37) {
        std::vector<std::string> out;
        for (const auto& e : List(pattern, mask)) out.push_back(e.first);
        return out;
    }
};

#endif
