// The host binary with KKORVU_ARCHIVES=1 on archives whose members are odd: names outside
// ASCII (code page 437 in a ZIP without its UTF-8 flag and in an LHA header, UTF-8 in a ZIP
// with the flag, UTF-16 in an ISO 9660 image's Joliet names), names given twice, a file and a
// directory of one name, more members than one archive may hold, members that together
// expand past the bound of one archive, and an archive whose bytes pass for another format. Every member is checked or the archive is refused
// with the walk's lines; none is passed over in silence. The archives that zip and jlha cannot
// make, and RAR archives, are written here byte by byte (stored members, their CRCs computed
// here).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/e2e/e2e_util.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KKORVU_TEST_HAS_ASAN 1
#endif
#endif
#ifndef KKORVU_TEST_HAS_ASAN
#define KKORVU_TEST_HAS_ASAN 0
#endif

namespace {

using Json = nlohmann::ordered_json;
const std::string MkSample = std::string(KKORVU_TOOLS_DIR) + "/mksample";

void MustRun(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// --- archives written byte by byte ---

void Put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

uint32_t Crc32(const std::string& data) {  // ZIP's CRC (reflected polynomial EDB88320h)
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

uint16_t Crc16(const std::string& data) {  // LHA's CRC (reflected polynomial A001h)
    uint16_t crc = 0;
    for (unsigned char c : data) {
        crc = static_cast<uint16_t>(crc ^ c);
        for (int k = 0; k < 8; ++k) crc = static_cast<uint16_t>((crc >> 1) ^ (0xA001u & (0u - (crc & 1u))));
    }
    return crc;
}

const uint32_t DosTime = 0, DosDate = ((2000 - 1980) << 9) | (1 << 5) | 1;  // 1 January 2000, 00:00

struct Member {
    std::string Name;  // the bytes of the name; a directory's ends with "/"
    std::string Data;
    bool Utf8 = false;  // ZIP: general purpose bit 11, the name is UTF-8
};

// A ZIP of stored members, local headers and central directory as the format gives them.
std::string ZipOf(const std::vector<Member>& members) {
    std::string out, central;
    for (const Member& m : members) {
        uint32_t flags = m.Utf8 ? 0x800 : 0, crc = Crc32(m.Data), size = static_cast<uint32_t>(m.Data.size());
        uint32_t offset = static_cast<uint32_t>(out.size());
        Put32(out, 0x04034B50);
        Put16(out, 10);
        Put16(out, flags);
        Put16(out, 0);  // stored
        Put16(out, DosTime);
        Put16(out, DosDate);
        Put32(out, crc);
        Put32(out, size);
        Put32(out, size);
        Put16(out, static_cast<uint32_t>(m.Name.size()));
        Put16(out, 0);
        out += m.Name;
        out += m.Data;
        Put32(central, 0x02014B50);
        Put16(central, 20);
        Put16(central, 10);
        Put16(central, flags);
        Put16(central, 0);
        Put16(central, DosTime);
        Put16(central, DosDate);
        Put32(central, crc);
        Put32(central, size);
        Put32(central, size);
        Put16(central, static_cast<uint32_t>(m.Name.size()));
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put32(central, m.Name.back() == '/' ? 0x10 : 0x20);  // MS-DOS attributes
        Put32(central, offset);
        central += m.Name;
    }
    uint32_t at = static_cast<uint32_t>(out.size());
    out += central;
    Put32(out, 0x06054B50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, static_cast<uint32_t>(members.size()));
    Put16(out, static_cast<uint32_t>(members.size()));
    Put32(out, static_cast<uint32_t>(central.size()));
    Put32(out, at);
    Put16(out, 0);
    return out;
}

// An LHA archive of stored (-lh0-) files with level-0 headers, whose names the format
// records in the code page of the machine that made it.
std::string LhaOf(const std::vector<Member>& members) {
    std::string out;
    for (const Member& m : members) {
        std::string h = "-lh0-";
        Put32(h, static_cast<uint32_t>(m.Data.size()));
        Put32(h, static_cast<uint32_t>(m.Data.size()));
        Put16(h, DosTime);
        Put16(h, DosDate);
        h += '\x20';  // archive attribute
        h += '\x00';  // header level 0
        h += static_cast<char>(m.Name.size());
        h += m.Name;
        Put16(h, Crc16(m.Data));
        unsigned sum = 0;
        for (unsigned char c : h) sum += c;
        out += static_cast<char>(h.size());
        out += static_cast<char>(sum & 0xFF);
        out += h;
        out += m.Data;
    }
    out += '\0';
    return out;
}

// A RAR (version 4) of stored members: the marker, the archive header, a file header and
// the bytes of each member, and the end of the archive; each header's CRC is the low half of
// the CRC-32 of its bytes after the CRC. No free tool on Debian writes RAR.
std::string RarHeader(const std::string& after) {
    std::string h;
    Put16(h, Crc32(after) & 0xFFFF);
    return h + after;
}
std::string RarOf(const std::vector<Member>& members) {
    std::string archive;
    archive += '\x73';
    Put16(archive, 0);
    Put16(archive, 13);
    Put16(archive, 0);
    Put32(archive, 0);
    std::string out = std::string("Rar!\x1A\x07\x00", 7) + RarHeader(archive);
    for (const Member& m : members) {
        std::string h;
        h += '\x74';
        Put16(h, 0x8000);  // the header is followed by its data
        Put16(h, static_cast<uint32_t>(32 + m.Name.size()));
        Put32(h, static_cast<uint32_t>(m.Data.size()));  // packed
        Put32(h, static_cast<uint32_t>(m.Data.size()));  // unpacked
        h += '\x00';                                    // made on DOS
        Put32(h, Crc32(m.Data));
        Put32(h, (DosDate << 16) | DosTime);
        h += '\x14';  // version 2.0 to unpack
        h += '\x30';  // stored
        Put16(h, static_cast<uint32_t>(m.Name.size()));
        Put32(h, 0x20);  // archive attribute
        h += m.Name;
        out += RarHeader(h) + m.Data;
    }
    std::string end;
    end += '\x7B';
    Put16(end, 0x4000);
    Put16(end, 7);
    return out + RarHeader(end);
}

// --- runs ---

struct Finding {
    std::string Host, Text;  // the host path and the finding, below the archive
    bool operator==(const Finding& o) const { return Host == o.Host && Text == o.Text; }
};
std::ostream& operator<<(std::ostream& os, const Finding& f) { return os << "{" << f.Host << ", " << f.Text << "}"; }

struct Scan {
    e2e::RunResult Run;
    std::vector<Json> Records;
    const Json& End() const { return Records.back(); }
    // The findings inside the archive `name` of the scanned directory `dir`, by the DOS path
    // below the archive.
    std::map<std::string, Finding> In(const std::string& dir, const std::string& name) const {
        std::map<std::string, Finding> out;
        std::string dos = "\\" + name + "\\", host = dir + "/" + name + "/";
        for (const Json& r : Records) {
            if (r.value("type", "") != "finding") continue;
            std::string d = r.at("dos_path").get<std::string>(), h = r.at("host_path").get<std::string>();
            size_t at = d.find(dos);
            if (at == std::string::npos || h.compare(0, host.size(), host) != 0) continue;
            out[d.substr(at + dos.size())] = Finding{h.substr(host.size()), r.at("finding").get<std::string>()};
        }
        return out;
    }
    bool Refused(const std::string& hostPath) const {
        for (const Json& r : Records)
            if (r.value("type", "") == "refusal" && r.at("host_path").get<std::string>() == hostPath) return true;
        return false;
    }
    size_t Refusals() const {
        size_t n = 0;
        for (const Json& r : Records) n += r.value("type", "") == "refusal";
        return n;
    }
};

Scan ScanOf(const e2e::TempDir& temp, const std::string& place) {
    Scan s;
    std::string report = temp / "report.jsonl";
    s.Run = e2e::RunKKorvu({place, "-a"}, temp.Path(), {"TZ=UTC", "KKORVU_REPORT=" + report, "KKORVU_ARCHIVES=1"});
    std::istringstream in(e2e::ReadFile(report));
    std::string line;
    while (std::getline(in, line)) s.Records.push_back(Json::parse(line));
    return s;
}

// A clean program and a copy infected by the first variant, and the variant's finding.
struct Programs {
    std::string Clean, Infected, Variant;
    explicit Programs(const e2e::TempDir& temp) {
        std::string clean = temp / "CLEAN.COM", infected = temp / "INF.COM";
        EXPECT_EQ(e2e::Run(MkSample, {"clean", "--kind", "com", "--size", "3000", clean}, temp.Path()).ExitCode, 0);
        EXPECT_EQ(e2e::Run(MkSample, {"infect", "--kind", "com", "--sig", "1", clean, infected}, temp.Path()).ExitCode, 0);
        Clean = e2e::ReadFile(clean);
        Infected = e2e::ReadFile(infected);
        std::string arch = temp / "probe";
        MustRun("mkdir '" + arch + "' && cp '" + infected + "' '" + arch + "/INF.COM'");
        Scan s = ScanOf(temp, arch);
        for (const Json& r : s.Records)
            if (r.value("type", "") == "finding") Variant = r.at("finding").get<std::string>();
        EXPECT_FALSE(Variant.empty()) << s.Run.Output;
        MustRun("rm -r '" + arch + "'");
    }
};

// Each archive holds an infected program under a name outside ASCII and an infected RUN.COM:
// both are found, the first under its alias, with its name read in the archive's charset.
TEST(ArchiveMembers, NamesOutsideAsciiAreCheckedUnderAliases) {
    e2e::TempDir temp;
    Programs p(temp);
    std::string arch = temp / "arch", src = temp / "src";
    MustRun("mkdir '" + arch + "' '" + src + "'");
    const std::string cafe = "caf\xC3\xA9.com";  // "café.com" in UTF-8
    e2e::WriteFile(arch + "/CP437.ZIP", ZipOf({{"caf\x82.com", p.Infected}, {"RUN.COM", p.Infected}}));
    e2e::WriteFile(arch + "/UTF8.ZIP", ZipOf({{cafe, p.Infected, true}, {"RUN.COM", p.Infected}}));
    e2e::WriteFile(arch + "/CP437.LZH", LhaOf({{"caf\x82.com", p.Infected}, {"RUN.COM", p.Infected}}));
    e2e::WriteFile(src + "/" + cafe, p.Infected);
    e2e::WriteFile(src + "/RUN.COM", p.Infected);
    MustRun("cd '" + src + "' && genisoimage -quiet -input-charset utf-8 -J -o '" + arch + "/JOLIET.ISO' . && " +
            "genisoimage -quiet -R -o '" + arch + "/ROCK.ISO' .");
    struct Case {
        std::string Archive, Name;  // the odd member's name as the report gives it
    };
    const std::vector<Case> cases{{"CP437.ZIP", cafe},  // code page 437: 82h is "é"
                                  {"UTF8.ZIP", cafe},
                                  {"CP437.LZH", cafe},
                                  {"JOLIET.ISO", cafe},
                                  {"ROCK.ISO", cafe}};  // the bytes of the host's name
    Scan s = ScanOf(temp, arch);
    EXPECT_EQ(s.Refusals(), 0u) << s.Run.Output;
    EXPECT_EQ((s.Run.Output + s.Run.Errors).find("ERROR!"), std::string::npos) << s.Run.Output << s.Run.Errors;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Archive);
        std::map<std::string, Finding> expected{{"CAF~1.COM", {c.Name, p.Variant}}, {"RUN.COM", {"RUN.COM", p.Variant}}};
        EXPECT_EQ(s.In(arch, c.Archive), expected) << s.Run.Output;
    }
    EXPECT_EQ(s.End().at("files_checked").get<long>(), 2 * static_cast<long>(cases.size()));
    EXPECT_EQ(s.End().at("files_infected").get<long>(), 2 * static_cast<long>(cases.size()));
}

// A ZIP whose UTF-8 flag is set on a name that is no UTF-8 cannot be read as the format says:
// it is refused as damaged, with the walk's lines, and not passed over.
TEST(ArchiveMembers, AFlaggedNameThatIsNoUtf8RefusesTheArchive) {
    e2e::TempDir temp;
    Programs p(temp);
    std::string arch = temp / "arch";
    MustRun("mkdir '" + arch + "'");
    e2e::WriteFile(arch + "/BADNAME.ZIP", ZipOf({{"caf\xFF\xFE.com", p.Clean, true}, {"RUN.COM", p.Infected}}));
    Scan s = ScanOf(temp, arch);
    EXPECT_TRUE(s.Refused(arch + "/BADNAME.ZIP")) << s.Run.Output;
    EXPECT_NE((s.Run.Output + s.Run.Errors).find("ERROR! Cannot enter directory, skipping!\nPath=C:"), std::string::npos);
}

// Every member under a name given before is checked: the later ones get aliases, and their
// host names the name with ";" and the copy's number.
TEST(ArchiveMembers, EveryMemberOfARepeatedNameIsChecked) {
    e2e::TempDir temp;
    Programs p(temp);
    const std::string& c = p.Clean;
    const std::string& i = p.Infected;
    const std::string& v = p.Variant;
    struct Case {
        std::string Title;
        bool Directories;  // ZIP alone: the test's LHA archives hold files alone
        std::vector<Member> Members;
        long Checked;
        std::map<std::string, Finding> Findings;  // by the DOS path below the archive
    };
    const std::vector<Case> cases{
        {"clean, then infected", false, {{"RUN.COM", c}, {"RUN.COM", i}}, 2, {{"RUN~1.COM", {"RUN.COM;2", v}}}},
        {"infected, then clean", false, {{"RUN.COM", i}, {"RUN.COM", c}}, 2, {{"RUN.COM", {"RUN.COM", v}}}},
        {"three copies", false,
         {{"RUN.COM", i}, {"RUN.COM", c}, {"RUN.COM", i}},
         3,
         {{"RUN.COM", {"RUN.COM", v}}, {"RUN~2.COM", {"RUN.COM;3", v}}}},
        {"in a subdirectory", true, {{"DIR/RUN.COM", c}, {"DIR/RUN.COM", i}}, 2, {{"DIR\\RUN~1.COM", {"DIR/RUN.COM;2", v}}}},
        {"a file named like an earlier directory", true,
         {{"GAMES.COM/", ""}, {"GAMES.COM/A.COM", c}, {"GAMES.COM", i}},
         2,
         {{"GAMES~1.COM", {"GAMES.COM;2", v}}}},
        {"a file named like a directory its names imply", true,
         {{"GAMES.COM/A.COM", i}, {"GAMES.COM", i}},
         2,
         {{"GAMES.COM\\A.COM", {"GAMES.COM/A.COM", v}}, {"GAMES~1.COM", {"GAMES.COM;2", v}}}},
        {"a directory named like an earlier file", true,
         {{"GAMES.COM", i}, {"GAMES.COM/A.COM", i}, {"GAMES.COM/B.COM", c}},
         3,
         {{"GAMES.COM", {"GAMES.COM", v}}, {"GAMES~1.COM\\A.COM", {"GAMES.COM;2/A.COM", v}}}},
        {"an archive given twice", false,
         {{"IN.ZIP", ZipOf({{"A.COM", c}})}, {"IN.ZIP", ZipOf({{"A.COM", i}})}},
         2,
         {{"IN~1.ZIP\\A.COM", {"IN.ZIP;2/A.COM", v}}}},
        // The copy's host name is taken; its alias comes first among the given names.
        {"a name like a copy's", false, {{"RUN.COM;2", c}, {"RUN.COM", c}, {"RUN.COM", i}}, 3,
         {{"RUN~1.COM", {"RUN.COM;3", v}}}},
    };
    for (const char* format : {"ZIP", "LZH"}) {
        for (const Case& k : cases) {
            if (std::string(format) == "LZH" && k.Directories) continue;
            SCOPED_TRACE(std::string(format) + ": " + k.Title);
            e2e::TempDir run;
            std::string arch = run / "arch", name = std::string("DUP.") + format;
            MustRun("mkdir '" + arch + "'");
            e2e::WriteFile(arch + "/" + name, std::string(format) == "ZIP" ? ZipOf(k.Members) : LhaOf(k.Members));
            Scan s = ScanOf(run, arch);
            EXPECT_EQ(s.Refusals(), 0u) << s.Run.Output;
            EXPECT_EQ(s.In(arch, name), k.Findings) << s.Run.Output;
            EXPECT_EQ(s.End().at("files_checked").get<long>(), k.Checked) << s.Run.Output;
        }
    }
}

// Empty members F00000.COM, F00001.COM, ...
std::vector<Member> Numbered(size_t count) {
    std::vector<Member> m(count);
    char name[16];
    for (size_t i = 0; i < count; ++i) {
        snprintf(name, sizeof name, "F%05zu.COM", i);
        m[i].Name = name;
    }
    return m;
}

// One archive holds at most 65,536 members, and one outermost archive with the archives in
// it four times as many: an archive past a bound is refused with the walk's lines and a
// refusal record, and every member of the others is checked.
TEST(ArchiveMembers, TheNumberOfMembersIsBounded) {
    const size_t bound = 65536;
    e2e::TempDir temp;
    std::string arch = temp / "arch";
    MustRun("mkdir '" + arch + "'");
    struct Case {
        std::string Name;
        size_t Members;
        bool Refused;
    };
    const std::vector<Case> cases{{"FULL.LZH", bound, false}, {"OVER.LZH", bound + 1, true}};
    for (const Case& c : cases) e2e::WriteFile(arch + "/" + c.Name, LhaOf(Numbered(c.Members)));
    Scan s = ScanOf(temp, arch);
    long checked = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(s.Refused(arch + "/" + c.Name), c.Refused);
        if (!c.Refused) checked += static_cast<long>(c.Members);
    }
    EXPECT_EQ(s.Refusals(), 1u);
    EXPECT_EQ(s.End().at("files_checked").get<long>(), checked);
    EXPECT_NE((s.Run.Output + s.Run.Errors).find("ERROR! Cannot enter directory, skipping!\nPath=C:"), std::string::npos);

