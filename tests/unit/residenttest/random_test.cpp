// The pseudo-random generator: every value of 0 to n - 1 and nothing else, about equally
// often; the same seed (or the same time of day) gives the same numbers, another one others.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/host/hostseam.h"
#include "residenttest/random.h"

namespace {

TEST(Random, ValuesFromZeroToBelowN) {
    RandomSeed(1);
    for (uint16_t n : {2, 6, 8, 13, 20, 1500, 15000, 65535}) {
        std::vector<int> counts(n, 0);
        const int draws = n <= 20 ? 60000 : 20 * n;
        for (int i = 0; i < draws; ++i) {
            uint16_t v = Random(n);
            ASSERT_LT(v, n);
            ++counts[v];
        }
        // Uniform: with at least 20 draws per value, each count stays within wide bounds.
        double expected = static_cast<double>(draws) / n;
        int low = draws, high = 0;
        for (int c : counts) {
            low = std::min(low, c);
            high = std::max(high, c);
        }
        EXPECT_GT(low, 0) << n;
        if (n <= 20) {
            EXPECT_GT(low, expected * 0.95) << n;
            EXPECT_LT(high, expected * 1.05) << n;
        }
    }
    EXPECT_EQ(Random(1), 0);
    EXPECT_EQ(Random(0), 0);
}

TEST(Random, SameSeedSameNumbers) {
    auto draw = [](uint32_t seed) {
        RandomSeed(seed);
        std::vector<uint16_t> v;
        for (int i = 0; i < 16; ++i) v.push_back(Random(15000));
        return v;
    };
    EXPECT_EQ(draw(42), draw(42));
    EXPECT_NE(draw(42), draw(43));
    EXPECT_NE(draw(0), draw(1));

    HostReset();
    auto drawAt = [](uint8_t hundredths) {
        HostSetTimeOfDay(10, 20, 30, hundredths);
        RandomizeFromTime();
        std::vector<uint16_t> v;
        for (int i = 0; i < 16; ++i) v.push_back(Random(15000));
        return v;
    };
    EXPECT_EQ(drawAt(5), drawAt(5));
    EXPECT_NE(drawAt(5), drawAt(6));
    HostReset();
}

}  // namespace
