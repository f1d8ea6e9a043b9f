// A disk itself (a block device: here a loop device over a FAT floppy image) as a drive's
// target is read as an image: a scan finds the infected file on it and writes nothing; -r
// repairs it in place (write access taken at the first write, as for an image file). Needs
// root, losetup, mkfs.fat and mtools, else skipped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/e2e/e2e_util.h"

namespace {

const std::string MkSample = std::string(KKORVU_TOOLS_DIR) + "/mksample";

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

struct LoopDevice {
    std::string Path;
    explicit LoopDevice(const std::string& image) {
        e2e::RunResult r = e2e::Run("/usr/sbin/losetup", {"-f", "--show", image}, "/");
        if (r.ExitCode == 0 && !r.Output.empty()) Path = r.Output.substr(0, r.Output.find('\n'));
    }
    ~LoopDevice() {
        if (!Path.empty()) e2e::Run("/usr/sbin/losetup", {"-d", Path}, "/");
    }
};

TEST(DiskDrive, ABlockDeviceIsReadAsAnImageAndWrittenOnlyByARepair) {
    if (geteuid() != 0) GTEST_SKIP() << "loop devices need root";
    e2e::TempDir temp;
    const std::string image = temp / "floppy.img";
    ASSERT_EQ(e2e::Run(MkSample, {"clean", "--kind", "com", "--size", "5000", temp / "clean.com"}, temp.Path()).ExitCode, 0);
    ASSERT_EQ(e2e::Run(MkSample, {"infect", "--kind", "com", "--sig", "1", temp / "clean.com", temp / "PROG.COM"},
                       temp.Path())
                  .ExitCode,
              0);
    if (!Shell("mkfs.fat -C '" + image + "' 1440 >/dev/null 2>&1 && mcopy -i '" + image + "' '" + (temp / "PROG.COM") +
               "' ::/PROG.COM"))
        GTEST_SKIP() << "mkfs.fat or mtools is missing";
    LoopDevice loop(image);
    if (loop.Path.empty()) GTEST_SKIP() << "no loop device";
    const std::string drives = "KKORVU_DRIVES=A=" + loop.Path;
    const std::string before = e2e::ReadFile(image);

    e2e::RunResult scan = e2e::RunKKorvu({"A:"}, temp.Path(), {drives});
    EXPECT_EQ(scan.ExitCode, 0) << scan.Errors;
    EXPECT_NE(scan.Output.find("A:\\PROG.COM"), std::string::npos) << scan.Output;
    EXPECT_NE(scan.Output.find("1 files checked. 1 MB scanned. 1 infected, 0 cleaned."), std::string::npos) << scan.Output;
    EXPECT_TRUE(e2e::ReadFile(image) == before) << "a scan wrote to the disk";

    e2e::RunResult repair = e2e::RunKKorvu({"A:", "-r"}, temp.Path(), {drives});
    EXPECT_EQ(repair.ExitCode, 0) << repair.Errors;
    EXPECT_NE(repair.Output.find("1 infected, 1 cleaned."), std::string::npos) << repair.Output;
    ASSERT_TRUE(Shell("mcopy -o -i '" + image + "' ::/PROG.COM '" + (temp / "AFTER.COM") + "'"));
    EXPECT_TRUE(e2e::ReadFile(temp / "AFTER.COM") == e2e::ReadFile(temp / "clean.com")) << "not repaired on the disk";
}

}  // namespace
