// The pseudo-random generator of the resident-virus tests. Marsaglia's 32-bit xorshift
// (shifts 13, 17, 5): period 2^32 - 1 over every non-zero state, 32-bit operations only.
// Random(n) takes the high 16 bits of a step and rejects the values above the largest
// multiple of n, so that each of the n results is exactly equally likely.
#include "residenttest/random.h"

#include "platform/dosservices.h"

// Taken in place of a zero seed, which xorshift would keep for ever.
static const uint32_t ZeroSeedReplacement = 0x2545F491u;
static const uint32_t SixteenBitValues = 0x10000u;

static uint32_t RandomState = ZeroSeedReplacement;

// One step of the generator.
static uint32_t NextState() {
    uint32_t x = RandomState;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    RandomState = x;
    return x;
}

void RandomSeed(uint32_t seed) {
    RandomState = seed != 0 ? seed : ZeroSeedReplacement;
    // A few steps so that seeds close to each other (times a hundredth apart) part at once.
    for (uint8_t i = 0; i < 8; ++i) NextState();
}

void RandomizeFromTime() {
    uint8_t hour, minute, second, hundredths;
    DosGetTime(hour, minute, second, hundredths);
    // Hundredths of a second since midnight: below 8,640,000, different for every moment.
    uint32_t seed = ((static_cast<uint32_t>(hour) * 60u + minute) * 60u + second) * 100u + hundredths;
    RandomSeed(seed);
}

uint16_t Random(uint16_t n) {
    if (n <= 1) return 0;
    // The values 0 .. limit - 1 split into equal runs of n; a value at or above limit is
    // drawn again.
    uint32_t limit = SixteenBitValues - SixteenBitValues % n;
    for (;;) {
        uint32_t value = NextState() >> 16;
        if (value < limit) return static_cast<uint16_t>(value % n);
    }
}
