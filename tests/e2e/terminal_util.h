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

#include <algorithm>
#include <cstdio>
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
    unsigned short Columns = 0, Rows = 0;  // the terminal's size as it reports it (0: none)
    std::string KeysAfter;                 // type `Keys` once this text has appeared
    std::string Keys;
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
    struct winsize size = {options.Rows, options.Columns, 0, 0};
    pid_t pid = forkpty(&master, nullptr, nullptr, options.Columns != 0 ? &size : nullptr);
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
    size_t keysSearched = 0;  // the keys are typed again when the text appears again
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
            if (!options.KeysAfter.empty() && run.Output.find(options.KeysAfter, keysSearched) != std::string::npos) {
                keysSearched = run.Output.size();
                if (write(master, options.Keys.data(), options.Keys.size()) < 0) {}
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

// A model of a terminal, as the program drives it: `Columns` wide, 25 rows, the cursor moved
// with ESC [ row ; column H (kept inside the terminal, as terminals keep it), saved and put
// back with ESC 7 and ESC 8, a character at the last column leaving the cursor there until
// the next one wraps (as xterm and the Linux console do), ESC [ K clearing to the end of the
// row, LF as the line discipline sends it on (CR LF), CR, colours passed over. Cells hold the
// UTF-8 of one glyph.
struct TerminalScreen {
    int Columns;
    static constexpr int Rows = 25;
    std::vector<std::vector<std::string>> Cells;
    int Row = Rows - 1, Column = 0, SavedRow = 0, SavedColumn = 0;
    bool PendingWrap = false;

    explicit TerminalScreen(int columns)
        : Columns(columns), Cells(Rows, std::vector<std::string>(static_cast<size_t>(columns), " ")) {}

    void LineFeed() {
        if (Row == Rows - 1) {
            Cells.erase(Cells.begin());
            Cells.push_back(std::vector<std::string>(static_cast<size_t>(Columns), " "));
        } else {
            ++Row;
        }
    }
    void Feed(const std::string& bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) {
            unsigned char b = static_cast<unsigned char>(bytes[i]);
            if (b == 0x1B && i + 1 < bytes.size() && bytes[i + 1] == '[') {
                size_t end = i + 2;
                while (end < bytes.size() && !(bytes[end] >= '@' && bytes[end] <= '~')) ++end;
                std::string parameters = bytes.substr(i + 2, end - i - 2);
                char final = end < bytes.size() ? bytes[end] : 0;
                if (final == 'H') {
                    int r = 1, c = 1;
                    sscanf(parameters.c_str(), "%d;%d", &r, &c);
                    Row = std::min(std::max(r, 1), Rows) - 1;
                    Column = std::min(std::max(c, 1), Columns) - 1;
                    PendingWrap = false;
                } else if (final == 'G') {
                    Column = std::min(std::max(atoi(parameters.c_str()), 1), Columns) - 1;
                    PendingWrap = false;
                } else if (final == 'K') {
                    for (int c = Column; c < Columns; ++c) Cells[Row][c] = " ";
                }
                i = end;
            } else if (b == 0x1B && i + 1 < bytes.size()) {
                if (bytes[i + 1] == '7') SavedRow = Row, SavedColumn = Column;
                if (bytes[i + 1] == '8') Row = SavedRow, Column = SavedColumn, PendingWrap = false;
                ++i;
            } else if (b == '\n') {  // the terminal's line discipline makes it CR LF
                LineFeed();
                Column = 0;
                PendingWrap = false;
            } else if (b == '\r') {
                Column = 0;
                PendingWrap = false;
            } else if (b >= 0x20) {
                size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
                if (PendingWrap) {
                    Column = 0;
                    LineFeed();
                    PendingWrap = false;
                }
                Cells[Row][Column] = bytes.substr(i, length);
                i += length - 1;
                if (Column == Columns - 1)
                    PendingWrap = true;
                else
                    ++Column;
            }
        }
    }
    std::string RowText(int row) const {
        std::string text;
        for (const std::string& cell : Cells[row]) text += cell;
        return text;
    }
    // The bottom `rows` rows, one after the other.
    std::string Bottom(int rows) const {
        std::string text;
        for (int r = Rows - rows; r < Rows; ++r) text += RowText(r);
        return text;
    }
};

}  // namespace e2e

#endif