    // Four archives of the bound in a ZIP: with the ZIP's own four members, the fourth passes
    // the bound of the whole; the ZIP and the three before it are entered.
    std::string nest = temp / "nest";
    MustRun("mkdir '" + nest + "'");
    std::string full = LhaOf(Numbered(bound));
    e2e::WriteFile(nest + "/OUTER.ZIP", ZipOf({{"A.LZH", full}, {"B.LZH", full}, {"C.LZH", full}, {"D.LZH", full}}));
    Scan n = ScanOf(temp, nest);
    EXPECT_EQ(n.Refusals(), 1u);
    EXPECT_TRUE(n.Refused(nest + "/OUTER.ZIP/D.LZH")) << n.Run.Errors;
    EXPECT_EQ(n.End().at("files_checked").get<long>(), 3 * static_cast<long>(bound));
}

// Eight members of 56 MiB, each under the bound of one member (64 MiB), expand past the bound
// of one archive (256 MiB): the archive is refused, read lazily from its file as an outermost
// ZIP (whose members may expand to sixteen times its size: this one, of a few megabytes, is a
// bomb) and read whole inside another ZIP; and what the program holds stays within the bound
// of the whole and one member more (its largest resident size, as the system counts it for
// the children this test waited for; the sanitizers' own memory would be counted too).
TEST(ArchiveMembers, MembersThatTogetherExpandPastTheBoundRefuseTheArchive) {
    e2e::TempDir temp;
    std::string src = temp / "src", arch = temp / "arch";
    MustRun("mkdir '" + src + "' '" + arch + "' && cd '" + src + "' && head -c 58720256 /dev/zero > Z1.COM" +
            " && for i in 2 3 4 5 6 7 8; do ln Z1.COM Z$i.COM; done && zip -q -1 '" + arch + "/BIG.ZIP' Z*.COM" +
            " && cp '" + arch + "/BIG.ZIP' INNER.ZIP && zip -q -0 '" + arch + "/OUTER.ZIP' INNER.ZIP");
    Scan s = ScanOf(temp, arch);
    EXPECT_TRUE(s.Refused(arch + "/BIG.ZIP")) << s.Run.Output << s.Run.Errors;
    EXPECT_TRUE(s.Refused(arch + "/OUTER.ZIP/INNER.ZIP")) << s.Run.Output << s.Run.Errors;
    EXPECT_EQ(s.End().at("files_checked").get<long>(), 0);
    EXPECT_EQ(s.End().at("exit_code").get<long>(), 0);
#if !defined(__SANITIZE_ADDRESS__) && !KKORVU_TEST_HAS_ASAN
    struct rusage usage;
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, (256 + 64 + 64) << 10) << "KiB at most resident";
#endif
}

