// A file listed in a directory that others may write, swapped for a FIFO or a device at the
// very moment the program opens it, is never opened: the listing's open of a file it holds
// takes the name as a path first, looks at it, and opens only a regular file. Only where no
// one but the program's own user may change the directory is a listed file opened directly.
// The swap is made by a tracer of the program (ptrace), at the entry of the program's first
// open of the file's name, before the host looks the name up; IN_OPEN on the FIFO or device
// (any open of it raises one) shows whether it was opened.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e/e2e_util.h"

namespace {

const std::string MkSample = std::string(KKORVU_TOOLS_DIR) + "/mksample";

// What the tracer saw of the program's first open of the name.
struct Traced {
    bool Seen = false;  // the program opened the name (and the swap was made then)
    bool AsPath = false;  // that open was of the name as a path only (O_PATH)
    int ExitCode = -1;
};

// The text at `address` in the traced task (at most 255 bytes).
std::string TextOf(pid_t task, uint64_t address) {
    char buffer[256] = {};
    struct iovec local = {buffer, sizeof buffer - 1};
    struct iovec remote = {reinterpret_cast<void*>(address), sizeof buffer - 1};
    if (process_vm_readv(task, &local, 1, &remote, 1, 0) <= 0) {
        // The page may end before 255 bytes: byte by byte then.
        std::string text;
        for (uint64_t at = address; text.size() < 255; ++at) {
            char c;
            struct iovec l = {&c, 1}, r = {reinterpret_cast<void*>(at), 1};
            if (process_vm_readv(task, &l, 1, &r, 1, 0) != 1 || c == 0) break;
            text += c;
        }
        return text;
    }
    return buffer;
}

// Runs the program on the drive D = `tree` under a tracer that, at the entry of its first
// openat of `name`, renames `replacement` over `swapped` (the file's host path).
Traced RunSwapping(const std::string& tree, const std::string& name, const std::string& replacement,
                   const std::string& swapped, const std::string& workDir) {
    Traced t;
    // The walk alone (no readers, which would list and open the file first on threads of their own).
    const char* suiteThreads = getenv("KKORVU_THREADS");
    std::string savedThreads = suiteThreads != nullptr ? suiteThreads : "";
    unsetenv("KKORVU_THREADS");
    e2e::ExecArguments exec(KKORVU_BINARY, {"D:"}, {"KKORVU_DRIVES=D=" + tree, "KKORVU_THREADS=1"});
    if (suiteThreads != nullptr) setenv("KKORVU_THREADS", savedThreads.c_str(), 1);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(workDir.c_str()) != 0) _exit(126);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(125);
        exec.Run();  // stops at the exec
    }
    int status;
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return t;
    ptrace(PTRACE_SETOPTIONS, pid, nullptr,
           reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACECLONE));
    ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr);
    bool cloned = false;  // a thread of the program's own, traced too
    for (;;) {
        pid_t task = waitpid(-1, &status, __WALL);
        if (task < 0) break;
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            if (task == pid) {
                t.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            continue;
        }
        int signal = 0;
        if ((status >> 16) == PTRACE_EVENT_CLONE) cloned = true;
        if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
            struct __ptrace_syscall_info info;
            if (ptrace(PTRACE_GET_SYSCALL_INFO, task, reinterpret_cast<void*>(sizeof info), &info) > 0 &&
                info.op == PTRACE_SYSCALL_INFO_ENTRY && info.entry.nr == SYS_openat && !t.Seen &&
                TextOf(task, info.entry.args[1]) == name) {
                t.Seen = true;
                t.AsPath = (info.entry.args[2] & O_PATH) != 0;
                if (rename(replacement.c_str(), swapped.c_str()) != 0) ADD_FAILURE() << "rename";
                if (task == pid && !cloned) {  // the rest untraced
                    ptrace(PTRACE_DETACH, task, nullptr, nullptr);
                    if (waitpid(pid, &status, 0) == pid)
                        t.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                    break;
                }
            }
        } else if (WSTOPSIG(status) != SIGTRAP && WSTOPSIG(status) != SIGSTOP) {
            signal = WSTOPSIG(status);  // the program's own
        }
        ptrace(PTRACE_SYSCALL, task, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
    }
    return t;
}

TEST(SwappedInDirectories, AFifoOrDeviceSwappedInWhereOthersMayWriteIsNeverOpened) {
    struct Case {
        const char* Name;
        mode_t Mode;
        bool Foreign;  // owned by another user (made so by root)
        bool Device;
        bool ClosedToOthers;
    } const cases[] = {
        {"others may write, FIFO", 0777, false, false, false},
        {"group may write, FIFO", 0775, false, false, false},
        {"others may add (sticky), FIFO", 01777, false, false, false},
        {"another user's, FIFO", 0755, true, false, false},
        {"others may write, device", 0777, false, true, false},
        {"group may write, device", 0770, false, true, false},
        {"another user's, device", 0755, true, true, false},
        // The program's own user alone may change it: opened directly. A swap there is the
        // program's own user's (or root's), who could open the thing directly anyway.
        {"the program's own user's alone", 0755, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        if ((c.Foreign || c.Device) && geteuid() != 0) continue;  // only root makes devices and gives away directories
        e2e::TempDir temp;
        const std::string tree = temp / "tree", dir = tree + "/SUB";
        ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        ASSERT_EQ(e2e::Run(MkSample, {"clean", "--kind", "com", "--size", "5000", dir + "/PROG.COM"}, temp.Path()).ExitCode, 0);
        ASSERT_EQ(chmod(dir.c_str(), c.Mode), 0);
        if (c.Foreign) ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
        const std::string target = temp / "target";
        if (c.Device) ASSERT_EQ(mknod(target.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);  // as /dev/null
        else ASSERT_EQ(mkfifo(target.c_str(), 0666), 0);
        int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, target.c_str(), IN_OPEN), 0);

        Traced t = RunSwapping(tree, "PROG.COM", target, dir + "/PROG.COM", temp.Path());
        EXPECT_EQ(t.ExitCode, 0);
        ASSERT_TRUE(t.Seen) << "the program never opened the file";
        EXPECT_EQ(t.AsPath, !c.ClosedToOthers) << "the listing's first open of the file";
        char events[4096];
        ssize_t got = read(watch, events, sizeof events);
        if (!c.ClosedToOthers) EXPECT_LT(got, 0) << "the replacement was opened";
        close(watch);
    }
}

}  // namespace
