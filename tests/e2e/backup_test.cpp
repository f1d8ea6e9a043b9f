// The originals kept (KKORVU_BACKUP=DIR), with the host binary run as a user runs it: every
// change of a host file (a repair, a wipe and delete, an attribute change) and the first write
// into a disk image drive are preceded by a copy at DIR/<host path>, equal to the original
// with its mode and times; a copy that cannot be made (the folder read-only or full, a link
// or a file in the way) leaves the file as it was and the finding reads " not removed!"; no
// link in the folder's tree is followed and no existing file in it is overwritten; the folder
// is never walked; a value that names no usable folder is refused at start-up.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_util.h"
#include "tests/unit/fatimage/fatfixture.h"

namespace {

const std::string MkSample = std::string(KKORVU_TOOLS_DIR) + "/mksample";
const uid_t Nobody = 65534;

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string RealPath(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    std::string r = real ? real : path;
    free(real);
    return r;
}

struct stat StatOf(const std::string& path) {
    struct stat st = {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// Every entry below `dir` that is not a directory, by path relative to it.
std::vector<std::string> FilesBelow(const std::string& dir, const std::string& prefix = "") {
    std::vector<std::string> files;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return files;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        if (lstat((dir + "/" + name).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            for (const std::string& f : FilesBelow(dir + "/" + name, prefix + name + "/")) files.push_back(f);
        } else {
            files.push_back(prefix + name);
        }
    }
    closedir(d);
    return files;
}

// The lines of a text that begin with `start`.
std::vector<std::string> LinesStarting(const std::string& text, const std::string& start) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, start.size(), start) == 0) lines.push_back(line);
    return lines;
}

// A tree of one infected program and one clean one, and the folder for the copies beside it
// (all readable by everyone, so that a run as nobody reaches them).
struct Tree {
    e2e::TempDir Temp;
    std::string Base, Root, Folder, Infected, CleanFile, Original, CleanBytes;
    struct timespec Times[2] = {{1600000000, 123456789}, {1700000000, 987654321}};

    explicit Tree(const std::string& folderName = "bk") {
        Base = RealPath(Temp.Path());
        chmod(Base.c_str(), 0755);
        Root = Base + "/tree";
        Folder = folderName.empty() ? "" : Base + "/" + folderName;
        EXPECT_EQ(mkdir(Root.c_str(), 0755), 0);
        if (!Folder.empty()) mkdir(Folder.c_str(), 0755);
        std::string clean = Base + "/clean.com";
        EXPECT_EQ(e2e::Run(MkSample, {"clean", "--kind", "com", "--size", "3000", clean}, Base).ExitCode, 0);
        Infected = Root + "/GAME.COM";
        Infect(1);
        CleanBytes = e2e::ReadFile(clean);
        CleanFile = Root + "/CLEAN.COM";
        e2e::WriteFile(CleanFile, CleanBytes);
    }
    // The program infected afresh (signature 1 or 2: two different infections), its times set.
    void Infect(int signature) {
        unlink(Infected.c_str());
        EXPECT_EQ(e2e::Run(MkSample, {"infect", "--kind", "com", "--sig", std::to_string(signature), Base + "/clean.com",
                                      Infected},
                           Base)
                      .ExitCode,
                  0);
        EXPECT_EQ(utimensat(AT_FDCWD, Infected.c_str(), Times, 0), 0);
        Original = e2e::ReadFile(Infected);
    }
    // Where the copy of a host file goes.
    std::string CopyOf(const std::string& hostPath, const std::string& suffix = "") const {
        return Folder + hostPath + suffix;
    }
    e2e::RunResult Run(const std::vector<std::string>& options, std::vector<std::string> environment = {}) const {
        std::vector<std::string> arguments{Root};
        arguments.insert(arguments.end(), options.begin(), options.end());
        environment.push_back("KKORVU_BACKUP=" + Folder);
        return e2e::RunKKorvu(arguments, Base, environment);
    }
    // The same run as the user nobody (when the tests run as root; else as themselves).
    e2e::RunResult RunAsNobody(const std::vector<std::string>& options) const {
        if (geteuid() != 0) return Run(options);
        std::vector<std::string> arguments{"--reuid=" + std::to_string(Nobody), "--regid=" + std::to_string(Nobody),
                                           "--clear-groups", KKORVU_BINARY, Root};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return e2e::Run("/usr/bin/setpriv", arguments, Base, {"KKORVU_BACKUP=" + Folder});
    }
};

