// The critical-error hook: DOS's register state reduced to an error number and a drive,
// the prompt consulted, and its verdict turned into DOS's answer under the hook's own rules;
// its installation at start-up and the exit step that puts the vector back.
#include "console/screen.h"
#include "criterr/criterr.h"

CriticalErrorHandlerRoutine CriticalErrorHandler = CriticalErrorPrompt;
uint8_t HookActive;
FarPtr SavedCriticalErrorVector;
ExitStepRoutine SavedExitStep;
uint8_t GeneralFailureRetries;
uint16_t GeneralFailureCall;
uint8_t StickyFail;
static_assert(StickyFailOn == StickyFailArmed << 1, "the answer fail turns armed into on by a shift");

// AH on entry: bit 7 set for an error that is not a disk error, bit 3 set when DOS accepts
// the answer fail.
static const uint8_t NotDiskErrorBit = 0x80;
static const uint8_t FailAllowedBit = 0x08;
// The device header at BP:SI: its attribute word at offset 4 has bit 15 set for a character
// device, read as bit 7 of the byte at offset 5.
static const uint16_t DeviceAttributeHighByte = 5;
static const uint8_t CharacterDeviceBit = 0x80;

// True when the device header at `header` is that of a character device.
static bool IsCharacterDevice(FarPtr header) {
    FarPtr attribute = MakeFarPtr(header.Segment, static_cast<uint16_t>(header.Offset + DeviceAttributeHighByte));
    return (PeekByte(attribute) & CharacterDeviceBit) != 0;
}

// Counts a general failure that is to be retried without a prompt; false once the retries
// of this DOS call of the main flow have reached the bound.
static bool GeneralFailureRetryGranted() {
    uint16_t call = MainFlowCallsFinished();
    if (GeneralFailureRetries == 0 || call != GeneralFailureCall) {
        GeneralFailureCall = call;
        GeneralFailureRetries = 0;
    }
    if (GeneralFailureRetries >= GeneralFailureRetryLimit) return false;
    ++GeneralFailureRetries;
    return true;
}

void CriticalErrorHook(Registers& frame) {
    HookActive = 1;
    uint8_t flags = HighByte(frame.AX);
    uint8_t dosCode = LowByte(frame.DI);
    uint8_t code = dosCode;
    uint8_t drive = LowByte(frame.AX);
    if (dosCode == PrinterOutOfPaper) {
        drive = NoDrive;
    } else if (flags & NotDiskErrorBit) {
        code = BlockDeviceFault;
        if (IsCharacterDevice(MakeFarPtr(frame.BP, frame.SI))) {
            code = CharacterDeviceFault;
            drive = NoDrive;
        }
    }
    // A break that waits for the end of a repair, a wipe or a bait: what is left of it is
    // failed at once, not asked about, so that it rolls back and the program ends. The same
    // after the answer fail within a repair.
    uint16_t verdict = VerdictFailAtOnce;
    if (!BreakHeldBack() && StickyFail != StickyFailOn) {
        verdict = CriticalErrorHandler(code, drive);
        // Armed (1) becomes on (2); 0 stays 0.
        if (verdict == VerdictFailAfterKey) StickyFail = static_cast<uint8_t>(StickyFail << 1);
    }
    uint8_t answer = verdict == VerdictRetry ? CriticalRetry : CriticalFail;
    if (dosCode > GeneralFailure) answer = CriticalIgnore;
    if (dosCode == GeneralFailure && (flags & FailAllowedBit)) answer = CriticalFail;
    // The unprompted retry of a general failure that may not be failed, bounded.
    if (code == GeneralFailure && answer == CriticalRetry && !GeneralFailureRetryGranted()) answer = CriticalFail;
    if (code != GeneralFailure) GeneralFailureRetries = 0;
    HookActive = 0;
    frame.AX = MakeWord(flags, answer);
}

void InstallCriticalErrorHook() {
    VideoSegment();
    SavedCriticalErrorVector = GetIntVec(CriticalErrorInterrupt);
    CriticalErrorRoutine = CriticalErrorHook;
    SetIntVec(CriticalErrorInterrupt, CriticalErrorEntry());
    SavedExitStep = ExitStep;
    ExitStep = RestoreCriticalErrorVector;
    SwitchCriticalErrorHook(true);
}

void SwitchCriticalErrorHook(bool on) {
    if (HookActive == 1) return;
    FarPtr now = GetIntVec(CriticalErrorInterrupt);
    if (on) {
        if (!SameFarPtr(now, CriticalErrorEntry())) {
            SetIntVec(CriticalErrorInterrupt, CriticalErrorEntry());
            ExitStep = RestoreCriticalErrorVector;
        }
    } else if (!SameFarPtr(now, SavedCriticalErrorVector)) {
        SetIntVec(CriticalErrorInterrupt, SavedCriticalErrorVector);
        ExitStep = SavedExitStep;
    }
}

void RestoreCriticalErrorVector() {
    ExitStep = SavedExitStep;
    SetIntVec(CriticalErrorInterrupt, SavedCriticalErrorVector);
}
