// Mouse set-up: finds an installed mouse driver, resets it and gives it a position, ranges and
// a speed threshold. Nothing else in the system uses the mouse.
#ifndef KKORVU_PLATFORM_MOUSE_H
#define KKORVU_PLATFORM_MOUSE_H

#include <stdint.h>

extern uint8_t MousePresent;

void MouseProbe();  // start-up step 2
void MouseSetup();  // start-up step 4
bool MouseReset(uint16_t& buttons);

#endif
