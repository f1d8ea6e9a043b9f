// The end of the program: the chain of exit steps, then the backend's process end.
#include "platform/dosservices.h"

ExitStepRoutine ExitStep = 0;

void RunExitSteps() {
    // Each step may register the step it replaced; run until none is left.
    while (ExitStep != 0) {
        ExitStepRoutine step = ExitStep;
        ExitStep = 0;
        step();
    }
}

void EndProgram(uint8_t exitCode) {
    RunExitSteps();
    TerminateProcess(exitCode);
}
