// Helpers of the end-to-end tests: temporary trees on the host, and runs of the host binary
// as a user runs it (working directory, arguments, environment, output redirected to a pipe).
#ifndef KKORVU_TESTS_E2E_E2E_UTIL_H
#define KKORVU_TESTS_E2E_E2E_UTIL_H

#include <fcntl.h>
#include <spawn.h>
#include <string.h>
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

// True for an entry of this process's environment that a child program of the tests gets: the
// program's own variables come from the test alone (KKORVU_THREADS but for the runs of the
// suite with the walk alone); a KKORVU_DRIVES or KKORVU_REPORT left in the shell that runs
// the tests would otherwise send repairs, deletes and reports where it names.
inline bool Inherited(const char* entry) {
    return strncmp(entry, "KKORVU_", 7) != 0 || strncmp(entry, "KKORVU_THREADS=", 15) == 0;
}

// In a child about to run the program with this process's environment: the entries that are
// not Inherited taken out.
inline void DropProgramVariables() {
    for (bool dropped = true; dropped;) {
        dropped = false;
        for (char** e = environ; *e; ++e) {
            if (Inherited(*e)) continue;
            std::string name(*e, strcspn(*e, "="));
            unsetenv(name.c_str());
            dropped = true;
            break;
        }
    }
}

// The argument and environment vectors of a child program (this process's environment and
// `extra`), made before the fork: a test may run threads of its own meanwhile, and a child
// that allocated could wait for ever on a lock that one of them held. Run() only calls execve.
struct ExecArguments {
    std::string Program;
    std::vector<std::string> Env, Args;
    std::vector<char*> Envp, Argv;

    ExecArguments(const std::string& program, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& extra)
        : Program(program) {
        for (char** e = environ; *e; ++e)
            if (Inherited(*e)) Env.push_back(*e);
        Env.insert(Env.end(), extra.begin(), extra.end());
        for (auto& e : Env) Envp.push_back(&e[0]);
        Envp.push_back(nullptr);
        Args.push_back(program);
        Args.insert(Args.end(), arguments.begin(), arguments.end());
        for (auto& a : Args) Argv.push_back(&a[0]);
        Argv.push_back(nullptr);
    }
    [[noreturn]] void Run() {
        execve(Program.c_str(), Argv.data(), Envp.data());
        _exit(127);
    }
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
    ExecArguments exec(program, arguments, extraEnvironment);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(workingDirectory.c_str()) != 0) _exit(126);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(outFd, 1);
        dup2(errFd, 2);
        exec.Run();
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
