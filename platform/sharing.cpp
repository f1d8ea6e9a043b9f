// File sharing settings: DOS's retries on sharing conflicts, and the process-wide open mode
// with which every existing file is opened.
#include "platform/sharing.h"

#include "platform/dosservices.h"

// The open mode DOS programs start with (read and write, inherited) and the one of the run
// (read only, compatibility sharing, handle private to this process).
static const uint8_t StartOpenMode = 0x02;
static const uint8_t RunOpenMode = 0x80;
static const uint16_t SharingRetries = 5;
static const uint16_t SharingRetryDelay = 10;

uint8_t DefaultOpenMode = StartOpenMode;

bool SetSharingRetry(uint16_t retries, uint16_t delay) { return DosSetSharingRetry(retries, delay); }

void FileSharingSettings() {
    SetSharingRetry(SharingRetries, SharingRetryDelay);
    if (DefaultOpenMode == StartOpenMode) DefaultOpenMode = RunOpenMode;
}
