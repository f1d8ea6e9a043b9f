// The host binary run on a pseudo terminal, as on a user's terminal: its output as the
// terminal receives it, an answer to its question for the cursor position (or none), and a
// signal sent once a given text has appeared.
#ifndef KKORVU_TESTS_E2E_TERMINAL_UTIL_H
#define KKORVU_TESTS_E2E_TERMINAL_UTIL_H

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>
#include "tests/e2e/e2e_util.h"

namespace e2e {

struct TerminalRun {
    int ExitCode = -1;
    bool Signalled = false;  // the signal was sent
    std::string Output;      // every byte the terminal received
};

struct TerminalOptions {
    std::string CursorAnswer;              // written back at ESC [ 6 n; "" gives no answer
    std::string SignalAfter;               // send `Signal` once this text has appeared
    int Signal = SIGINT;
    std::vector<std::string> Environment;  // "NAME=value" sets (also to ""), "NAME" unsets
    int TimeoutMs = 20000;
};

inline long ElapsedMs(const timespec& start) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
}

inline TerminalRun RunOnTerminal(const std::string& program, const std::vector<std::string>& arguments,
                                 const std::string& workingDirectory, const TerminalOptions& options = {}) {
    TerminalRun run;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return run;
    if (pid == 0) {
        if (chdir(workingDirectory.c_str()) != 0) _exit(126);
        e2e::DropProgramVariables();
        for (const std::string& e : options.Environment) {
            size_t eq = e.find('=');
            if (eq == std::string::npos)
                unsetenv(e.c_str());
            else
                setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        std::vector<std::string> args{program};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    size_t answeredUpTo = 0;
    for (;;) {
        pollfd p = {master, POLLIN, 0};
        int r = poll(&p, 1, 50);
        if (r > 0) {
            char buffer[4096];
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) break;  // the program has gone: EIO on the master
            run.Output.append(buffer, static_cast<size_t>(n));
            size_t query = run.Output.find("\x1b[6n", answeredUpTo);
            if (query != std::string::npos) {
                answeredUpTo = query + 4;
                if (!options.CursorAnswer.empty() &&
                    write(master, options.CursorAnswer.data(), options.CursorAnswer.size()) < 0) {}
            }
            if (!run.Signalled && !options.SignalAfter.empty() &&
                run.Output.find(options.SignalAfter) != std::string::npos) {
                kill(pid, options.Signal);
                run.Signalled = true;
            }
        }
        if (ElapsedMs(start) > options.TimeoutMs) {
            kill(pid, SIGKILL);
            break;
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// The text without escape sequences (ESC [ ... final letter, ESC 7, ESC 8) and without CR.
inline std::string WithoutEscapes(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            i += 2;
            while (i < text.size() && !((text[i] >= '@' && text[i] <= '~') && text[i] != '[')) ++i;
            continue;
        }
        if (text[i] == '\x1b' && i + 1 < text.size()) {
            ++i;
            continue;
        }
        if (text[i] != '\r') out += text[i];
    }
    return out;
}

}  // namespace e2e

#endif
