// The Linux program's own conventions on top of the DOS command line: --help and -h show
// the help screen as -? does, --version prints one version line; anything else is argument 1
// as on DOS.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/e2e_util.h"

namespace {

TEST(HostConventions, HelpFlagsShowTheHelpScreenOfQuestionMark) {
    e2e::TempDir dir;
    e2e::RunResult reference = e2e::RunKKorvu({"-?"}, dir.Path());
    ASSERT_EQ(reference.ExitCode, 0);
    ASSERT_NE(std::string::npos, reference.Output.find("Usage and parameters"));
    for (const char* flag : {"--help", "-h"}) {
        e2e::RunResult r = e2e::RunKKorvu({flag}, dir.Path());
        EXPECT_EQ(r.ExitCode, 0) << flag;
        EXPECT_EQ(r.Output, reference.Output) << flag;
    }
}

TEST(HostConventions, VersionFlagPrintsOneLineAndNothingElse) {
    e2e::TempDir dir;
    e2e::RunResult r = e2e::RunKKorvu({"--version"}, dir.Path());
    EXPECT_EQ(r.ExitCode, 0);
    ASSERT_FALSE(r.Output.empty());
    EXPECT_EQ(r.Output.find('\n'), r.Output.size() - 1) << r.Output;
    EXPECT_NE(std::string::npos, r.Output.find("1.11")) << r.Output;
}

TEST(HostConventions, FlagsAreOnlyConventionsInTheFirstPlace) {
    // As argument 2, --help is an option whose second character is "-": no help, no option.
    e2e::TempDir dir;
    e2e::RunResult r = e2e::RunKKorvu({".", "--help"}, dir.Path());
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(std::string::npos, r.Output.find("Usage and parameters"));
    EXPECT_NE(std::string::npos, r.Output.find("0 files checked. 1 MB scanned. 0 infected, 0 cleaned."));
}

}  // namespace
