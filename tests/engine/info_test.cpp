/*
 * Checks that reseed_permutation gives fixed leading values for a few seeds and, for each of them,
 * a true permutation of 0 to 255. The result depends only on the seed, not on what the array held
 * before. Also checks that a freshly built Info starts from the default table in both its params
 * and effective blocks, with zeroed geometry and transform fields, empty buffers and no error
 * text. A fresh Info's permutation must equal the one that seed 0 produces.
 */
#include "engine/info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <iterator>
#include <vector>

using velmora::utils::Info;
using velmora::utils::Params;
using velmora::utils::reseed_permutation;

// Each case checks only the leading values listed for its seed; the count below checks the full
// array.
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
        // Counting each byte value and requiring exactly one of each proves that the 256 entries
        // are a permutation of 0 to 255.
        std::vector<int> seen(256, 0);
        for (int v : perm) ++seen[v];
        for (int i = 0; i < 256; ++i) EXPECT_EQ(seen[i], 1) << "seed " << c.seed;
    }
}

// Seeding with 42 first and then with 0 must still give seed 0's tail, so none of the earlier
// contents carry over.
TEST(ReseedPermutation, SeedZeroTailAndIndependenceFromPreviousContents) {
    std::uint8_t perm[256];
    reseed_permutation(perm, 42);
    reseed_permutation(perm, 0);
    EXPECT_EQ(perm[252], 138);
    EXPECT_EQ(perm[253], 26);
    EXPECT_EQ(perm[254], 243);
    EXPECT_EQ(perm[255], 244);
}

TEST(Info, FreshStateHoldsTheDefaults) {
    const Info info;
    // Both blocks at the table's defaults, field by field.
    for (const Params* block : {&info.params, &info.effective}) {
        EXPECT_EQ(block->affect, 1);
        EXPECT_EQ(block->trigger, 7);
        EXPECT_EQ(block->sortby, 8);
        EXPECT_EQ(block->output, 1);
        EXPECT_EQ(block->stretch_priority, 2);
        EXPECT_EQ(block->rotation, 0.0f);
        EXPECT_EQ(block->threshold, 0.0f);
        EXPECT_EQ(block->threshold_out, 0.5f);
        EXPECT_EQ(block->feather_start, 0.0f);
        EXPECT_EQ(block->feather_end, 0.0f);
        EXPECT_EQ(block->resolution, 1.0f);
        EXPECT_EQ(block->growth, 1.0f);
        EXPECT_EQ(block->offset, 0.0f);
        EXPECT_EQ(block->offset_random, 0.0f);
        EXPECT_EQ(block->cycle, 0.0f);
        EXPECT_EQ(block->pop, 0.0f);
        EXPECT_EQ(block->pop_where, 1);
        EXPECT_EQ(block->block_height, 0.0f);
        EXPECT_EQ(block->block_width, 1.0f);
        EXPECT_EQ(block->stretch_factor, 2.0f);
        EXPECT_EQ(block->noise_scale, 0.1f);
        EXPECT_EQ(block->noise, 0.0f);
        EXPECT_EQ(block->noise_octaves, 4);
        EXPECT_EQ(block->noise_seed, 0);
        EXPECT_EQ(block->random_seed, 0);
        EXPECT_EQ(block->blur, 0);
        EXPECT_FALSE(block->invert);
        EXPECT_TRUE(block->fill);
        EXPECT_FALSE(block->preserve_alpha);
        EXPECT_TRUE(block->affect_background);
        EXPECT_FALSE(block->mirror);
        EXPECT_FALSE(block->stretch);
    }
    EXPECT_EQ(info.block_rows, 1);
    for (std::int32_t v : {info.width, info.height, info.line_length, info.line_count,
                           info.working_size, info.last_index, info.max_span, info.src_width,
                           info.src_height, info.dst_width, info.dst_height, info.dst_center_x,
                           info.dst_center_y, info.src_center_x, info.src_center_y}) {
        EXPECT_EQ(v, 0);
    }
    // bit_cast requires +0.0 exactly; a plain float comparison would also accept -0.0.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(info.transform_angle), 0u);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(info.transform_scale), 0u);
    EXPECT_TRUE(info.image.empty());
    EXPECT_TRUE(info.working_buffer.empty());
    EXPECT_TRUE(info.error_text.empty());

    std::uint8_t seed_zero[256];
    reseed_permutation(seed_zero, 0);
    // A fresh Info must already hold the permutation for seed 0, without any call to
    // reseed_permutation.
    EXPECT_TRUE(std::equal(std::begin(seed_zero), std::end(seed_zero), info.permutation));
}