// CD images read member by member. BIG.ISO is larger than an archive may hold in memory (five
// files of 53 MiB besides the programs): every program in it and in its ZIP is found, and a
// repair writes it anew straight to its new file, the programs cleaned and every other byte
// kept, in far less memory than the image. HUGE.ISO holds a program larger than a member may
// be (70 MiB): it is not checked, the image is scanned all the same, and, holding a member the
// program never reads, it is not written anew: its members are on a write-protected disk.
TEST(ArchiveMembers, CdImagesLargerThanTheBoundAreReadMemberByMember) {
    e2e::TempDir temp;
    Programs p(temp);
    std::string cd = temp / "cd", huge = temp / "huge", arch = temp / "arch";
    MustRun("mkdir -p '" + cd + "/PAD' '" + huge + "' '" + arch + "' && cd '" + cd + "/PAD' && head -c 55574528 /dev/zero" +
            " | tr '\\0' 1 > P1.DAT && for i in 2 3 4 5; do ln P1.DAT P$i.DAT; done && head -c 73400320 /dev/zero > '" +
            huge + "/HUGE.EXE'");
    for (const std::string& dir : {cd, huge}) e2e::WriteFile(dir + "/RUN.COM", p.Infected);
    e2e::WriteFile(cd + "/GAMES.ZIP", ZipOf({{"GAME.COM", p.Infected}, {"OK.COM", p.Clean}}));
    // (-no-cache-inodes: each of the linked files is stored whole, as five files of a CD are.)
    MustRun("genisoimage -quiet -R -no-cache-inodes -o '" + arch + "/BIG.ISO' '" + cd + "' && genisoimage -quiet -R -o '" +
            arch + "/HUGE.ISO' '" + huge + "' && rm -r '" + huge + "' '" + cd + "/GAMES.ZIP' '" + cd + "/RUN.COM'");
    struct stat st;
    ASSERT_EQ(stat((arch + "/BIG.ISO").c_str(), &st), 0);
    ASSERT_GT(st.st_size, 265 << 20);
    // (Bytes are compared by their digests: held in this process, they would count in the
    // resident size of every child it starts.)
    auto digest = [&](const std::string& file) { return e2e::Run("/usr/bin/sha256sum", {file}, temp.Path()).Output.substr(0, 64); };
    std::string hugeBefore = digest(arch + "/HUGE.ISO");
    Scan s = ScanOf(temp, arch);
    std::map<std::string, Finding> big{{"RUN.COM", {"RUN.COM", p.Variant}},
                                       {"GAMES.ZIP\\GAME.COM", {"GAMES.ZIP/GAME.COM", p.Variant}}};
    EXPECT_EQ(s.In(arch, "BIG.ISO"), big) << s.Run.Output << s.Run.Errors;
    EXPECT_EQ(s.In(arch, "HUGE.ISO"), (std::map<std::string, Finding>{{"RUN.COM", {"RUN.COM", p.Variant}}}));
    EXPECT_EQ(s.Refusals(), 0u) << s.Run.Output;
    size_t notChecked = 0;
    for (const Json& r : s.Records)
        if (r.value("type", "") == "not_checked") {
            ++notChecked;
            EXPECT_EQ(r.at("host_path"), arch + "/HUGE.ISO/HUGE.EXE");
        }
    EXPECT_EQ(notChecked, 1u) << s.Run.Output << s.Run.Errors;

    e2e::RunResult repair = e2e::RunKKorvu({arch, "-r"}, temp.Path(), {"KKORVU_ARCHIVES=1"});
    auto lineOf = [&](const std::string& path) {  // the finding line of the path, from the finding on
        size_t at = repair.Output.find(path + " ");
        size_t from = at == std::string::npos ? at : repair.Output.find("Korvu.", at);
        return from == std::string::npos ? std::string() : repair.Output.substr(from, repair.Output.find('\n', from) - from);
    };
    EXPECT_EQ(lineOf("BIG.ISO\\RUN.COM"), p.Variant + " removed!") << repair.Output;
    EXPECT_EQ(lineOf("BIG.ISO\\GAMES.ZIP\\GAME.COM"), p.Variant + " removed!") << repair.Output;
    EXPECT_EQ(lineOf("HUGE.ISO\\RUN.COM"), p.Variant + " not removed!") << repair.Output;
    EXPECT_EQ(digest(arch + "/HUGE.ISO"), hugeBefore);
#if !defined(__SANITIZE_ADDRESS__) && !KKORVU_TEST_HAS_ASAN
    struct rusage usage;
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, (64 + 64) << 10) << "KiB at most resident";
#endif
    // The image written anew, unpacked by 7z: the programs clean, the rest as it was.
    std::string out = temp / "out";
    MustRun("7z x -bd -y -o'" + out + "' '" + arch + "/BIG.ISO' >/dev/null && cd '" + out + "' && unzip -q GAMES.ZIP -d games");
    EXPECT_TRUE(e2e::ReadFile(out + "/RUN.COM") == p.Clean);
    EXPECT_TRUE(e2e::ReadFile(out + "/games/GAME.COM") == p.Clean);
    EXPECT_TRUE(e2e::ReadFile(out + "/games/OK.COM") == p.Clean);
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(digest(out + "/PAD/P" + std::to_string(i) + ".DAT"), digest(cd + "/PAD/P1.DAT")) << i;
}