// The copy equals the original, with its mode and modification time (to the nanosecond; the
// access time the original has is that of the program's own reads by then).
void ExpectKept(const std::string& copy, const std::string& bytes, mode_t mode, const struct timespec* times) {
    ASSERT_TRUE(e2e::Exists(copy)) << copy;
    struct stat st = StatOf(copy);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << copy;
    EXPECT_TRUE(e2e::ReadFile(copy) == bytes) << copy << " is not the original";
    EXPECT_EQ(st.st_mode & 07777, mode) << copy;
    EXPECT_EQ(st.st_mtim.tv_sec, times[1].tv_sec) << copy;
    EXPECT_EQ(st.st_mtim.tv_nsec, times[1].tv_nsec) << copy;
}

// A repair, a repair that first takes a read-only file's attribute away, a wipe and delete
// (of a writable and of a read-only file): the copy is there before the change and equals the
// original; the clean file, never changed, has none; the folders made are the owner's alone.
TEST(Backup, EveryChangeOfAHostFileKeepsTheOriginalFirst) {
    struct Case {
        const char* Name;
        std::vector<std::string> Options;
        bool ReadOnly;
    };
    const Case cases[] = {
        {"repair", {"-r"}, false},
        {"repair of a read-only file", {"-r"}, true},
        {"wipe and delete", {"-d"}, false},
        {"wipe and delete of a read-only file", {"-d"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Tree t;
        mode_t mode = c.ReadOnly ? 0444 : 0644;
        ASSERT_EQ(chmod(t.Infected.c_str(), mode), 0);
        e2e::RunResult run = t.Run(c.Options);
        ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
        EXPECT_EQ(run.Errors, "");
        ExpectKept(t.CopyOf(t.Infected), t.Original, mode, t.Times);
        EXPECT_FALSE(e2e::Exists(t.CopyOf(t.CleanFile))) << "a file left as it was was copied";
        EXPECT_EQ(FilesBelow(t.Folder), std::vector<std::string>{t.Infected.substr(1)});
        EXPECT_EQ(StatOf(t.Folder + "/" + t.Base.substr(1, t.Base.find('/', 1) - 1)).st_mode & 0777, 0700u);
        EXPECT_EQ(StatOf(t.CopyOf(t.Root)).st_mode & 0777, 0700u);
        if (c.Options[0] == "-r") {
            EXPECT_NE(run.Output.find("GAME.COM"), std::string::npos) << run.Output;
            EXPECT_NE(run.Output.find(" removed!"), std::string::npos) << run.Output;
            EXPECT_EQ(run.Output.find(" not removed!"), std::string::npos) << run.Output;
            EXPECT_TRUE(e2e::ReadFile(t.Infected) == t.CleanBytes) << "not repaired";
            EXPECT_EQ(StatOf(t.Infected).st_mode & 0777, mode) << "the attribute was not given back";
        } else {
            EXPECT_FALSE(e2e::Exists(t.Infected)) << "not deleted";
        }
    }
}

// A second run into the same folder never overwrites a copy: a file changed again after
// another infection gets the next numbered copy, the first one stays; a file whose copy
// holds its very bytes already (a run stopped before its change) is not copied again.
TEST(Backup, ACopyIsNeverOverwritten) {
    Tree t;
    e2e::RunResult first = t.Run({"-r"});
    ASSERT_EQ(first.ExitCode, 0) << first.Errors;
    std::string firstOriginal = t.Original;
    ExpectKept(t.CopyOf(t.Infected), firstOriginal, 0644, t.Times);

    t.Infect(2);
    ASSERT_FALSE(t.Original == firstOriginal);
    e2e::RunResult second = t.Run({"-r"});
    ASSERT_EQ(second.ExitCode, 0) << second.Errors;
    EXPECT_EQ(second.Errors, "");
    EXPECT_TRUE(e2e::ReadFile(t.Infected) == t.CleanBytes) << second.Output;
    ExpectKept(t.CopyOf(t.Infected), firstOriginal, 0644, t.Times);
    ExpectKept(t.CopyOf(t.Infected, ".~1~"), t.Original, 0644, t.Times);

    t.Infect(1);  // the bytes the first copy holds
    ASSERT_TRUE(t.Original == firstOriginal);
    e2e::RunResult third = t.Run({"-r"});
    ASSERT_EQ(third.ExitCode, 0) << third.Errors;
    EXPECT_TRUE(e2e::ReadFile(t.Infected) == t.CleanBytes) << third.Output;
    EXPECT_EQ(FilesBelow(t.Folder).size(), 2u) << "a copy was made of bytes kept already";
    EXPECT_FALSE(e2e::Exists(t.CopyOf(t.Infected, ".~2~")));
}

// What stands in the folder's tree is never followed or changed: a link or a file where a
// directory is wanted makes the copy fail (the file left as it was); a link, dangling or not,
// under the copy's own name is left as it is and the copy takes the next numbered name.
TEST(Backup, NoLinkInTheFolderIsFollowed) {
    struct Case {
        const char* Name;
        // Puts something in the folder's tree; `elsewhere` is a directory outside it.
        std::function<void(const Tree& t, const std::string& elsewhere)> Setup;
        bool Changed;  // the change goes ahead (the copy found a free name)
    };
    auto firstComponent = [](const Tree& t) { return t.Folder + t.Base.substr(0, t.Base.find('/', 1)); };
    const Case cases[] = {
        {"a link on the way",
         [&](const Tree& t, const std::string& elsewhere) {
             ASSERT_EQ(symlink(elsewhere.c_str(), firstComponent(t).c_str()), 0);
         },
         false},
        {"a link deeper on the way",
         [&](const Tree& t, const std::string& elsewhere) {
             ASSERT_TRUE(Shell("mkdir -p '" + t.CopyOf(t.Base) + "'"));
             ASSERT_EQ(symlink(elsewhere.c_str(), t.CopyOf(t.Root).c_str()), 0);
         },
         false},
        {"a file on the way",
         [&](const Tree& t, const std::string&) { e2e::WriteFile(firstComponent(t), "not a directory"); }, false},
        {"a link under the copy's name",
         [&](const Tree& t, const std::string& elsewhere) {
             e2e::WriteFile(elsewhere + "/precious", "precious");
             ASSERT_TRUE(Shell("mkdir -p '" + t.CopyOf(t.Root) + "'"));
             ASSERT_EQ(symlink((elsewhere + "/precious").c_str(), t.CopyOf(t.Infected).c_str()), 0);
         },
         true},
        {"a dangling link under the copy's name",
         [&](const Tree& t, const std::string& elsewhere) {
             ASSERT_TRUE(Shell("mkdir -p '" + t.CopyOf(t.Root) + "'"));
             ASSERT_EQ(symlink((elsewhere + "/made").c_str(), t.CopyOf(t.Infected).c_str()), 0);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Tree t;
        std::string elsewhere = t.Base + "/elsewhere";
        ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
        c.Setup(t, elsewhere);
        std::vector<std::string> outside = FilesBelow(elsewhere);
        e2e::RunResult run = t.Run({"-r"});
        ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
        EXPECT_EQ(FilesBelow(elsewhere), outside) << "something was made through a link";
        if (!outside.empty()) {
            EXPECT_EQ(e2e::ReadFile(elsewhere + "/precious"), "precious");
        }
        if (c.Changed) {
            EXPECT_EQ(run.Errors, "");
            EXPECT_TRUE(S_ISLNK(StatOf(t.CopyOf(t.Infected)).st_mode)) << "the link was replaced";
            ExpectKept(t.CopyOf(t.Infected, ".~1~"), t.Original, 0644, t.Times);
            EXPECT_TRUE(e2e::ReadFile(t.Infected) == t.CleanBytes) << run.Output;
        } else {
            EXPECT_NE(run.Output.find("GAME.COM"), std::string::npos) << run.Output;
            EXPECT_NE(run.Output.find(" not removed!"), std::string::npos) << run.Output;
            EXPECT_TRUE(e2e::ReadFile(t.Infected) == t.Original) << "changed without a copy";
            std::vector<std::string> lines = LinesStarting(run.Errors, "ERROR! Cannot keep a copy of \"" + t.Infected + "\"");
            ASSERT_EQ(lines.size(), 1u) << run.Errors;
            EXPECT_NE(lines[0].find("a link or a file stands at "), std::string::npos) << lines[0];
        }
    }
}

// A folder of 64 KiB on a tmpfs mounted for the test, filled up: none of it is left.
struct FullFolder {
    std::string Path;
    bool Mounted = false;
    explicit FullFolder(const std::string& path) : Path(path) {
        if (geteuid() != 0) return;
        Mounted = Shell("mount -t tmpfs -o size=64k,mode=0755 tmpfs '" + Path + "' 2>/dev/null");
        if (Mounted) Shell("dd if=/dev/zero of='" + Path + "/filler' bs=4096 2>/dev/null");
    }
    ~FullFolder() {
        if (Mounted) Shell("umount '" + Path + "'");
    }
};

// A copy that cannot be made (the folder read-only to the user who runs the program, or
// full): the repair, the wipe and the delete change nothing, the finding reads " not
// removed!" (as on a write-protected disk, answered fail with no terminal), one error line
// names the reason, and no part of a copy is left in the folder.
TEST(Backup, ACopyThatFailsChangesNothing) {
    struct Case {
        const char* Name;
        bool Full;  // else read-only
        std::vector<std::string> Options;
        const char* Reason;
    };
    const Case cases[] = {
        {"read-only folder, repair", false, {"-r"}, "permission denied"},
        {"read-only folder, wipe and delete", false, {"-d"}, "permission denied"},
        {"full folder, repair", true, {"-r"}, "no space left on device"},
        {"full folder, wipe and delete", true, {"-d"}, "no space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Tree t;
        FullFolder full(t.Folder);
        if (c.Full && !full.Mounted) {
            std::cout << "[  SKIPPED ] " << c.Name << ": a tmpfs mount needs root\n";
            continue;
        }
        std::vector<std::string> before = FilesBelow(t.Folder);
        if (!c.Full) {
            ASSERT_EQ(chmod(t.Folder.c_str(), 0555), 0);
            ASSERT_TRUE(Shell("chown -R " + std::to_string(Nobody) + " '" + t.Root + "' 2>/dev/null") || geteuid() != 0);
        }
        e2e::RunResult run = c.Full ? t.Run(c.Options) : t.RunAsNobody(c.Options);
        ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
        EXPECT_TRUE(e2e::ReadFile(t.Infected) == t.Original) << "changed without a copy";
        struct stat st = StatOf(t.Infected);
        EXPECT_EQ(st.st_mtim.tv_sec, t.Times[1].tv_sec);
        EXPECT_EQ(st.st_mtim.tv_nsec, t.Times[1].tv_nsec) << "its time was set";
        EXPECT_EQ(st.st_mode & 0777, 0644u);
        std::vector<std::string> lines = LinesStarting(run.Errors, "ERROR! Cannot keep a copy of \"" + t.Infected + "\"");
        ASSERT_EQ(lines.size(), 1u) << run.Errors;
        EXPECT_NE(lines[0].find(std::string(c.Reason) + ", not changed!"), std::string::npos) << lines[0];
        if (c.Options[0] == "-r")
            EXPECT_NE(run.Output.find("Korvu.1644 not removed!"), std::string::npos) << run.Output;
        else
            EXPECT_NE(run.Errors.find("ERROR! File could not be deleted!"), std::string::npos) << run.Errors;
        if (c.Full) {
            EXPECT_EQ(FilesBelow(t.Folder + t.Root), std::vector<std::string>{}) << "a part of a copy was left";
        }
        EXPECT_EQ(FilesBelow(t.Folder), before) << "a part of a copy was left";
        chmod(t.Folder.c_str(), 0755);
    }
}

// A disk image mounted as a drive is copied whole once, before the first write of the FAT
// layer into it, however many files the run changes in it; a later run that changes nothing
// copies nothing; with the folder full, the image keeps every byte.
TEST(Backup, AnImageDriveIsCopiedOnceBeforeItsFirstWrite) {
    Tree t;
    fattest::Image im = fattest::MakeImage(fattest::Kind::Floppy1440, t.Base);
    im.Path = RealPath(im.Path);
    fattest::MustRun("mmd -i " + im.MtoolsImage() + " ::/SUB");
    fattest::MustRun("mcopy -i " + im.MtoolsImage() + " '" + t.Infected + "' ::/ONE.COM");
    fattest::MustRun("mcopy -i " + im.MtoolsImage() + " '" + t.Infected + "' ::/SUB/TWO.COM");
    std::string before = e2e::ReadFile(im.Path);
    std::vector<std::string> environment{"KKORVU_DRIVES=D=" + im.Path, "KKORVU_BACKUP=" + t.Folder};

    {
        FullFolder full(t.Folder);
        if (full.Mounted) {
            e2e::RunResult refused = e2e::RunKKorvu({"D:", "-r"}, t.Base, environment);
            ASSERT_EQ(refused.ExitCode, 0) << refused.Errors;
            EXPECT_TRUE(e2e::ReadFile(im.Path) == before) << "the image was written without a copy";
            EXPECT_NE(refused.Output.find("2 infected, 0 cleaned."), std::string::npos) << refused.Output;
            EXPECT_EQ(LinesStarting(refused.Errors, "ERROR! Cannot keep a copy of \"" + im.Path + "\"").size(), 1u)
                << refused.Errors;
            EXPECT_EQ(FilesBelow(t.Folder), std::vector<std::string>{"filler"});
        }
    }

    e2e::RunResult repair = e2e::RunKKorvu({"D:", "-r"}, t.Base, environment);
    ASSERT_EQ(repair.ExitCode, 0) << repair.Errors;
    EXPECT_EQ(repair.Errors, "");
    EXPECT_NE(repair.Output.find("2 infected, 2 cleaned."), std::string::npos) << repair.Output;
    EXPECT_FALSE(e2e::ReadFile(im.Path) == before) << "not repaired";
    EXPECT_TRUE(e2e::ReadFile(t.CopyOf(im.Path)) == before) << "the copy is not the image as it was";
    EXPECT_EQ(FilesBelow(t.Folder), std::vector<std::string>{im.Path.substr(1)}) << "copied more than once";

    e2e::RunResult again = e2e::RunKKorvu({"D:", "-r"}, t.Base, environment);
    ASSERT_EQ(again.ExitCode, 0) << again.Errors;
    EXPECT_NE(again.Output.find("0 infected, 0 cleaned."), std::string::npos) << again.Output;
    EXPECT_EQ(FilesBelow(t.Folder), std::vector<std::string>{im.Path.substr(1)}) << "a run that wrote nothing copied";
}

// A disk (a block device: a loop device over a floppy image) as a drive is copied as its
// bytes, into a regular file under the device's path, before the repair writes to it. Needs
// root and a loop device, else skipped.
TEST(Backup, ADiskIsCopiedAsItsBytes) {
    if (geteuid() != 0) GTEST_SKIP() << "loop devices need root";
    Tree t;
    fattest::Image im = fattest::MakeImage(fattest::Kind::Floppy1440, t.Base);
    fattest::MustRun("mcopy -i " + im.MtoolsImage() + " '" + t.Infected + "' ::/ONE.COM");
    e2e::RunResult attached = e2e::Run("/usr/sbin/losetup", {"-f", "--show", im.Path}, "/");
    if (attached.ExitCode != 0 || attached.Output.empty()) GTEST_SKIP() << "no loop device";
    std::string loop = attached.Output.substr(0, attached.Output.find('\n'));
    struct Detach {
        std::string Path;
        ~Detach() { e2e::Run("/usr/sbin/losetup", {"-d", Path}, "/"); }
    } detach{loop};
    std::string before = e2e::ReadFile(im.Path);
    e2e::RunResult repair =
        e2e::RunKKorvu({"A:", "-r"}, t.Base, {"KKORVU_DRIVES=A=" + loop, "KKORVU_BACKUP=" + t.Folder});
    ASSERT_EQ(repair.ExitCode, 0) << repair.Errors;
    EXPECT_EQ(repair.Errors, "");
    EXPECT_NE(repair.Output.find("1 infected, 1 cleaned."), std::string::npos) << repair.Output;
    std::string copy = t.CopyOf(RealPath(loop));
    EXPECT_TRUE(S_ISREG(StatOf(copy).st_mode)) << copy;
    EXPECT_TRUE(e2e::ReadFile(copy) == before) << "the copy is not the disk as it was";
    EXPECT_FALSE(e2e::ReadFile(im.Path) == before) << "not repaired on the disk";
}

// The folder inside the tree scanned is passed over: the copies it holds (of this run or an
// earlier one) are neither checked nor repaired, and a scan of the folder itself is refused.
TEST(Backup, TheFolderIsNeverWalked) {
    Tree t("tree/BACKUP");
    ASSERT_TRUE(Shell("mkdir -p '" + t.Folder + "/old'"));
    e2e::WriteFile(t.Folder + "/old/EARLIER.COM", t.Original);
    e2e::RunResult run = t.Run({"-r"});
    ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
    EXPECT_EQ(run.Output.find("BACKUP"), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("2 files checked."), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("1 infected, 1 cleaned."), std::string::npos) << run.Output;
    EXPECT_TRUE(e2e::ReadFile(t.Folder + "/old/EARLIER.COM") == t.Original);
    ExpectKept(t.CopyOf(t.Infected), t.Original, 0644, t.Times);

    std::vector<std::string> kept = FilesBelow(t.Folder);
    e2e::RunResult named = e2e::RunKKorvu({t.Folder, "-r"}, t.Base, {"KKORVU_BACKUP=" + t.Folder});
    EXPECT_EQ(named.ExitCode, 2) << named.Output << named.Errors;
    EXPECT_EQ(FilesBelow(t.Folder), kept);
    EXPECT_TRUE(e2e::ReadFile(t.Folder + "/old/EARLIER.COM") == t.Original);
}

// A value that names no usable folder is one error line and exit code 2 before anything is
// read or changed; an empty value is the variable not set.
TEST(Backup, AValueThatNamesNoUsableFolderIsRefused) {
    struct Case {
        const char* Name;
        std::function<std::string(const Tree& t)> Value;
        std::function<std::string(const Tree& t)> Drives;  // KKORVU_DRIVES, "" for none
        std::function<std::string(const Tree& t)> Why;
    };
    auto none = [](const Tree&) { return std::string(); };
    const Case cases[] = {
        {"missing", [](const Tree& t) { return t.Base + "/missing"; }, none,
         [](const Tree&) { return std::string("no such directory"); }},
        {"a file", [](const Tree& t) { return t.CleanFile; }, none,
         [](const Tree&) { return std::string("not a directory"); }},
        {"the root", [](const Tree&) { return std::string("/"); }, none,
         [](const Tree&) { return std::string("the root directory, which holds every file it would keep"); }},
        {"a drive in it", [](const Tree& t) { return t.Base; },
         [](const Tree& t) { return "D=" + t.Root; },
         [](const Tree& t) { return "drive D: (\"" + t.Root + "\") lies in it"; }},
        {"a drive that is it", [](const Tree& t) { return t.Root + "/"; },
         [](const Tree& t) { return "A=" + t.Base + ";D=" + t.Root; },
         [](const Tree& t) { return "drive D: (\"" + t.Root + "\") lies in it"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Tree t;
        std::string value = c.Value(t);
        std::vector<std::string> environment{"KKORVU_BACKUP=" + value};
        if (!c.Drives(t).empty()) environment.push_back("KKORVU_DRIVES=" + c.Drives(t));
        e2e::RunResult run = e2e::RunKKorvu({t.Root, "-r"}, t.Base, environment);
        EXPECT_EQ(run.ExitCode, 2);
        EXPECT_EQ(run.Output, "");
        EXPECT_EQ(run.Errors, "ERROR! KKORVU_BACKUP=\"" + value + "\" is not a value it takes: " + c.Why(t) + "!\n");
        EXPECT_TRUE(e2e::ReadFile(t.Infected) == t.Original);
        EXPECT_EQ(FilesBelow(t.Folder), std::vector<std::string>{});
    }
    {
        // A folder the user who runs the program cannot open (as root: run as nobody).
        Tree t;
        std::string locked = t.Base + "/locked";
        ASSERT_EQ(mkdir(locked.c_str(), 0700), 0);
        if (geteuid() != 0) ASSERT_EQ(chmod(locked.c_str(), 0), 0);
        std::vector<std::string> command{KKORVU_BINARY, t.Root, "-r"};
        if (geteuid() == 0)
            command.insert(command.begin(), {"--reuid=" + std::to_string(Nobody), "--regid=" + std::to_string(Nobody),
                                             "--clear-groups"});
        std::string program = geteuid() == 0 ? "/usr/bin/setpriv" : command[0];
        if (geteuid() != 0) command.erase(command.begin());
        e2e::RunResult run = e2e::Run(program, command, t.Base, {"KKORVU_BACKUP=" + locked});
        EXPECT_EQ(run.ExitCode, 2);
        EXPECT_EQ(run.Errors, "ERROR! KKORVU_BACKUP=\"" + locked +
                                  "\" is not a value it takes: it cannot be opened: permission denied!\n");
        chmod(locked.c_str(), 0700);
    }
    Tree t;
    e2e::RunResult unset = e2e::RunKKorvu({t.Root, "-r"}, t.Base, {"KKORVU_BACKUP="});
    EXPECT_EQ(unset.ExitCode, 0) << unset.Errors;
    EXPECT_EQ(unset.Errors, "");
    EXPECT_TRUE(e2e::ReadFile(t.Infected) == t.CleanBytes) << unset.Output;
    EXPECT_EQ(FilesBelow(t.Folder), std::vector<std::string>{});
}

}  // namespace
