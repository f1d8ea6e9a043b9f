// The install: `cmake --install build --prefix P` puts the Linux program, its manual page and
// the DOS program with its information file where a Linux user looks for them; the manual
// page renders without a warning; the installed program runs.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/e2e_util.h"

namespace {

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
        {"bin/k-korvu", KKORVU_BINARY},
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
