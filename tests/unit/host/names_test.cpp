// The DOS view of host names and paths: short names and aliases, resolution of DOS paths,
// the rules of find first / next, drives and current directories.
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>

#include "tests/unit/host/hostfixture.h"

struct NameCase {
    std::vector<std::string> HostNames;
    std::vector<std::string> DosNames;  // in host-name order
};

TEST_F(HostTest, ShortNamesAndAliases) {
    const NameCase cases[] = {
        {{"A.EXE", "Makefile", "readme.txt"}, {"A.EXE", "MAKEFILE", "README.TXT"}},
        {{"LongFileName.exe", "LongFileNameB.exe"}, {"LONGFI~1.EXE", "LONGFI~2.EXE"}},
        // Numbered per base and extension: the two share the number 1.
        {{"LongFileName.exe", "LongFileName.txt"}, {"LONGFI~1.EXE", "LONGFI~1.TXT"}},
        {{"my file.txt", "x+y.txt", "toolongext.html"}, {"MYFILE~1.TXT", "XY~1.TXT", "TOOLON~1.HTM"}},
        {{"a.b.c", "archive.tar.gz", "name."}, {"AB~1.C", "ARCHIV~1.GZ", "NAME~1"}},
        {{"ABC", "abc"}, {"ABC", "ABC~1"}},
        // An alias never takes the name of a real 8.3 name, wherever that one sorts.
        {{"LongFileName.exe", "longfi~1.exe"}, {"LONGFI~2.EXE", "LONGFI~1.EXE"}},
        // All their own short names (the quick way), and some that are just not.
        {{"ABC.TXT", "X", "12345678.123", "{}~.`@^"}, {"ABC.TXT", "X", "12345678.123", "{}~.`@^"}},
        {{"ABCDEFGHI", "NAME.", "OK.TXT", "A.TEXT", "A..B"}, {"ABCDEF~1", "NAME~1", "OK.TXT", "A~1.TEX", "A~1.B"}},
        {{"aaaaaaaaa1", "aaaaaaaaa2", "aaaaaaaaa3", "aaaaaaaaa4", "aaaaaaaaa5", "aaaaaaaaa6", "aaaaaaaaa7",
          "aaaaaaaaa8", "aaaaaaaaa9", "aaaaaaaaaa"},
         {"AAAAAA~1", "AAAAAA~2", "AAAAAA~3", "AAAAAA~4", "AAAAAA~5", "AAAAAA~6", "AAAAAA~7", "AAAAAA~8",
          "AAAAAA~9", "AAAAA~10"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string dir = "case" + std::to_string(n++);
        MakeDir(dir);
        for (const auto& h : c.HostNames) Write(dir + "/" + h, "x");
        std::string pattern = "D:\\" + dir + "\\*.*";
        std::vector<std::string> names = Names(pattern.c_str(), 0x27);
        std::vector<std::string> hosts = c.HostNames;
        std::sort(hosts.begin(), hosts.end());
        std::vector<std::string> expected;
        for (const auto& h : hosts) {
            auto at = std::find(c.HostNames.begin(), c.HostNames.end(), h) - c.HostNames.begin();
            expected.push_back(c.DosNames[static_cast<size_t>(at)]);
        }
        EXPECT_EQ(names, expected) << dir;
        // Every short name leads back to its host file.
        for (size_t i = 0; i < hosts.size(); ++i)
            EXPECT_EQ(HostPathOf(("D:\\" + dir + "\\" + expected[i]).c_str()), Host(dir + "/" + hosts[i]));
        // The same names on every listing and in every run.
        EXPECT_EQ(Names(pattern.c_str(), 0x27), expected);
        HostReset();
        HostSetTestMode(true);
        HostMountDrive('D', Root);
        EXPECT_EQ(Names(pattern.c_str(), 0x27), expected);
    }
}

TEST_F(HostTest, DotNamesAreHiddenAndNamedFromTheRest) {
    Write(".profile", "x");
    Write("visible", "x");
    auto all = List("D:\\*.*", 0x37);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].first, "PROFIL~1");
    EXPECT_EQ(all[0].second, AttrHidden | AttrArchive);
    EXPECT_EQ(all[1].first, "VISIBLE");
    EXPECT_EQ(all[1].second, AttrArchive);
    EXPECT_EQ(Names("D:\\*.*", 0), std::vector<std::string>{"VISIBLE"});
    EXPECT_EQ(HostPathOf("D:\\PROFIL~1"), Host(".profile"));
}

