// Mouse set-up: at start an installed mouse driver is found, reset, and given a cursor
// position, a movement range and a speed threshold; the driver keeps them after the run.
#include "platform/mouse.h"

#include "platform/interrupts.h"

uint8_t MousePresent;

static const uint8_t MouseInterrupt = 0x33;
// A vector pointing at this byte (IRET) has no driver behind it.
static const uint8_t BareInterruptReturn = 0xCF;

// Mouse driver functions (AX) and the values sent, in virtual-screen units of 8 per cell.
static const uint16_t MouseResetCall = 0x00;
static const uint16_t MouseSetPositionCall = 0x04;
static const uint16_t MouseHorizontalRangeCall = 0x07;
static const uint16_t MouseVerticalRangeCall = 0x08;
static const uint16_t MouseSpeedThresholdCall = 0x13;
static const uint16_t MouseStartColumn = 312;
static const uint16_t MouseStartRow = 80;
static const uint16_t MouseLeftmost = 8;
static const uint16_t MouseRightmost = 624;
static const uint16_t MouseTopmost = 8;
static const uint16_t MouseBottommost = 192;
static const uint16_t MouseDoubleSpeedThreshold = 2048;  // mickeys per second

// Calls the mouse driver with AX, CX and DX; the registers as it left them.
static Registers MouseCall(uint16_t function, uint16_t cx, uint16_t dx) {
    Registers regs = {};
    regs.AX = function;
    regs.CX = cx;
    regs.DX = dx;
    Intr(MouseInterrupt, regs);
    return regs;
}

void MouseProbe() {
    FarPtr vector = GetIntVec(MouseInterrupt);
    bool zero = vector.Segment == 0 && vector.Offset == 0;
    MousePresent = (!zero && PeekByte(vector) != BareInterruptReturn) ? 1 : 0;
}

bool MouseReset(uint16_t& buttons) {
    buttons = 0;
    if (MousePresent == 0) return false;
    Registers regs = MouseCall(MouseResetCall, 0, 0);
    if (regs.AX == 0) return false;
    buttons = regs.BX;
    return true;
}

void MouseSetup() {
    if (MousePresent == 0) return;
    uint16_t buttons = 0;
    if (!MouseReset(buttons)) MousePresent = 0;
    if (buttons == 0) MousePresent = 0;
    if (MousePresent == 0) return;
    MouseCall(MouseSetPositionCall, MouseStartColumn, MouseStartRow);
    MouseCall(MouseHorizontalRangeCall, MouseLeftmost, MouseRightmost);
    MouseCall(MouseVerticalRangeCall, MouseTopmost, MouseBottommost);
    MouseCall(MouseSpeedThresholdCall, 0, MouseDoubleSpeedThreshold);
}
