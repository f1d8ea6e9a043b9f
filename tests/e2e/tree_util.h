// Helpers of the end-to-end tests that guard trees: a snapshot of everything below a
// directory, to show that a run changed nothing it was not asked to, and an infected sample
// program made with the sample maker.
#ifndef KKORVU_TESTS_E2E_TREE_UTIL_H
#define KKORVU_TESTS_E2E_TREE_UTIL_H

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "tests/e2e/e2e_util.h"

namespace e2e {

// Every entry below `root` by its path from there: a directory as "dir", a link as "-> " and
// its target's text, a file as its bytes, with its permissions and modification time before
// them when `withModeAndTime`.
inline std::map<std::string, std::string> TreeSnapshot(const std::string& root, bool withModeAndTime = true) {
    std::map<std::string, std::string> files;
    std::vector<std::string> pending{""};
    while (!pending.empty()) {
        std::string relative = pending.back();
        pending.pop_back();
        DIR* d = opendir((root + relative).c_str());
        if (d == nullptr) continue;
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            std::string path = relative + "/" + name;
            struct stat st;
            if (lstat((root + path).c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                pending.push_back(path);
                files[path + "/"] = "dir";
            } else if (S_ISLNK(st.st_mode)) {
                char target[4096];
                ssize_t n = readlink((root + path).c_str(), target, sizeof target);
                files[path] = "-> " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
            } else {
                std::string bytes = ReadFile(root + path);
                files[path] = withModeAndTime
                                  ? std::to_string(st.st_mode) + ":" + std::to_string(st.st_mtime) + ":" + bytes
                                  : bytes;
            }
        }
        closedir(d);
    }
    return files;
}

// An infected program (an inert sample of the Korvu layout, signature 1, 5,000 bytes clean)
// at `path`; the clean program is made in `temp` first.
inline void MakeInfected(const TempDir& temp, const std::string& path) {
    const std::string mksample = std::string(KKORVU_TOOLS_DIR) + "/mksample";
    ASSERT_EQ(Run(mksample, {"clean", "--kind", "com", "--size", "5000", temp / "clean.com"}, temp.Path()).ExitCode, 0);
    ASSERT_EQ(Run(mksample, {"infect", "--kind", "com", "--sig", "1", temp / "clean.com", path}, temp.Path()).ExitCode,
              0);
}

}  // namespace e2e

#endif
