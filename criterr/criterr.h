// Critical errors: the interrupt 24h hook that answers every critical error DOS meets during
// the run (installed at start-up, its vector put back by the exit step at every end), and the
// routine it consults, which shows the error in the bottom screen row with a retry prompt.
#ifndef KKORVU_CRITERR_CRITERR_H
#define KKORVU_CRITERR_CRITERR_H

#include <stdint.h>

#include "platform/dosservices.h"
#include "platform/interrupts.h"
#include "platform/shortstring.h"

// --- the hook ---

// The interrupt number of DOS's critical-error call.
const uint8_t CriticalErrorInterrupt = 0x24;

// The routine the hook consults with (code, drive): verdict 0 means retry, any other value
// fail. Both arguments are unsigned 8-bit values (drive 0 = A:, NoDrive = none).
typedef uint16_t (*CriticalErrorHandlerRoutine)(uint8_t code, uint8_t drive);
extern CriticalErrorHandlerRoutine CriticalErrorHandler;  // CriticalErrorPrompt
// 1 while CriticalErrorHook runs, else 0.
extern uint8_t HookActive;
// The interrupt 24h vector found when the hook was installed.
extern FarPtr SavedCriticalErrorVector;
// The exit step registered when the hook was installed.
extern ExitStepRoutine SavedExitStep;

// Start-up step: puts CriticalErrorHook on interrupt 24h and registers
// RestoreCriticalErrorVector as the exit step (also sets ScreenSegment for the prompt).
void InstallCriticalErrorHook();
// Puts the hook on interrupt 24h (true) or the saved vector back (false); does nothing while
// the hook runs.
void SwitchCriticalErrorHook(bool on);
// Exit step: registers SavedExitStep again and puts the saved interrupt 24h vector back.
void RestoreCriticalErrorVector();
// The interrupt 24h routine, on DOS's register frame: consults CriticalErrorHandler and
// leaves DOS's answer in AL (0 ignore, 1 retry, 3 fail); AH and every other register are
// left as they came.
void CriticalErrorHook(Registers& frame);

// The answers in AL.
const uint8_t CriticalIgnore = 0;
const uint8_t CriticalRetry = 1;
const uint8_t CriticalFail = 3;

// DOS's error codes the hook and the prompt treat on their own.
const uint8_t PrinterOutOfPaper = 9;
const uint8_t GeneralFailure = 12;
const uint8_t BlockDeviceFault = 13;      // handed on for a non-disk error of a block device
const uint8_t CharacterDeviceFault = 14;  // handed on for a non-disk error of a character device
const uint8_t QuietIgnoreCode = 32;
const uint8_t NoDrive = 0xFF;

// A general failure that DOS does not let the hook fail is retried without a prompt; after
// this many retries in a row within one DOS call of the main flow, the next one is answered
// fail, so that a fault that persists cannot hold the run for ever (DOS then ends the
// program itself, through the terminate address that the DOS build takes over).
const uint8_t GeneralFailureRetryLimit = 3;
// Retries given to general failures in a row, and the call of the main flow they belong to
// (MainFlowCallsFinished at the time).
extern uint8_t GeneralFailureRetries;
extern uint16_t GeneralFailureCall;

// The answer fail, once given, holds for what is left of a step: set to StickyFailArmed by a
// repair at its start (and to 0 at its end), it becomes StickyFailOn when the prompt answers
// fail (a key other than Y and J); from then on every critical error is failed at once,
// without the prompt, until the repair sets it back. So a write the user failed is rolled back
// without a question for each step of the rollback.
const uint8_t StickyFailArmed = 1;
const uint8_t StickyFailOn = 2;
extern uint8_t StickyFail;

// --- the prompt ---

// Verdicts of CriticalErrorPrompt.
const uint16_t VerdictRetry = 0;
const uint16_t VerdictFailAfterKey = 1;
const uint16_t VerdictFailAtOnce = 3;
// Where and how the prompt shows.
const uint8_t MessageAttribute = 0x70;
const uint8_t PromptAttribute = 0x74;
const uint8_t PromptColumn = 59;
extern const char RetryPrompt[];  // "Retry (Y/N/Q)?"
// The exit code of the end after "Q".
const uint8_t QuitExitCode = 1;

// The message for (code, drive): "Error: " + the error text of the code + "!".
ShortString<81> CriticalErrorMessage(uint8_t code, uint8_t drive);
// Codes 12 and 32 are answered at once (0 and 3); any other code is shown with the retry
// prompt in the bottom screen row, two tones sound, one key is read and the row and the
// cursor are put back: 0 for "Y" or "J", else 1; "Q" ends the program with exit code 1, at
// once, or, while breaks are held (a repair, a wipe, a bait), when they are released: the
// answer is then fail, and the step is rolled back or finished first.
uint16_t CriticalErrorPrompt(uint8_t code, uint8_t drive);

#endif