// An archive is read in the format its name says, whatever other format its bytes may also
// pass for: an LHA archive whose last member is a stored ZIP is not taken for that ZIP (whose
// member alone would be shown), and a ZIP named as an LHA archive is refused, not read.
TEST(ArchiveMembers, AnArchiveIsReadInTheFormatItsNameSays) {
    e2e::TempDir temp;
    Programs p(temp);
    std::string arch = temp / "arch";
    MustRun("mkdir '" + arch + "'");
    std::string zip = ZipOf({{"A.COM", p.Clean}});
    e2e::WriteFile(arch + "/TAIL.LZH", LhaOf({{"RUN.COM", p.Infected}, {"IN.ZIP", zip}}));
    e2e::WriteFile(arch + "/NAMED.LZH", ZipOf({{"RUN.COM", p.Infected}}));
    Scan s = ScanOf(temp, arch);
    std::map<std::string, Finding> expected{{"RUN.COM", {"RUN.COM", p.Variant}}};
    EXPECT_EQ(s.In(arch, "TAIL.LZH"), expected) << s.Run.Output;
    EXPECT_TRUE(s.Refused(arch + "/NAMED.LZH")) << s.Run.Output;
    EXPECT_EQ(s.Refusals(), 1u) << s.Run.Output;
    EXPECT_EQ(s.End().at("files_checked").get<long>(), 2);  // RUN.COM and IN.ZIP's A.COM
}

