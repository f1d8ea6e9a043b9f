// Common ground of the critical-error tests over the host backend: a fresh platform in test
// mode, the hook's state back to its start, and helpers for register frames, device headers
// and the bottom screen row.
#ifndef KKORVU_TESTS_UNIT_CRITERR_CRITERRFIXTURE_H
#define KKORVU_TESTS_UNIT_CRITERR_CRITERRFIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/screen.h"
#include "criterr/criterr.h"
#include "platform/console.h"
#include "platform/dosservices.h"
#include "platform/host/hostseam.h"
#include "platform/interrupts.h"

namespace criterrtest {

// Where the tests put a device driver header in the simulated memory.
const FarPtr DeviceHeader = {0x0010, 0x9000};

inline std::string Str(TextRef t) { return std::string(t.Chars, t.Len); }

class CriticalErrorFixture : public ::testing::Test {
protected:
    void SetUp() override {
        HostReset();
        HostSetTestMode(true);
        ResetHookState();
    }
    void TearDown() override {
        HostClearFaults();
        HostTakeOutput();
        HostReset();
        ResetHookState();
    }
    static void ResetHookState() {
        CriticalErrorHandler = CriticalErrorPrompt;
        HookActive = 0;
        SavedCriticalErrorVector = MakeFarPtr(0, 0);
        SavedExitStep = 0;
        GeneralFailureRetries = 0;
        GeneralFailureCall = 0;
    }
    // Marks the device header at DeviceHeader as a character (true) or block device.
    static void SetDeviceKind(bool character) {
        PokeWord(MakeFarPtr(DeviceHeader.Segment, static_cast<uint16_t>(DeviceHeader.Offset + 4)),
                 character ? 0x8000 : 0x0842);
    }
    // A frame as DOS hands it over: AH, AL, DI, BP:SI at the device header, and distinct
    // values in every other register.
    static Registers Frame(uint8_t ah, uint8_t al, uint16_t di) {
        Registers r;
        r.AX = MakeWord(ah, al);
        r.BX = 0x1111;
        r.CX = 0x2222;
        r.DX = 0x3333;
        r.BP = DeviceHeader.Segment;
        r.SI = DeviceHeader.Offset;
        r.DI = di;
        r.DS = 0x4444;
        r.ES = 0x5555;
        r.Flags = 0x0246;
        return r;
    }
    // The cells of a screen row.
    static std::vector<uint16_t> RowCells(uint8_t row) {
        std::vector<uint16_t> cells;
        for (uint8_t c = 0; c < VideoRowCells; ++c) cells.push_back(HostScreenCell(c, row));
        return cells;
    }
    // Fills a row with a pattern of characters in attribute 1Eh.
    static void PaintRow(uint8_t row) {
        for (uint8_t c = 0; c < VideoRowCells; ++c)
            PokeWord(MakeFarPtr(ScreenSegment, static_cast<uint16_t>(row * 160 + c * 2)),
                     MakeWord(0x1E, static_cast<uint8_t>('a' + c % 26)));
    }
};

}  // namespace criterrtest

#endif
