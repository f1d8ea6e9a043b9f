// Helpers of the end-to-end tests: temporary trees on the host, and runs of the host binary
// as a user runs it (working directory, arguments, environment, output redirected to a pipe).
#ifndef KKORVU_TESTS_E2E_E2E_UTIL_H
#define KKORVU_TESTS_E2E_E2E_UTIL_H

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace e2e {

// A fresh directory below the system's temporary directory, removed with everything in it
// when the object goes.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/kkorvu-e2e-XXXXXX";
        char* made = mkdtemp(pattern);
        path_ = made ? made : "";
    }
    ~TempDir() {
        if (!path_.empty()) {
            std::string command = "chmod -R u+w '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
            if (std::system(command.c_str()) != 0) {}
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

struct RunResult {
    int ExitCode = -1;
    std::string Output;  // standard output
    std::string Errors;  // standard error
};

// Runs `program` with `arguments` in `workingDirectory`, standard input from /dev/null and
// standard output and error into pipes; `extraEnvironment` entries ("NAME=value") are added.
inline RunResult Run(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& workingDirectory,
                     const std::vector<std::string>& extraEnvironment = {}) {
    RunResult result;
    char outName[] = "/tmp/kkorvu-out-XXXXXX";
    char errName[] = "/tmp/kkorvu-err-XXXXXX";
    int outFd = mkstemp(outName);
    int errFd = mkstemp(errName);
    // Environment and arguments are built before the fork: the child of a process with other
    // threads (a test's swapper) may only make system calls until the exec, since a lock of
    // the allocator held by another thread at the fork is never released in the child.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    for (const auto& e : extraEnvironment) env.push_back(e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::vector<std::string> args{program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(workingDirectory.c_str()) != 0) _exit(126);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(outFd, 1);
        dup2(errFd, 2);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(outFd);
    close(errFd);
    result.Output = ReadFile(outName);
    result.Errors = ReadFile(errName);
    unlink(outName);
    unlink(errName);
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

#ifdef KKORVU_BINARY
// Runs the host binary k-korvu.
inline RunResult RunKKorvu(const std::vector<std::string>& arguments, const std::string& workingDirectory,
                           const std::vector<std::string>& extraEnvironment = {}) {
    return Run(KKORVU_BINARY, arguments, workingDirectory, extraEnvironment);
}
#endif

}  // namespace e2e

#endif