TEST_F(HostTest, PathsResolveCaseInsensitivelyWithBothSeparators) {
    MakeDir("Sub");
    MakeDir("Sub/LongDirectoryName");
    Write("Sub/file.txt", "1");
    Write("Sub/LongDirectoryName/x.txt", "2");
    Write("ABC", "upper");
    Write("abc", "lower");
    struct Case {
        const char* Path;
        std::string Expected;  // relative to D:, "" for none
    } cases[] = {
        {"D:\\SUB\\FILE.TXT", "Sub/file.txt"},
        {"d:/sub/file.txt", "Sub/file.txt"},
        {"D:\\Sub\\file.txt", "Sub/file.txt"},
        {"D:\\SUB\\..\\SUB\\.\\FILE.TXT", "Sub/file.txt"},
        {"D:\\SUB\\LONGDI~1\\X.TXT", "Sub/LongDirectoryName/x.txt"},
        {"D:\\SUB\\LONGDIRECTORYNAME\\X.TXT", "Sub/LongDirectoryName/x.txt"},
        {"D:SUB\\FILE.TXT", "Sub/file.txt"},
        {"D:\\ABC", "ABC"},
        {"D:\\abc", "abc"},  // the exact match wins
        {"D:\\Abc", "ABC"},
        {"D:\\ABC~1", "abc"},
        {"D:\\SUB\\NOFILE.TXT", ""},
        {"D:\\NODIR\\FILE.TXT", ""},
        {"D:\\..", ""},
        {"Q:\\FILE.TXT", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HostPathOf(c.Path), c.Expected.empty() ? "" : Host(c.Expected)) << c.Path;
    EXPECT_EQ(HostPathOf("D:\\"), Root);
}

TEST_F(HostTest, CurrentDirectoriesPerDrive) {
    MakeDir("Sub");
    MakeDir("Sub/deeper");
    Write("Sub/file.txt", "1");
    EXPECT_EQ(DosChangeDir(TextRef("D:\\SUB")), DosOk);
    EXPECT_EQ(CurrentDisk(), 2);  // changing the directory of D: does not select D:
    EXPECT_EQ(HostPathOf("D:FILE.TXT"), Host("Sub/file.txt"));
    SelectDisk(3);
    EXPECT_EQ(CurrentDisk(), 3);
    EXPECT_EQ(HostPathOf("FILE.TXT"), Host("Sub/file.txt"));
    EXPECT_EQ(HostPathOf("\\SUB\\FILE.TXT"), Host("Sub/file.txt"));
    EXPECT_EQ(DosChangeDir(TextRef("deeper")), DosOk);
    Text cwd;
    EXPECT_EQ(DosGetCurrentDir(0, cwd), DosOk);
    EXPECT_EQ(std::string(cwd.Chars, cwd.Len), "SUB\\DEEPER");
    EXPECT_EQ(DosChangeDir(TextRef("..")), DosOk);
    EXPECT_EQ(DosChangeDir(TextRef("..")), DosOk);
    EXPECT_NE(DosChangeDir(TextRef("..")), DosOk);  // not above the root
    EXPECT_EQ(std::string(CurrentDirectory().Chars, CurrentDirectory().Len), "D:\\");
    EXPECT_EQ(DosChangeDir(TextRef("D:\\FILE.TXT")), DosPathNotFound);
    SelectDisk(16);  // Q: is no drive: D: stays current
    EXPECT_EQ(CurrentDisk(), 3);
    EXPECT_EQ(DosGetCurrentDir(17, cwd), DosInvalidDrive);
}

TEST_F(HostTest, DrivesFromTheEnvironment) {
    MakeDir("floppy");
    MakeDir("cd");
    Write("floppy/A.TXT", "a");
    std::string mounts = "A=" + Host("floppy") + ";E=" + Host("cd");
    setenv("KKORVU_DRIVES", mounts.c_str(), 1);
    HostReset();
    unsetenv("KKORVU_DRIVES");
    HostSetTestMode(true);
    EXPECT_EQ(HostPathOf("A:\\A.TXT"), Host("floppy/A.TXT"));
    EXPECT_EQ(HostPathOf("E:\\"), Host("cd"));
    EXPECT_EQ(HostPathOf("B:\\"), "");
    EXPECT_EQ(CurrentDisk(), 2);
    // C: is the host root, its directory the host's working directory.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(HostPathOf("."), std::string(cwd));
}

TEST_F(HostTest, OnlyFilesAndDirectoriesAreListedInHostOrder) {
    Write("b.txt", "b");
    Write("A.TXT", "a");
    Write("c.txt", "c");
    MakeDir("dir");
    Write("dir/inner.txt", "i");
    ASSERT_EQ(symlink(Host("A.TXT").c_str(), Host("link.txt").c_str()), 0);
    ASSERT_EQ(symlink(Host("dir").c_str(), Host("linkdir").c_str()), 0);
    ASSERT_EQ(mkfifo(Host("fifo").c_str(), 0644), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::string sockPath = Host("sock");
    strncpy(addr.sun_path, sockPath.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(Names("D:\\*.*"), (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT", "DIR"}));
    EXPECT_EQ(HostPathOf("D:\\LINKDIR\\INNER.TXT"), "");  // a linked directory is not followed
    EXPECT_EQ(HostPathOf("D:\\LINK.TXT"), "");
    FileHandle h;
    EXPECT_NE(FileOpen(TextRef("D:\\FIFO"), 0, h), DosOk);  // and never opened (it would block)
    EXPECT_EQ(HostOpenHandleCount(), 0);
    close(sock);
}

TEST_F(HostTest, DotEntriesExceptAtTheRootAndTheAttributeMask) {
    MakeDir("sub");
    MakeDir("sub/inner");
    Write("sub/f.exe", "x");
    Write("sub/g.com", "x");
    Write("sub/.hid", "x");
    struct Case {
        const char* Pattern;
        uint16_t Mask;
        std::vector<std::string> Expected;
    } cases[] = {
        {"D:\\*.*", 0x37, {"SUB"}},
        {"D:\\*.*", 0x27, {}},
        {"D:\\SUB\\*.*", 0x37, {".", "..", "HID~1", "F.EXE", "G.COM", "INNER"}},  // host order: ".hid" first
        {"D:\\SUB\\*.*", 0x00, {"F.EXE", "G.COM"}},
        {"D:\\SUB\\*.*", 0x02, {"HID~1", "F.EXE", "G.COM"}},
        {"D:\\SUB\\*.*", 0x10, {".", "..", "F.EXE", "G.COM", "INNER"}},
        {"D:\\SUB\\*.EXE", 0x37, {"F.EXE"}},
        {"D:\\SUB\\?.COM", 0x37, {"G.COM"}},
        {"D:\\SUB\\g.com", 0x37, {"G.COM"}},
        {"D:\\SUB\\*.*", 0x08, {}},  // volume label: none
        {"D:\\NOSUCH\\*.*", 0x37, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(Names(c.Pattern, c.Mask), c.Expected) << c.Pattern << " " << c.Mask;
    SearchRec rec;
    EXPECT_EQ(FindFirst(TextRef("D:\\SUB\\NONE.*"), 0x37, rec), DosNoMoreFiles);
    EXPECT_EQ(FindFirst(TextRef("D:\\NOSUCH\\*.*"), 0x37, rec), DosPathNotFound);
}

TEST_F(HostTest, NestedSearchesOwnTheirRecords) {
    MakeDir("a");
    MakeDir("b");
    Write("a/1", "");
    Write("a/2", "");
    Write("b/3", "");
    SearchRec outer, inner;
    std::vector<std::string> seen;
    ASSERT_EQ(FindFirst(TextRef("D:\\*.*"), 0x37, outer), DosOk);
    do {
        seen.push_back(outer.Name);
        std::string pattern = std::string("D:\\") + outer.Name + "\\*.*";
        for (uint16_t r = FindFirst(TextRef(pattern.c_str()), 0x27, inner); r == DosOk; r = FindNext(inner))
            seen.push_back(std::string(outer.Name) + "/" + inner.Name);
    } while (FindNext(outer) == DosOk);
    EXPECT_EQ(seen, (std::vector<std::string>{"A", "A/1", "A/2", "B", "B/3"}));
    EXPECT_EQ(FindNext(outer), DosNoMoreFiles);  // an ended listing stays ended
}

TEST_F(HostTest, ChangesByTheProgramShowInListingsAndLookups) {
    Write("OLD.TXT", "x");
    EXPECT_EQ(Names("D:\\*.*"), std::vector<std::string>{"OLD.TXT"});
    FileHandle h;
    ASSERT_EQ(FileCreate(TextRef("D:\\new.txt"), 0, h), DosOk);
    EXPECT_EQ(FileClose(h), DosOk);
    EXPECT_EQ(Read("NEW.TXT"), "");  // created under its DOS name
    EXPECT_EQ(HostPathOf("D:\\NEW.TXT"), Host("NEW.TXT"));
    EXPECT_EQ(FileDelete(TextRef("D:\\OLD.TXT")), DosOk);
    EXPECT_EQ(HostPathOf("D:\\OLD.TXT"), "");
    EXPECT_EQ(Names("D:\\*.*"), std::vector<std::string>{"NEW.TXT"});
    // A file made by someone else is found too.
    Write("OTHER.TXT", "y");
    EXPECT_EQ(HostPathOf("D:\\OTHER.TXT"), Host("OTHER.TXT"));
}

TEST_F(HostTest, PseudoFileSystemsAreNotEntered) {
    HostMountDrive('P', "/proc");
    SearchRec rec;
    EXPECT_NE(FindFirst(TextRef("P:\\*.*"), 0x37, rec), DosOk);
    EXPECT_NE(DosChangeDir(TextRef("P:\\SELF")), DosOk);
    // The host root lists neither /proc nor /sys.
    std::vector<std::string> root = Names("C:\\*.*");
    EXPECT_EQ(std::count(root.begin(), root.end(), "PROC"), 0);
    EXPECT_EQ(std::count(root.begin(), root.end(), "SYS"), 0);
    EXPECT_EQ(std::count(root.begin(), root.end(), "TMP"), 1);
}

// A listing is in the order of the host names' bytes (as unsigned bytes, as strcmp compares
// them): names sharing their first eight bytes, names that begin others, bytes of 80h and
// more, one-character names; a directory of more entries than the first bytes of a name can
// tell apart. Each record's name has zeros after its end.
TEST_F(HostTest, ListingsAreInTheOrderOfTheHostNamesBytes) {
    std::vector<std::vector<std::string>> cases = {
        {"ABCDEFGH", "ABCDEFGH1", "ABCDEFGH0", "ABCDEFGHA", "ABCDEFGHIJK", "ABCDEFGHIJ", "ABCDEFG", "ABCDEFGI"},
        {"AB", "ABC", "A", "B", "_", "~", "Z", "a", "z", "0", "!", "A.B", "A.", "A..", ".a", "..b"},
        {"\xc3\xa9t\xc3\xa9", "\xff", "a\x80", "a\x7f", "\x80", "E.\xc3\xa9", "NAME.", "NAME", "NAME.E"},
        {"LONG-NAME-1.TXT", "LONG-NAME-10.TXT", "LONG-NAME-2.TXT", "long-name-1.txt", "LONG-NAME-1.TX"},
    };
    // 300 names whose first seven bytes are the same and whose eighth differ in the lowest bit.
    std::vector<std::string> many;
    for (int i = 0; i < 150; ++i) {
        many.push_back("SAMEPREB" + std::to_string(i));
        many.push_back("SAMEPREC" + std::to_string(299 - i));
    }
    cases.push_back(many);
    int n = 0;
    for (const auto& names : cases) {
        std::string dir = "order" + std::to_string(n++);
        MakeDir(dir);
        for (const auto& h : names) Write(dir + "/" + h, "x");
        HostMountDrive('E', Host(dir));
        std::vector<std::string> expected = names;
        std::sort(expected.begin(), expected.end(),
                  [](const std::string& a, const std::string& b) { return strcmp(a.c_str(), b.c_str()) < 0; });
        std::vector<std::string> listed;
        SearchRec rec;
        for (uint16_t r = FindFirst(TextRef("E:\\*.*"), 0x37, rec); r == DosOk; r = FindNext(rec)) {
            size_t len = strnlen(rec.Name, sizeof rec.Name);
            for (size_t i = len; i < sizeof rec.Name; ++i) EXPECT_EQ(rec.Name[i], 0) << rec.Name;
            std::string host = HostPathOf((std::string("E:\\") + rec.Name).c_str());
            listed.push_back(host.substr(host.rfind('/') + 1));
        }
        EXPECT_EQ(listed, expected) << dir;
    }
}