// A RAR is read by its name and by its signature; libarchive has no RAR writer, so a member
// found in one is not removed and the archive keeps every byte.
TEST(ArchiveMembers, RarArchivesAreReadAndKeptAsTheyAre) {
    e2e::TempDir temp;
    Programs p(temp);
    std::string arch = temp / "arch";
    MustRun("mkdir '" + arch + "'");
    std::string rar = RarOf({{"RUN.COM", p.Infected}, {"A.COM", p.Clean}});
    e2e::WriteFile(arch + "/SET.RAR", rar);
    e2e::WriteFile(arch + "/SET.DAT", rar);
    Scan s = ScanOf(temp, arch);
    std::map<std::string, Finding> expected{{"RUN.COM", {"RUN.COM", p.Variant}}};
    EXPECT_EQ(s.In(arch, "SET.RAR"), expected) << s.Run.Output;
    EXPECT_EQ(s.In(arch, "SET.DAT"), expected) << s.Run.Output;
    EXPECT_EQ(s.End().at("files_checked").get<long>(), 4);
    e2e::RunResult repair = e2e::RunKKorvu({arch, "-r"}, temp.Path(), {"KKORVU_ARCHIVES=1"});
    EXPECT_NE(repair.Output.find("not removed!"), std::string::npos) << repair.Output;
    EXPECT_EQ(repair.Output.find(" removed!\n"), repair.Output.find("not removed!\n") + 3) << repair.Output;
    EXPECT_TRUE(e2e::ReadFile(arch + "/SET.RAR") == rar);
    EXPECT_TRUE(e2e::ReadFile(arch + "/SET.DAT") == rar);
}

}  // namespace
