#include <gtest/gtest.h>

#include <vector>

#include "engine/info.h"

using velmora::utils::Info;
using velmora::utils::Params;
using velmora::utils::reseed_permutation;

TEST(ReseedPermutation, KnownSeeds) {
    struct Case {
        std::uint32_t seed;
        std::vector<int> head;
    };
    const std::vector<Case> cases = {
        {0, {75, 229, 58, 181, 81, 61, 241, 162, 13, 77, 238, 186}},
        {1, {227, 104, 23, 127}},
        {42, {9, 187, 211, 40}},
        {static_cast<std::uint32_t>(-1), {126, 138, 91, 80}},
    };
    for (const auto& c : cases) {
        std::uint8_t perm[256];
        reseed_permutation(perm, c.seed);
        for (std::size_t i = 0; i < c.head.size(); ++i) {
            EXPECT_EQ(perm[i], c.head[i]) << "seed " << c.seed << " index " << i;
        }
        std::vector<int> seen(256, 0);
        for (int v : perm) ++seen[v];
        for (int i = 0; i < 256; ++i) EXPECT_EQ(seen[i], 1) << "seed " << c.seed;
    }
}

TEST(ReseedPermutation, SeedZeroTailAndIndependenceFromPreviousContents) {
    std::uint8_t perm[256];
    reseed_permutation(perm, 42);
    reseed_permutation(perm, 0);
    EXPECT_EQ(perm[252], 138);
    EXPECT_EQ(perm[253], 26);
    EXPECT_EQ(perm[254], 243);
    EXPECT_EQ(perm[255], 244);
}
