// The program's one pseudo-random generator: uniform whole numbers from 0 to n - 1, seeded
// from the time of day by the generic virus test before its first bait.
#ifndef KKORVU_RESIDENTTEST_RANDOM_H
#define KKORVU_RESIDENTTEST_RANDOM_H

#include <stdint.h>

// Seeds the generator from the time of day (DOS function 2Ch: hour, minute, second and
// hundredths). Called once per generic test.
void RandomizeFromTime();
// Seeds the generator with a given value (0 is taken as a fixed non-zero seed).
void RandomSeed(uint32_t seed);
// A whole number from 0 to n - 1, every value equally likely; 0 for n of 0 or 1.
uint16_t Random(uint16_t n);

#endif
