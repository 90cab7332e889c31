#include <gtest/gtest.h>

#include <cstdint>

#include "runtime/datatypes/typeset.h"

using namespace kov;

// The compiled calls test an argument's type against low_mask: it must hold exactly the ids
// below 64 that contains answers for, whatever bytes the set has.
TEST(Typeset, LowMaskHoldsWhatContainsAnswers) {
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    for (int round = 0; round < 200; ++round) {
        Cell ts{T_typeset, 0, 0, 0};
        for (int k = 0; k < round % 40; ++k) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            typeset::add(ts, static_cast<uint32_t>(seed >> 33) % 96);
        }
        uint64_t mask = typeset::low_mask(ts);
        for (uint32_t t = 0; t < 64; ++t) EXPECT_EQ((mask >> t) & 1, typeset::contains(ts, t) ? 1u : 0u) << "type " << t;
    }
}
