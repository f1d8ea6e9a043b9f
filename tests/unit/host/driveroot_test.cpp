// A drive given alone as the place to scan means its root, also when that drive's current
// directory is a subdirectory (the whole run of the program over the host platform).
#include "driver/kkorvu.h"
#include "tests/unit/host/hostfixture.h"

namespace {

class DriveRootTest : public HostTest {};

TEST_F(DriveRootTest, ADriveAloneIsScannedFromItsRootWhateverItsCurrentDirectory) {
    MakeDir("SUB");
    Write("TOP.COM", std::string(3000, 'T'));
    Write("SUB/LOW.COM", std::string(3000, 'L'));
    struct Case {
        const char* Argument;
        const char* CurrentOnD;  // made current on D: before the run
    } const cases[] = {
        {"d:", "D:\\SUB"}, {"D:", "D:\\SUB"}, {"d:\\", "D:\\SUB"}, {"D:", "D:\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Argument) + " from " + c.CurrentOnD);
        HostReset({c.Argument});
        HostSetTestMode(true);
        HostMountDrive('D', Root);
        ASSERT_EQ(ChangeDirectory(TextRef(c.CurrentOnD)), DosOk);
        SelectDisk(2);  // C: current, D: keeps its directory
        int code = -1;
        try {
            RunProgram();
        } catch (const HostProgramEnd& end) {
            code = end.ExitCode;
        }
        std::string output = HostTakeOutput();
        EXPECT_EQ(code, 0);
        EXPECT_NE(output.find("[ D: (EXE, COM, OV?) ]"), std::string::npos) << output;
        EXPECT_NE(output.find("\n2 files checked."), std::string::npos) << output;  // TOP.COM and SUB\LOW.COM
    }
}

}  // namespace
