// Harness of the DOS tests: a DOSBox session in a temporary directory, with drive C: (a fresh
// tree or a given host tree) and drive D: (copies of the programs run, and the files where the
// runs leave their output, exit codes and screen dumps), its [autoexec] built command by command,
// and DOSBox run headless, without standard input, under a timeout. With KKORVU_KEEP_DOSBOX
// set in the environment, the session's directory (configuration, log, drives) is kept.
#ifndef KKORVU_TESTS_DOS_DOSBOX_H
#define KKORVU_TESTS_DOS_DOSBOX_H

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace dosbox {

const char* const DosBoxProgram = "/usr/bin/dosbox";
const int DefaultTimeoutSeconds = 60;

// Text screen geometry of the dumps that RUNDUMP writes.
const int ScreenColumns = 80;
const int ScreenRows = 25;
const int ScreenBytes = ScreenColumns * ScreenRows * 2;
const int DumpTrailerBytes = 5;

// The helper programs that every session finds on drive D:.
const char* const HelperNames[] = {"RUNREC.COM", "RUNDUMP.COM", "MOUSEQ.COM", "KEYS.COM", "SETCUR.COM"};

inline std::string ReadHostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteHostFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline bool HostFileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The entry of `directory` whose name equals `name` without regard to case (DOSBox creates
// files under the name as DOS spelled it); `directory/name` when there is none.
inline std::string FindHostName(const std::string& directory, const std::string& name) {
    std::string found = directory + "/" + name;
    if (DIR* d = opendir(directory.c_str())) {
        while (dirent* e = readdir(d)) {
            if (strcasecmp(e->d_name, name.c_str()) == 0) {
                found = directory + "/" + e->d_name;
                break;
            }
        }
        closedir(d);
    }
    return found;
}

// Removes a host directory with everything in it.
inline void RemoveHostTree(const std::string& path) {
    if (path.empty()) return;
    std::string command = "chmod -R u+w '" + path + "' 2>/dev/null; rm -rf '" + path + "'";
    if (std::system(command.c_str()) != 0) {}
}

// The text screen as RUNDUMP found it right after the child ended.
struct ScreenDump {
    bool Valid = false;
    std::string Cells;  // 80 x 25 cells, character then attribute
    int CursorColumn = -1, CursorRow = -1;              // after the child, from 0
    int CursorColumnBefore = -1, CursorRowBefore = -1;  // before the child, from 0
    int VideoMode = -1;

    unsigned char Char(int column, int row) const {
        return static_cast<unsigned char>(Cells[(row * ScreenColumns + column) * 2]);
    }
    unsigned char Attr(int column, int row) const {
        return static_cast<unsigned char>(Cells[(row * ScreenColumns + column) * 2 + 1]);
    }
    // The characters of a row, trailing blanks removed.
    std::string RowText(int row) const {
        std::string text;
        for (int c = 0; c < ScreenColumns; ++c) text += static_cast<char>(Char(c, row));
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return text;
    }
    // The first row whose text begins with `prefix`, or -1.
    int FindRow(const std::string& prefix) const {
        for (int r = 0; r < ScreenRows; ++r)
            if (RowText(r).compare(0, prefix.size(), prefix) == 0) return r;
        return -1;
    }
};

inline ScreenDump ParseScreenDump(const std::string& bytes) {
    ScreenDump dump;
    if (bytes.size() != static_cast<size_t>(ScreenBytes + DumpTrailerBytes)) return dump;
    dump.Valid = true;
    dump.Cells = bytes.substr(0, ScreenBytes);
    const unsigned char* t = reinterpret_cast<const unsigned char*>(bytes.data()) + ScreenBytes;
    dump.CursorColumn = t[0];
    dump.CursorRow = t[1];
    dump.CursorColumnBefore = t[2];
    dump.CursorRowBefore = t[3];
    dump.VideoMode = t[4];
    return dump;
}

// How a program's standard output is treated in a recorded run.
enum class Output {
    Redirected,  // into D:\TAG.OUT
    Screen,      // to the screen, dumped with the cells into D:\TAG.SCR after the run
};

// What a recorded run left behind.
struct RunRecord {
    bool Recorded = false;  // the exit code file exists and holds a number
    int ExitCode = -1;
    std::string Output;     // redirected standard output (empty for Output::Screen)
    ScreenDump Screen;      // for Output::Screen
};

// One DOSBox session: configure, add commands, Run once, then read what the commands left.
class Session {
public:
    Session() {
        char pattern[] = "/tmp/kkorvu-dosbox-XXXXXX";
        char* made = mkdtemp(pattern);
        root_ = made ? made : "";
        driveC_ = root_ + "/c";
        driveD_ = root_ + "/d";
        mkdir(driveC_.c_str(), 0755);
        mkdir(driveD_.c_str(), 0755);
        InstallHelpers();
    }
    ~Session() {
        if (std::getenv("KKORVU_KEEP_DOSBOX") == nullptr) RemoveHostTree(root_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Host directory of drive C: (a fresh empty tree unless UseTreeAsC was called).
    const std::string& DriveC() const { return driveC_; }
    // Host directory of drive D:, where programs and the records of the runs lie.
    const std::string& DriveD() const { return driveD_; }

    // Mounts the given host tree as drive C: instead of the fresh one.
    void UseTreeAsC(const std::string& hostTree) { driveC_ = hostTree; }
    // Mounts a further host directory as another drive letter (E: and up).
    void Mount(char letter, const std::string& hostDir) {
        mounts_.push_back(std::string(1, letter) + " \"" + hostDir + "\"");
    }
    // A line in a section of the DOSBox configuration, e.g. ("dosbox", "machine=hercules").
    void Configure(const std::string& section, const std::string& line) {
        extraConfig_.push_back({section, line});
    }

    // Copies a host file to D:\dosName; false when the source does not exist.
    bool Install(const std::string& hostFile, const std::string& dosName) {
        if (!HostFileExists(hostFile)) return false;
        WriteHostFile(driveD_ + "/" + dosName, ReadHostFile(hostFile));
        return true;
    }
    // Copies K-KORVU.EXE to D:\K-KORVU.EXE.
    bool InstallKKorvu() { return Install(KKORVU_DOS_EXE, "K-KORVU.EXE"); }

    // One line of the [autoexec] (a DOSBox shell command), run in order after the mounts,
    // "C:" and "CLS".
    void Command(const std::string& line) { commands_.push_back(line); }

    // Runs D:\program with the arguments, recording its exit code in D:\TAG.RC and its output
    // in D:\TAG.OUT (Output::Redirected) or its screen in D:\TAG.SCR (Output::Screen).
    // TAG is a DOS name of at most 8 characters. Output::Screen clears the screen first unless
    // clearScreen is false (the commands before have prepared it).
    void Record(const std::string& tag, const std::string& program, const std::string& arguments,
                Output output = Output::Redirected, bool clearScreen = true) {
        std::string tail = arguments.empty() ? "" : " " + arguments;
        if (output == Output::Redirected) {
            Command("D:\\RUNREC.COM D:\\" + tag + ".RC D:\\" + program + tail + " > D:\\" + tag + ".OUT");
        } else {
            if (clearScreen) Command("CLS");
            Command("D:\\RUNDUMP.COM D:\\" + tag + ".RC D:\\" + tag + ".SCR D:\\" + program + tail);
        }
    }

    // Writes the configuration and runs DOSBox until the [autoexec] is done, at most
    // timeoutSeconds. True when DOSBox ended by itself; false when it had to be stopped (a
    // program waited for a key, or hung) or could not be started.
    bool Run(int timeoutSeconds = DefaultTimeoutSeconds) {
        std::string conf = root_ + "/dosbox.conf";
        WriteHostFile(conf, Configuration());
        std::string log = root_ + "/dosbox.log";
        pid_t pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            int in = open("/dev/null", O_RDONLY);
            int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(in, 0);
            dup2(out, 1);
            dup2(out, 2);
            setenv("SDL_VIDEODRIVER", "dummy", 1);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            setenv("HOME", root_.c_str(), 1);  // DOSBox keeps its own files below HOME
            execl(DosBoxProgram, DosBoxProgram, "-conf", conf.c_str(), "-exit", static_cast<char*>(nullptr));
            _exit(127);
        }
        timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        int status = 0;
        for (;;) {
            pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid) break;
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            long elapsedMs = (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
            if (elapsedMs >= timeoutSeconds * 1000L) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                timedOut_ = true;
                return false;
            }
            usleep(10000);
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    bool TimedOut() const { return timedOut_; }
    // What DOSBox wrote on its own standard output and error.
    std::string Log() const { return ReadHostFile(root_ + "/dosbox.log"); }

    // A file on drive D: or C: after the run, found without regard to case.
    std::string ReadD(const std::string& name) const { return ReadHostFile(FindHostName(driveD_, name)); }
    std::string ReadC(const std::string& name) const { return ReadHostFile(FindHostName(driveC_, name)); }
    bool ExistsD(const std::string& name) const { return HostFileExists(FindHostName(driveD_, name)); }

    // The record of a run added with Record.
    RunRecord Result(const std::string& tag) const {
        RunRecord r;
        std::string code = ReadD(tag + ".RC");
        if (!code.empty() && code[0] >= '0' && code[0] <= '9') {
            r.Recorded = true;
            r.ExitCode = std::atoi(code.c_str());
        }
        r.Output = ReadD(tag + ".OUT");
        if (ExistsD(tag + ".SCR")) r.Screen = ParseScreenDump(ReadD(tag + ".SCR"));
        return r;
    }

    // The configuration file as Run writes it.
    std::string Configuration() const {
        std::string c;
        c += "[sdl]\nfullscreen=false\noutput=surface\n";
        c += "[dosbox]\n" + Section("dosbox") + "memsize=16\n";
        c += "[cpu]\ncore=normal\ncycles=max\n" + Section("cpu");
        c += "[mixer]\nnosound=true\n" + Section("mixer");
        c += "[dos]\n" + Section("dos");
        c += "[autoexec]\n@echo off\n";
        c += "mount c \"" + driveC_ + "\"\n";
        c += "mount d \"" + driveD_ + "\"\n";
        for (const auto& m : mounts_) c += "mount " + m + "\n";
        c += "c:\ncls\n";
        for (const auto& line : commands_) c += line + "\n";
        c += "exit\n";
        return c;
    }

private:
    std::string Section(const std::string& name) const {
        std::string s;
        for (const auto& e : extraConfig_)
            if (e.first == name) s += e.second + "\n";
        return s;
    }
    void InstallHelpers() {
        for (const char* name : HelperNames)
            Install(std::string(KKORVU_DOS_HELPERS_DIR) + "/" + name, name);
    }

    std::string root_, driveC_, driveD_;
    std::vector<std::string> mounts_;
    std::vector<std::pair<std::string, std::string>> extraConfig_;
    std::vector<std::string> commands_;
    bool timedOut_ = false;
};

// What a DOS test needs and is missing: DOSBox, K-KORVU.EXE, the helper programs, and any
// further host files named; empty when all are there.
inline std::string MissingPieces(const std::vector<std::string>& furtherFiles = {}) {
    std::vector<std::string> needed{DosBoxProgram, KKORVU_DOS_EXE};
    for (const char* name : HelperNames)
        needed.push_back(std::string(KKORVU_DOS_HELPERS_DIR) + "/" + name);
    needed.insert(needed.end(), furtherFiles.begin(), furtherFiles.end());
    std::string missing;
    for (const auto& path : needed)
        if (!HostFileExists(path)) missing += path + " ";
    return missing;
}

// --- texts ---

// Code page 437 from UTF-8 for the characters that the program's texts use: ASCII, "■" FEh,
// "─" C4h, "═" CDh, "ä" 84h, "ö" 94h, "ü" 81h, "Ä" 8Eh, "Ö" 99h, "Ü" 9Ah, "ß" E1h. `ok`
// becomes false at the first other character, which is then given as "?".
inline std::string Utf8ToCp437(const std::string& utf8, bool& ok) {
    struct Mapping {
        uint32_t Code;
        unsigned char Cp437;
    };
    static const Mapping table[] = {{0x25A0, 0xFE}, {0x2500, 0xC4}, {0x2550, 0xCD}, {0xE4, 0x84},
                                    {0xF6, 0x94},   {0xFC, 0x81},   {0xC4, 0x8E},   {0xD6, 0x99},
                                    {0xDC, 0x9A},   {0xDF, 0xE1}};
    ok = true;
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char b = static_cast<unsigned char>(utf8[i]);
        uint32_t code = 0;
        size_t n = 1;
        if (b < 0x80) code = b;
        else if ((b & 0xE0) == 0xC0) { code = b & 0x1F; n = 2; }
        else if ((b & 0xF0) == 0xE0) { code = b & 0x0F; n = 3; }
        else if ((b & 0xF8) == 0xF0) { code = b & 0x07; n = 4; }
        else { ok = false; out += '?'; ++i; continue; }
        if (i + n > utf8.size()) { ok = false; out += '?'; break; }
        for (size_t k = 1; k < n; ++k) code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += n;
        if (code < 0x80) { out += static_cast<char>(code); continue; }
        bool mapped = false;
        for (const auto& m : table) {
            if (m.Code == code) { out += static_cast<char>(m.Cp437); mapped = true; break; }
        }
        if (!mapped) { ok = false; out += '?'; }
    }
    return out;
}

// The text with every CR removed (line ends compared without regard to CR LF or LF).
inline std::string WithoutCarriageReturns(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '\r') out += c;
    return out;
}

// True when every LF of the text is preceded by CR and every CR is followed by LF.
inline bool OnlyCrLfLineEnds(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) return false;
    }
    return true;
}

