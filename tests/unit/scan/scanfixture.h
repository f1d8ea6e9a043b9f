// Common ground of the scan tests over the host backend: a fresh platform, a temporary
// directory mounted as drive D:, and small helpers for file bytes, dates and attributes.
#ifndef KKORVU_TESTS_UNIT_SCAN_SCANFIXTURE_H
#define KKORVU_TESTS_UNIT_SCAN_SCANFIXTURE_H

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/hostseam.h"
#include "platform/sharing.h"
#include "scan/runstate.h"
#include "tools/samplelayout.h"

namespace scantest {

using sample::Bytes;

class ScanFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kkorvu-scan-XXXXXX";
        char* made = mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        Root = made;
        Remount();
        FilesChecked = FilesInfected = FilesCleaned = BytesScanned = 0;
        MegabytesScanned = MegabyteRemainder = 0;
        RepairMode = DeleteMode = AllFiles = false;
    }
    // A fresh platform with the directory mounted as D: again.
    void Remount() {
        HostReset();
        HostSetTestMode(true);
        HostMountDrive('D', Root);
        HostCaptureOutput(true);
        HostSetOutputIsConsole(false);
        DefaultOpenMode = 0x80;
    }
    void TearDown() override {
        HostClearFaults();
        HostTakeOutput();
        HostReset();
        std::string command = "chmod -R u+w '" + Root + "' 2>/dev/null; rm -rf '" + Root + "'";
        if (std::system(command.c_str()) != 0) {}
    }

    // Host path of a path relative to the mounted directory ("A/B.COM").
    std::string Host(const std::string& relative) const { return Root + "/" + relative; }

    void MakeDir(const std::string& relative) const { mkdir(Host(relative).c_str(), 0755); }

    void Write(const std::string& relative, const Bytes& bytes) const {
        std::ofstream out(Host(relative), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    Bytes Read(const std::string& relative) const {
        std::ifstream in(Host(relative), std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    bool Exists(const std::string& relative) const {
        struct stat st;
        return lstat(Host(relative).c_str(), &st) == 0;
    }

    // Modification time: noon of 1 June of the year, local time (a time DOS can hold).
    void SetYear(const std::string& relative, int year) const { sample::SetFileYear(Host(relative), year, 12, 30); }

    // Local date and time of the modification time as "YYYY-MM-DD HH:MM".
    std::string Stamp(const std::string& relative) const {
        struct stat st;
        if (stat(Host(relative).c_str(), &st) != 0) return "missing";
        struct tm t;
        localtime_r(&st.st_mtime, &t);
        char text[32];
        strftime(text, sizeof text, "%Y-%m-%d %H:%M", &t);
        return text;
    }

    void SetReadOnly(const std::string& relative, bool readOnly) const {
        chmod(Host(relative).c_str(), readOnly ? 0444 : 0644);
    }
    bool IsReadOnly(const std::string& relative) const {
        struct stat st;
        return stat(Host(relative).c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0;
    }

    // The infected copy of `clean` with the options given.
    static Bytes Infected(const Bytes& clean, const sample::InfectOptions& o) {
        std::string error;
        Bytes b = sample::Infect(clean, o, error);
        EXPECT_EQ(error, "");
        return b;
    }

    std::string Root;
};

// The relative host directory (components "AAAAAAAA", "BBBBBBBB", ..., the last one
// shorter where needed) that makes "D:\\" + its DOS form + "\\" + fileName exactly `length`
// characters long: with DosPathLimit + 1, a path just too long for the platform.
inline std::string DirectoryForPathOf(size_t length, const std::string& fileName) {
    size_t left = length - 2 - 1 - fileName.size();  // "D:", the separator before the name
    std::string dir;
    char letter = 'A';
    while (left > 9) {
        size_t part = left - 9 == 1 ? 5 : 9;  // never leave a component of no characters
        dir += (dir.empty() ? "" : "/") + std::string(part - 1, letter);
        letter = letter == 'Z' ? 'A' : static_cast<char>(letter + 1);
        left -= part;
    }
    dir += (dir.empty() ? "" : "/") + std::string(left - 1, letter);
    return dir;
}

// The DOS form below drive D: of a relative host path.
inline std::string DosFormOnD(const std::string& relative) {
    std::string dos = "D:\\" + relative;
    for (char& c : dos)
        if (c == '/') c = '\\';
    return dos;
}

}  // namespace scantest

#endif
