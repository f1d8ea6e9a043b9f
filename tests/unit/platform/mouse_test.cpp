// Mouse set-up over the host platform: the interrupt 33h calls, with their values and in
// their order, for each kind of driver a machine can have (none, a bare IRET, a driver
// without buttons, a working one).
#include <gtest/gtest.h>

#include <vector>

#include "platform/host/hostseam.h"
#include "platform/interrupts.h"
#include "platform/mouse.h"

namespace {

struct MouseCallRecord {
    uint16_t AX, CX, DX;
    bool operator==(const MouseCallRecord& o) const { return AX == o.AX && CX == o.CX && DX == o.DX; }
};

// The fake driver: records every call and answers the reset as told.
std::vector<MouseCallRecord> Calls;
uint16_t ResetAnswerAX, ResetAnswerBX;

void FakeMouseDriver(Registers& regs) {
    Calls.push_back({regs.AX, regs.CX, regs.DX});
    if (regs.AX == 0) {
        regs.AX = ResetAnswerAX;
        regs.BX = ResetAnswerBX;
    }
}

const std::vector<MouseCallRecord> FullSetUp = {
    {0x00, 0, 0}, {0x04, 312, 80}, {0x07, 8, 624}, {0x08, 8, 192}, {0x13, 0, 2048},
};

class MouseSetUp : public ::testing::Test {
protected:
    void SetUp() override {
        HostReset();
        HostSetTestMode(true);
        Calls.clear();
        MousePresent = 0;
    }
    void TearDown() override { HostSetTestMode(false); }
    // MouseProbe and MouseSetup as the start-up runs them; the calls made.
    static std::vector<MouseCallRecord> StartUp() {
        MouseProbe();
        MouseSetup();
        return Calls;
    }
};

TEST_F(MouseSetUp, ZeroVectorMeansNoDriverAndNoCall) {
    SetIntVec(0x33, MakeFarPtr(0, 0));
    MouseProbe();
    EXPECT_EQ(MousePresent, 0);
    MouseSetup();
    uint16_t buttons = 99;
    EXPECT_FALSE(MouseReset(buttons));
    EXPECT_EQ(buttons, 0);
}

TEST_F(MouseSetUp, VectorAtABareIretMeansNoDriver) {
    // A recording driver sits at its own address; the vector points at an IRET elsewhere.
    HostInstallHandler(0x33, FakeMouseDriver);
    const FarPtr iret = MakeFarPtr(0x9000, 0x0010);
    PokeByte(iret, 0xCF);
    SetIntVec(0x33, iret);
    EXPECT_TRUE(StartUp().empty());
    EXPECT_EQ(MousePresent, 0);
}

TEST_F(MouseSetUp, EachKindOfDriverGetsItsCallsInOrder) {
    struct Case {
        const char* Name;
        uint16_t AX, BX;
        std::vector<MouseCallRecord> Expected;
        uint8_t PresentAfter;
    } const cases[] = {
        {"two buttons", 0xFFFF, 2, FullSetUp, 1},
        {"three buttons", 0xFFFF, 3, FullSetUp, 1},
        {"no buttons", 0xFFFF, 0, {{0x00, 0, 0}}, 0},
        {"reset answers 0", 0x0000, 2, {{0x00, 0, 0}}, 0},
    };
    for (const Case& c : cases) {
        HostReset();
        Calls.clear();
        HostInstallHandler(0x33, FakeMouseDriver);
        ResetAnswerAX = c.AX;
        ResetAnswerBX = c.BX;
        EXPECT_EQ(StartUp(), c.Expected) << c.Name;
        EXPECT_EQ(MousePresent, c.PresentAfter) << c.Name;
    }
}

TEST_F(MouseSetUp, ResetReportsTheButtons) {
    HostInstallHandler(0x33, FakeMouseDriver);
    ResetAnswerAX = 0xFFFF;
    ResetAnswerBX = 2;
    MouseProbe();
    ASSERT_EQ(MousePresent, 1);
    uint16_t buttons = 0;
    EXPECT_TRUE(MouseReset(buttons));
    EXPECT_EQ(buttons, 2);
    ResetAnswerAX = 0;
    EXPECT_FALSE(MouseReset(buttons));
    EXPECT_EQ(buttons, 0);
}

}  // namespace