// The lines of a text, split at LF, CRs removed; a last line end gives no empty last line.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : WithoutCarriageReturns(text)) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// The framed title line of the program on an 80-column window: the opening, the text, the
// closing and fill characters to 78 characters (never cut).
inline std::string FramedLine(const std::string& text) {
    std::string line = "\xC4\xC4-\xC4\xCD[ " + text + " ]\xCD-\xC4";
    while (line.size() < 78) line += '\xC4';
    return line;
}

// The colour that coloured output gives a character of code page 437.
inline int ColourOf(unsigned char c) {
    if (c <= 0x2F) return 3;
    if (c <= 0x5A) return 7;
    if (c <= 0x60) return 11;
    if (c <= 0x7A) return 7;
    if (c == 0xFE) return 15;
    return 9;
}

// --- K-KORVU.EXE on a host tree ---

struct KKorvuRun {
    bool Finished = false;  // DOSBox ended by itself and the exit code was recorded
    int ExitCode = -1;
    std::string Output;     // standard output, redirected (code page 437, CR LF)
};

// Runs K-KORVU.EXE once for each argument list on the host tree mounted as drive C: (C: is
// the current drive, its root the current directory), with standard output redirected, all
// in one DOSBox session, in order (a repair in one run is seen by the next). The program's
// own copy lies on drive D:, so that the tree holds only its own files.
inline std::vector<KKorvuRun> RunKKorvuOnTree(const std::string& hostTree,
                                               const std::vector<std::string>& argumentLists,
                                               int timeoutSeconds = DefaultTimeoutSeconds) {
    std::vector<KKorvuRun> runs(argumentLists.size());
    Session session;
    session.UseTreeAsC(hostTree);
    if (!session.InstallKKorvu()) return runs;
    for (size_t i = 0; i < argumentLists.size(); ++i)
        session.Record("K" + std::to_string(i), "K-KORVU.EXE", argumentLists[i]);
    bool ended = session.Run(timeoutSeconds);
    for (size_t i = 0; i < argumentLists.size(); ++i) {
        RunRecord r = session.Result("K" + std::to_string(i));
        runs[i].Finished = ended && r.Recorded;
        runs[i].ExitCode = r.ExitCode;
        runs[i].Output = r.Output;
    }
    return runs;
}

// --- the host binary, for comparisons ---

struct HostRun {
    int ExitCode = -1;
    std::string Output;  // standard output (UTF-8 when redirected)
};

// Runs build/k-korvu with the arguments (passed through the shell: plain words only), with
// standard input from /dev/null and standard output into a pipe; the program's variables that
// name drives, a report or archives are not taken from the shell that runs the tests, and
// `drives` (no quote in it), when given, is KKORVU_DRIVES.
inline HostRun RunHostKKorvu(const std::string& arguments, const std::string& drives = "") {
    HostRun run;
    std::string command = "env -u KKORVU_DRIVES -u KKORVU_REPORT -u KKORVU_ARCHIVES ";
    if (!drives.empty()) command += "'KKORVU_DRIVES=" + drives + "' ";
    command += std::string("'") + KKORVU_BINARY + "' " + arguments + " </dev/null 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.Output.append(buffer, n);
    int status = pclose(pipe);
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace dosbox

#endif
