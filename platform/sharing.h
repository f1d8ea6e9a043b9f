// File sharing settings and the process-wide open mode for existing files.
#ifndef KKORVU_PLATFORM_SHARING_H
#define KKORVU_PLATFORM_SHARING_H

#include <stdint.h>

// Open-mode byte for every open of an existing file: 2 at start, 80h after the start-up
// (read access, compatibility sharing, handle not inherited).
extern uint8_t DefaultOpenMode;

void FileSharingSettings();  // start-up step 6
bool SetSharingRetry(uint16_t retries, uint16_t delay);

#endif
