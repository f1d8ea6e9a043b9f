// The install: `cmake --install build --prefix P` puts the Linux program, its manual page and
// the DOS program with its information file where a Linux user looks for them; the program
// goes in stripped of its symbols and debug information; the manual page renders without a
// warning; the installed program runs.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/e2e/e2e_util.h"

namespace {

// The names of the sections of a 64-bit ELF file, from its section header table and the
// section that holds their names; empty when the bytes are no such file.
std::vector<std::string> SectionNames(const std::string& elf) {
    std::vector<std::string> names;
    Elf64_Ehdr header;
    if (elf.size() < sizeof header || elf.compare(0, SELFMAG, ELFMAG) != 0 || elf[EI_CLASS] != ELFCLASS64)
        return names;
    std::memcpy(&header, elf.data(), sizeof header);
    auto sectionAt = [&](size_t index, Elf64_Shdr& section) {
        size_t at = header.e_shoff + index * sizeof(Elf64_Shdr);
        if (header.e_shentsize != sizeof(Elf64_Shdr) || at + sizeof section > elf.size()) return false;
        std::memcpy(&section, elf.data() + at, sizeof section);
        return true;
    };
    Elf64_Shdr strings;
    if (!sectionAt(header.e_shstrndx, strings) || strings.sh_offset + strings.sh_size > elf.size()) return names;
    for (size_t i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr section;
        if (!sectionAt(i, section) || section.sh_name >= strings.sh_size) return {};
        names.push_back(elf.c_str() + strings.sh_offset + section.sh_name);
    }
    return names;
}

// True when the file holds a symbol table or any debug information.
bool HoldsSymbolsOrDebugInformation(const std::vector<std::string>& sections) {
    for (const std::string& name : sections)
        if (name == ".symtab" || name.compare(0, 7, ".debug_") == 0 || name.compare(0, 6, ".zdebug") == 0)
            return true;
    return false;
}

TEST(Install, ProgramManualPageAndDosProgramWithItsInformationFile) {
    e2e::TempDir prefix;
    e2e::RunResult install =
        e2e::Run(KKORVU_CMAKE, {"--install", KKORVU_BUILD_DIR, "--prefix", prefix.Path()}, prefix.Path());
    ASSERT_EQ(install.ExitCode, 0) << install.Output << install.Errors;
    const std::string built = KKORVU_BUILD_DIR;
    struct Installed {
        const char* Path;
        std::string Source;
    } const files[] = {
        {"share/man/man1/k-korvu.1", std::string(KKORVU_SOURCE_DIR) + "/doc/k-korvu.1"},
#ifdef KKORVU_WITH_DOS  // a build without the DOS program installs the rest
        {"share/k-korvu/K-KORVU.EXE", built + "/dos/K-KORVU.EXE"},
#endif
        {"share/k-korvu/K-KORVU.TXT", built + "/dos/K-KORVU.TXT"},
    };
    for (const Installed& f : files) {
        SCOPED_TRACE(f.Path);
        ASSERT_TRUE(e2e::Exists(f.Source)) << "not built: " << f.Source;
        ASSERT_TRUE(e2e::Exists(prefix / f.Path));
        EXPECT_TRUE(e2e::ReadFile(prefix / f.Path) == e2e::ReadFile(f.Source));
    }

    // The program is the built one, stripped: the same bytes as a stripped copy of it, and
    // neither a symbol table nor debug information left (a build with debug information put
    // them all in before).
    {
        SCOPED_TRACE("bin/k-korvu");
        ASSERT_TRUE(e2e::Exists(prefix / "bin/k-korvu"));
        const std::string installed = e2e::ReadFile(prefix / "bin/k-korvu");
        std::vector<std::string> sections = SectionNames(installed);
        ASSERT_FALSE(sections.empty()) << "not an ELF program";
        EXPECT_FALSE(HoldsSymbolsOrDebugInformation(sections));
        EXPECT_TRUE(HoldsSymbolsOrDebugInformation(SectionNames(e2e::ReadFile(KKORVU_BINARY))))
            << "the built program holds its symbols";
        const std::string copy = prefix / "stripped-copy";
        e2e::WriteFile(copy, e2e::ReadFile(KKORVU_BINARY));
        e2e::RunResult strip = e2e::Run(KKORVU_STRIP, {copy}, prefix.Path());
        ASSERT_EQ(strip.ExitCode, 0) << strip.Errors;
        EXPECT_TRUE(e2e::ReadFile(copy) == installed) << "not the built program, stripped";
    }
    e2e::RunResult version = e2e::Run(prefix / "bin/k-korvu", {"--version"}, prefix.Path());
    EXPECT_EQ(version.ExitCode, 0);
    EXPECT_NE(version.Output.find("1.11"), std::string::npos);

    // man -l renders the page, with groff's warnings on, and says nothing on standard error.
    e2e::RunResult man = e2e::Run("/usr/bin/man", {"--warnings", "-l", prefix / "share/man/man1/k-korvu.1"},
                                  prefix.Path(), {"MANWIDTH=80", "MANPAGER=cat", "PAGER=cat", "LC_ALL=C.UTF-8"});
    EXPECT_EQ(man.ExitCode, 0) << man.Errors;
    EXPECT_EQ(man.Errors, "");
    for (const char* part : {"SYNOPSIS", "OPTIONS", "THE DOS VIEW", "KKORVU_DRIVES", "EXIT STATUS", "EXAMPLES",
                             "ERROR! Cannot scan", "255"})
        EXPECT_NE(man.Output.find(part), std::string::npos) << part;
}

}  // namespace
