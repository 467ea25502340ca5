/*
 * Tests the setup stage around the working grid: apply_settings copies the read block `params`
 * into `effective` and derives values from it, compute_layout turns those into grid sizes, span
 * and block limits, pass flags and the noise table, prepare builds the working grid from the
 * image, and takeout_pixels writes it back. The cases always call apply_settings before
 * compute_layout, and takeout_pixels only after a successful prepare. A failed layout leaves an
 * empty error text, while a refused image or a failed worker or allocation sets one. The
 * thread-start hook and worker count are process-wide state that HookGuard resets after each test
 * that changes them.
 */
#include "engine/prepare.h"

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/info.h"
#include "engine/threads.h"
#include "tests/support/bits.h"
#include "tests/support/records.h"
#include "tests/support/sanitizers.h"

namespace {

using velmora::utils::Grid;
using velmora::utils::Info;
using velmora::utils::Params;
using velmora::utils::PixelRecord;
using velmora::utils::TransformPass;

// Non-finite settings go through the same paths as ordinary ones: each case checks that the
// derivation either yields a defined value or fails without storing a grid.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

using velmora::testing::Argb;
using velmora::testing::bits;
using velmora::testing::same_records;

// Every pixel distinct: red and green carry x and y, blue the index, alpha a fraction.
void fill_image(Info& info, int width, int height) {
    // Gives every record a unique content, so a record that a copy, move or resample puts in the
    // wrong place shows up as a mismatch in same_records. On a 30-wide image, pixel (2, 1) gets
    // index 1 × 30 + 2 = 32.
    velmora::testing::fill_image(info, width, height, [width](int x, int y) -> Argb {
        return {0.5f + x * 0.001f, static_cast<float>(x), static_cast<float>(y),
                static_cast<float>(y * width + x)};
    });
}

// Counts the worker threads the engine starts while a test runs.
std::atomic<int> started_threads{0};
// The hook may be called from several worker threads at once, so the counter is atomic. The
// argument is the block number the hook is called for.
void count_start(unsigned) { ++started_threads; }

// Scoped setup of the process-wide hook. The destructor clears the hook and sets the worker count
// back to 0 even when an ASSERT returns early, so a later test never sees this test's hook or
// thread count.
struct HookGuard {
    explicit HookGuard(velmora::utils::ThreadStartHook hook) {
        velmora::utils::set_thread_start_hook(hook);
    }
    ~HookGuard() {
        velmora::utils::set_thread_start_hook(nullptr);
        velmora::utils::set_worker_count(0);
    }
};

// Each case sets one parameter, derives on the given image size and reads one field of
// `effective`. Results are compared as bit patterns, so a one-ulp rounding difference fails.
TEST(ApplySettings, EffectiveValues) {
    struct Case {
        const char* name;
        int width, height;
        std::function<void(Params&)> set;
        // A pointer to member lets one table check different fields of `effective` through
        // `info.effective.*c.field`.
        float Params::*field;
        std::uint32_t expected;  // pinned bit for bit
    };
    // Builds a setter that writes only the resolution, so the size-dependent resolution cases
    // differ just in r and the image size.
    const auto res = [](float r) { return [r](Params& p) { p.resolution = r; }; };
    const std::vector<Case> cases = {
        // Resolution 1 is exactly 1 for every size, so a plain render never resamples.
        {"resolution 1, 1x1", 1, 1, res(1.0f), &Params::resolution, 0x3F800000},
        {"resolution 1, 3x3", 3, 3, res(1.0f), &Params::resolution, 0x3F800000},
        {"resolution 1, 7x9", 7, 9, res(1.0f), &Params::resolution, 0x3F800000},
        {"resolution 1, 30x20", 30, 20, res(1.0f), &Params::resolution, 0x3F800000},
        {"resolution 1, 333x777", 333, 777, res(1.0f), &Params::resolution, 0x3F800000},
        {"resolution 1, 4093x100003", 4093, 100003, res(1.0f), &Params::resolution, 0x3F800000},
        // k = 2.5: 2.3125.
        {"resolution 0.5, 5x4", 5, 4, res(0.5f), &Params::resolution, bits(2.3125f)},
        // Resolution 0 gives k = 10 / 3 = 3.3333333 (0x40555555, a division, not 10 * (1 / 3)).
        {"resolution 0, 3x3", 3, 3, res(0.0f), &Params::resolution, 0x40555555},
        {"resolution 0.5, 200x160", 200, 160, res(0.5f), &Params::resolution, bits(0.1796875f)},
        // The default 0.1 gives 0.099999994, the float just below 0.1.
        {"noise_scale 0.1", 30, 20, [](Params&) {}, &Params::noise_scale, 0x3DCCCCCC},
        {"noise_scale 0.01", 30, 20, [](Params& p) { p.noise_scale = 0.01f; }, &Params::noise_scale,
         bits(1.0f)},
        {"noise_scale 0", 30, 20, [](Params& p) { p.noise_scale = 0.0f; }, &Params::noise_scale,
         bits(1.0f)},
        {"noise_scale 1", 30, 20, [](Params& p) { p.noise_scale = 1.0f; }, &Params::noise_scale,
         bits(0.001f)},
        {"cycle 0", 30, 20, [](Params&) {}, &Params::cycle, bits(0.0f)},
        {"cycle 0.25", 30, 20, [](Params& p) { p.cycle = 0.25f; }, &Params::cycle, bits(0.75f)},
        {"cycle -1", 30, 20, [](Params& p) { p.cycle = -1.0f; }, &Params::cycle, bits(2.0f)},
        {"cycle NaN", 30, 20, [](Params& p) { p.cycle = kNaN; }, &Params::cycle, bits(0.0f)},
        {"block_width 0.5", 30, 20, [](Params& p) { p.block_width = 0.5f; }, &Params::block_width,
         bits(0.25f)},
        {"block_height 1.5", 30, 20, [](Params& p) { p.block_height = 1.5f; },
         &Params::block_height, bits(2.25f)},
        {"threshold unchanged", 30, 20, [](Params& p) { p.threshold = 0.3f; }, &Params::threshold,
         bits(0.3f)},
    };
    // A fresh Info per case, so no value derived in an earlier case can leak into the next.
    for (const Case& c : cases) {
        Info info;
        c.set(info.params);
        info.width = c.width;
        info.height = c.height;
        // Every case here is expected to derive successfully, even the NaN cycle, which comes out
        // as 0. The two block cases pin the squares of their inputs: 0.5 gives 0.25 and 1.5 gives
        // 2.25.
        EXPECT_TRUE(velmora::utils::apply_settings(info));
        EXPECT_EQ(bits(info.effective.*c.field), c.expected) << c.name;
    }
}

// `effective` is preset with values that differ from `params` before the call. The test then
// checks that every copied field takes the read block's value: trigger 99 becomes 3, and fill
// false becomes the default true. It also checks that the read block itself keeps its defaults.
TEST(ApplySettings, StartsFromAFullCopyOfTheReadBlock) {
    Info info;
    info.width = 30;
    info.height = 20;
    info.params.trigger = 3;
    info.params.rotation = 12.5f;
    info.params.noise_seed = -9;
    info.params.mirror = true;
    info.effective.trigger = 99;  // left from an earlier derivation: must not survive
    info.effective.fill = false;
    ASSERT_TRUE(velmora::utils::apply_settings(info));
    EXPECT_EQ(info.effective.trigger, 3);
    EXPECT_EQ(info.effective.rotation, 12.5f);
    EXPECT_EQ(info.effective.noise_seed, -9);
    EXPECT_TRUE(info.effective.mirror);
    EXPECT_TRUE(info.effective.fill);
    EXPECT_EQ(info.params.cycle, 0.0f);  // the read block is never written
    EXPECT_EQ(info.params.noise_scale, 0.1f);
}

// Expected layout for one image size and setting: the grid's line length and count, the scan
// limit, the span limit, the block height in lines, and whether the grid differs from the image.
struct LayoutCase {
    const char* name;
    int width, height;
    std::function<void(Params&)> set;
    int line_length, line_count, scan_limit, max_span, block_rows;
    bool transformed;
};

// Worked checks in the table below. Clearing fill lowers the scan limit by one (30 to 29). A turn
// of 90 swaps 640x480 to 480 lines of 640. The 30-degree turn of 200x100 agrees with the turned
// bounding box: 200·cos30° + 100·sin30° ≈ 223.2 and 200·sin30° + 100·cos30° ≈ 186.6, giving 223
// and 186. Block width 0.5 (0.25 effective) on a 100-wide grid gives a span limit of 25.
TEST(ComputeLayout, Layouts) {
    const std::vector<LayoutCase> cases = {
        {"30x20 defaults", 30, 20, [](Params&) {}, 30, 20, 30, 30, 1, false},
        {"fill clear", 30, 20, [](Params& p) { p.fill = false; }, 30, 20, 29, 30, 1, false},
        {"5x4 resolution 0.5", 5, 4, [](Params& p) { p.resolution = 0.5f; }, 11, 9, 11, 11, 1,
         true},
        {"3x3 resolution 0", 3, 3, [](Params& p) { p.resolution = 0.0f; }, 10, 10, 10, 10, 1, true},
        {"7x9 resolution 0", 7, 9, [](Params& p) { p.resolution = 0.0f; }, 10, 12, 10, 10, 1, true},
        {"200x100 turned 30", 200, 100, [](Params& p) { p.rotation = 30.0f; }, 223, 186, 223, 223,
         1, true},
        {"200x100 turned 30 at resolution 0.5", 200, 100,
         [](Params& p) {
             p.rotation = 30.0f;
             p.resolution = 0.5f;
         },
         47, 39, 47, 47, 1, true},
        {"640x480 turned 90", 640, 480, [](Params& p) { p.rotation = 90.0f; }, 480, 640, 480, 480,
         1, true},
        {"200x160 resolution 0.5 block_height 0.5", 200, 160,
         [](Params& p) {
             p.resolution = 0.5f;
             p.block_height = 0.5f;
         },
         35, 28, 35, 35, 7, true},
        // block_rows is bounded by line_length, not line_count.
        {"100x400 block_width 0.5 block_height 1.5", 100, 400,
         [](Params& p) {
             p.block_width = 0.5f;
             p.block_height = 1.5f;
         },
         100, 400, 100, 25, 100, false},
        {"rotation NaN copies", 30, 20, [](Params& p) { p.rotation = kNaN; }, 30, 20, 30, 30, 1,
         false},
        {"rotation -0 copies", 30, 20, [](Params& p) { p.rotation = -0.0f; }, 30, 20, 30, 30, 1,
         false},
        {"rotation 360 still turns", 30, 20, [](Params& p) { p.rotation = 360.0f; }, 30, 20, 30, 30,
         1, true},
        // A block taller than an int32 holds every line it can; one that is not a number
        // holds single lines: the line pass needs at least one line per block.
        {"block_height 1e30", 30, 20, [](Params& p) { p.block_height = 1e30f; }, 30, 20, 30, 30, 30,
         false},
        {"block_height NaN", 30, 20, [](Params& p) { p.block_height = kNaN; }, 30, 20, 30, 30, 1,
         false},
        // A span limit beyond int32 takes the defined conversion result.
        {"block_width 1e30", 30, 20, [](Params& p) { p.block_width = 1e30f; }, 30, 20, 30,
         std::numeric_limits<std::int32_t>::min(), 1, false},
        // Sides above 2^24 have no exact float, yet an untransformed grid's lines are its
        // rows. The span limit still comes from the float side: 16,777,217 rounds to
        // 16,777,216 and 16,777,219 to 16,777,220.
        {"16777217x3 untransformed", 16777217, 3, [](Params&) {}, 16777217, 3, 16777217, 16777216,
         1, false},
        {"16777219x3 untransformed", 16777219, 3, [](Params&) {}, 16777219, 3, 16777219, 16777220,
         1, false},
        {"16777219x3 fill clear", 16777219, 3, [](Params& p) { p.fill = false; }, 16777219, 3,
         16777218, 16777220, 1, false},
        {"2x16777217 untransformed", 2, 16777217, [](Params&) {}, 2, 16777217, 2, 2, 1, false},
        // The largest grid: its float side is 2^31, so no span limit fits an int32.
        {"2147483647x1 untransformed", 2147483647, 1, [](Params&) {}, 2147483647, 1, 2147483647,
         std::numeric_limits<std::int32_t>::min(), 1, false},
        // A rescaled grid keeps the float product: k = 5 gives resolution 4.5 exactly, and
        // 16,777,217 x 4.5 is taken from 16,777,216 x 4.5 = 75,497,472, not 75,497,476.
        {"16777217x2 resolution 0.5", 16777217, 2, [](Params& p) { p.resolution = 0.5f; }, 75497472,
         9, 75497472, 75497472, 1, true},
    };
    // Besides the table's values, every successful layout must keep working_size equal to
    // line_length × line_count with last_index one below it, and leave error_text empty.
    for (const LayoutCase& c : cases) {
        Info info;
        c.set(info.params);
        info.width = c.width;
        info.height = c.height;
        ASSERT_TRUE(velmora::utils::apply_settings(info));
        ASSERT_TRUE(velmora::utils::compute_layout(info)) << c.name;
        EXPECT_EQ(info.line_length, c.line_length) << c.name;
        EXPECT_EQ(info.line_count, c.line_count) << c.name;
        EXPECT_EQ(info.working_size, c.line_length * c.line_count) << c.name;
        EXPECT_EQ(info.last_index, c.line_length * c.line_count - 1) << c.name;
        EXPECT_EQ(info.scan_limit, c.scan_limit) << c.name;
        EXPECT_EQ(info.max_span, c.max_span) << c.name;
        EXPECT_EQ(info.block_rows, c.block_rows) << c.name;
        EXPECT_EQ(velmora::utils::is_transformed(info), c.transformed) << c.name;
        EXPECT_TRUE(info.error_text.empty()) << c.name;
    }
}

// A layout with no valid grid must return false, store zero sizes and one block row, and set no
// text. The empty text is what lets a caller tell "nothing to do" apart from a real failure, which
// does set a text (see the wrong-size and worker tests).
TEST(ComputeLayout, NoValidGridFailsWithNothingStoredAndAnEmptyText) {
    struct Case {
        const char* name;
        int width, height;
        std::function<void(Params&)> set;
    };
    const std::vector<Case> cases = {
        // Effective resolution about -0.0125.
        {"100x100 resolution -0.5", 100, 100, [](Params& p) { p.resolution = -0.5f; }},
        {"resolution NaN", 100, 100, [](Params& p) { p.resolution = kNaN; }},
        {"resolution 1e30", 100, 100, [](Params& p) { p.resolution = 1e30f; }},
        {"resolution infinite", 100, 100, [](Params& p) { p.resolution = kInf; }},
        {"resolution 2000 (a side of 2^31 or more)", 100, 100,
         [](Params& p) { p.resolution = 2000.0f; }},
        {"rotation infinite", 100, 100, [](Params& p) { p.rotation = kInf; }},
        {"rotation 1e40 (infinite as a float)", 100, 100,
         [](Params& p) { p.rotation = static_cast<float>(1e40); }},
        {"50000x50000: more than 2^31 - 1 records", 50000, 50000, [](Params&) {}},
        {"2147483647x2: more than 2^31 - 1 records", 2147483647, 2, [](Params&) {}},
        {"width 0", 0, 100, [](Params&) {}},
        // k = -10 leaves the resolution at exactly 1: the grid would be the image itself.
        {"width -1, untransformed", -1, 100, [](Params&) {}},
    };
    // Examples of the failures: 50000 × 50000 = 2.5e9 records and 2147483647 × 2 both exceed 2^31
    // − 1.
    for (const Case& c : cases) {
        Info info;
        c.set(info.params);
        info.width = c.width;
        info.height = c.height;
        ASSERT_TRUE(velmora::utils::apply_settings(info));
        EXPECT_FALSE(velmora::utils::compute_layout(info)) << c.name;
        EXPECT_TRUE(info.error_text.empty()) << c.name;
        EXPECT_EQ(info.line_length, 0) << c.name;
        EXPECT_EQ(info.line_count, 0) << c.name;
        EXPECT_EQ(info.working_size, 0) << c.name;
        EXPECT_EQ(info.block_rows, 1) << c.name;
    }

    // prepare stops there: the working grid is never built.
    Info info;
    // The same out-of-range resolution through prepare must fail the same way: it returns false,
    // sets no text and builds no working grid.
    info.params.resolution = -0.5f;
    fill_image(info, 100, 100);
    EXPECT_FALSE(velmora::utils::prepare(info, 100, 100));
    EXPECT_TRUE(info.error_text.empty());
    EXPECT_TRUE(info.working_buffer.empty());
}

// Checks which optional passes the layout turns on. Stretch, either feather or preserve_alpha also
// require the copy pass. A stretch factor of 0 disables stretching, but NaN does not. Pop with
// pop_where 1 writes no positions, while output 7 writes positions without pop. A negative blur or
// pop enables nothing.
TEST(ComputeLayout, PassFlags) {
    struct Case {
        const char* name;
        std::function<void(Params&)> set;
        bool copy, blur, pop, position, feather_start, feather_end, stretch;
    };
    const std::vector<Case> cases = {
        {"defaults", [](Params&) {}, false, false, false, false, false, false, false},
        {"output 7, pop 0", [](Params& p) { p.output = 7; }, false, false, false, true, false,
         false, false},
        {"pop 0.5, pop_where 1", [](Params& p) { p.pop = 0.5f; }, false, false, true, false, false,
         false, false},
        {"pop 0.5, pop_where 2",
         [](Params& p) {
             p.pop = 0.5f;
             p.pop_where = 2;
         },
         false, false, true, true, false, false, false},
        // A pop_where outside the list boosts evenly, but positions are still written.
        {"pop 0.5, pop_where 0",
         [](Params& p) {
             p.pop = 0.5f;
             p.pop_where = 0;
         },
         false, false, true, true, false, false, false},
        {"pop NaN, pop_where 3",
         [](Params& p) {
             p.pop = kNaN;
             p.pop_where = 3;
         },
         false, false, true, true, false, false, false},
        {"pop -1, pop_where 2",
         [](Params& p) {
             p.pop = -1.0f;
             p.pop_where = 2;
         },
         false, false, false, false, false, false, false},
        {"preserve_alpha alone", [](Params& p) { p.preserve_alpha = true; }, true, false, false,
         false, false, false, false},
        {"stretch with stretch_factor 0",
         [](Params& p) {
             p.stretch = true;
             p.stretch_factor = 0.0f;
         },
         false, false, false, false, false, false, false},
        {"stretch with default factor", [](Params& p) { p.stretch = true; }, true, false, false,
         false, false, false, true},
        {"stretch with stretch_factor NaN",
         [](Params& p) {
             p.stretch = true;
             p.stretch_factor = kNaN;
         },
         true, false, false, false, false, false, true},
        {"stretch_factor alone", [](Params& p) { p.stretch_factor = 5.0f; }, false, false, false,
         false, false, false, false},
        {"feather_start 0.2", [](Params& p) { p.feather_start = 0.2f; }, true, false, false, false,
         true, false, false},
        {"feather_end 0.2", [](Params& p) { p.feather_end = 0.2f; }, true, false, false, false,
         false, true, false},
        {"feathers NaN fail the strict test",
         [](Params& p) {
             p.feather_start = kNaN;
             p.feather_end = kNaN;
         },
         false, false, false, false, false, false, false},
        {"blur 1", [](Params& p) { p.blur = 1; }, false, true, false, false, false, false, false},
        {"blur -3", [](Params& p) { p.blur = -3; }, false, false, false, false, false, false,
         false},
    };
    for (const Case& c : cases) {
        Info info;
        c.set(info.params);
        info.width = 30;
        info.height = 20;
        ASSERT_TRUE(velmora::utils::apply_settings(info));
        ASSERT_TRUE(velmora::utils::compute_layout(info));
        EXPECT_EQ(info.needs_copy, c.copy) << c.name;
        EXPECT_EQ(info.needs_blur, c.blur) << c.name;
        EXPECT_EQ(info.needs_pop, c.pop) << c.name;
        EXPECT_EQ(info.needs_position, c.position) << c.name;
        EXPECT_EQ(info.needs_feather_start, c.feather_start) << c.name;
        EXPECT_EQ(info.needs_feather_end, c.feather_end) << c.name;
        EXPECT_EQ(info.needs_stretch, c.stretch) << c.name;
    }
}

// The table is reseeded with noise_seed only when noise is above zero or NaN. Otherwise it is the
// seed-0 table. Seed −1 is expected as 4294967295, the modular conversion of −1 to a 32-bit
// unsigned value.
TEST(ComputeLayout, NoisePermutationIsReshuffledOnlyForNoiseAboveZeroOrNaN) {
    struct Case {
        float noise;
        std::int32_t seed;
        std::uint32_t expected_seed;
    };
    const std::vector<Case> cases = {
        {0.5f, 7, 7},  {kNaN, 7, 7},
        {-0.5f, 7, 0},  // still applied by the line pass, with the seed-0 table
        {0.0f, 7, 0},  {0.5f, -1, 4294967295u},
    };
    for (const Case& c : cases) {
        Info info;
        info.params.noise = c.noise;
        info.params.noise_seed = c.seed;
        info.width = 30;
        info.height = 20;
        ASSERT_TRUE(velmora::utils::apply_settings(info));
        ASSERT_TRUE(velmora::utils::compute_layout(info));
        // Builds the expected table with the same reseed function and compares all 256 bytes, so
        // any difference in the shuffle fails.
        std::uint8_t expected[256];
        velmora::utils::reseed_permutation(expected, c.expected_seed);
        EXPECT_EQ(std::memcmp(info.permutation, expected, 256), 0)
            << "noise " << c.noise << " seed " << c.seed;
    }
}

// Without a transform, prepare copies the image into the grid and takeout_pixels copies it back.
// With the hook counting, the test checks that neither direction starts a worker thread.
TEST(Prepare, UntransformedGridIsACopyBothWaysAndStartsNoThread) {
    HookGuard hook(count_start);
    started_threads = 0;
    Info info;
    fill_image(info, 30, 20);
    const Grid input = info.image;
    ASSERT_TRUE(velmora::utils::prepare(info, 30, 20));
    EXPECT_EQ(info.width, 30);
    EXPECT_EQ(info.height, 20);
    EXPECT_TRUE(same_records(info.working_buffer, input));

    // Changing every record makes the grid differ from the input, so the later comparison proves
    // that the image was rebuilt from the grid.
    for (PixelRecord& r : info.working_buffer) r.color[velmora::utils::kRed] += 1.0f;
    // Clearing the image first means a passing check cannot come from the old image being left in
    // place.
    info.image.clear();
    ASSERT_TRUE(velmora::utils::takeout_pixels(info));
    EXPECT_TRUE(same_records(info.image, info.working_buffer));
    EXPECT_EQ(started_threads.load(), 0);
}

// Equal data pointers show that the storage itself was handed over in each direction, not copied
// into equal records. The image is left empty while the grid holds it.
TEST(Prepare, GridsThatMayMoveChangeHandsInsteadOfBeingCopied) {
    // Untransformed: the image's own storage becomes the grid and comes back as the image.
    Info info;
    // With move_grids set, an untransformed grid takes over the image's storage.
    info.move_grids = true;
    fill_image(info, 30, 20);
    const Grid input = info.image;
    const PixelRecord* storage = info.image.data();
    ASSERT_TRUE(velmora::utils::prepare(info, 30, 20));
    EXPECT_EQ(info.working_buffer.data(), storage);
    EXPECT_TRUE(same_records(info.working_buffer, input));
    EXPECT_TRUE(info.image.empty());

    for (PixelRecord& r : info.working_buffer) r.color[velmora::utils::kRed] += 1.0f;
    const Grid output = info.working_buffer;
    ASSERT_TRUE(velmora::utils::takeout_pixels(info));
    EXPECT_EQ(info.image.data(), storage);
    EXPECT_TRUE(same_records(info.image, output));

    // Transformed: the image keeps its records, which the way back may leave in place.
    Info turned;
    turned.move_grids = true;
    turned.params.rotation = 30.0f;
    fill_image(turned, 12, 9);
    const Grid before = turned.image;
    ASSERT_TRUE(velmora::utils::prepare(turned, 12, 9));
    EXPECT_TRUE(same_records(turned.image, before));
}

// Three workers run for each direction: 3 thread starts for the forward resample, then 3 more (6
// in all) for the inverse. The 5x4 image at resolution 0.5 gives the 11 × 9 = 99 record grid from
// the layout table.
TEST(Prepare, TransformedGridIsResampledOnWorkerThreads) {
    HookGuard hook(count_start);
    velmora::utils::set_worker_count(3);
    started_threads = 0;
    Info info;
    info.params.resolution = 0.5f;
    fill_image(info, 5, 4);
    // A stale 7-record grid must be replaced, not resized or appended to: the size check expects
    // exactly 99.
    info.working_buffer.assign(7, PixelRecord{});  // an earlier grid is replaced whole
    ASSERT_TRUE(velmora::utils::prepare(info, 5, 4));
    EXPECT_EQ(info.working_buffer.size(), 99u);
    EXPECT_EQ(info.transform_pass, TransformPass::forward);
    EXPECT_EQ(started_threads.load(), 3);
    ASSERT_TRUE(velmora::utils::takeout_pixels(info));
    EXPECT_EQ(info.transform_pass, TransformPass::inverse);
    EXPECT_EQ(started_threads.load(), 6);
}

// The image holds 5 × 3 records but 5 × 4 are declared. This is refused with a text, unlike the
// silent layout failures.
TEST(Prepare, ImageOfTheWrongSizeIsRefused) {
    Info info;
    info.params.resolution = 0.5f;
    fill_image(info, 5, 3);
    EXPECT_FALSE(velmora::utils::prepare(info, 5, 4));
    EXPECT_FALSE(info.error_text.empty());
}

// Without affect_background the inverse pass writes only processed records (none here,
// no line pass ran): the records kept stay as they were and the added ones are zero.
TEST(TakeoutPixels, ResizesAnImageOfTheWrongSize) {
    // Both settings must resize the image back to 20 records. Only the false case checks contents,
    // because with affect_background the inverse pass may write every record.
    for (const bool background : {true, false}) {
        Info info;
        info.params.resolution = 0.5f;
        info.params.affect_background = background;
        fill_image(info, 5, 4);
        ASSERT_TRUE(velmora::utils::prepare(info, 5, 4));
        // Keeps the first three records, then shrinks the image to them, so takeout_pixels has to
        // grow it back to 5 × 4.
        const Grid kept(info.image.begin(), info.image.begin() + 3);
        info.image.resize(3);
        ASSERT_TRUE(velmora::utils::takeout_pixels(info));
        ASSERT_EQ(info.image.size(), 20u);
        if (background) continue;
        EXPECT_TRUE(same_records(Grid(info.image.begin(), info.image.begin() + 3), kept));
        for (std::size_t i = 3; i < 20; ++i) {
            EXPECT_TRUE(same_records(Grid{info.image[i]}, Grid{PixelRecord{}})) << i;
        }
    }
}

// The hook throws when block 1 starts. prepare must return false and report the exception's
// message as its text. The 30-degree turn forces the resample, so that worker threads start.
TEST(Prepare, ForwardWorkerThatCannotStartFailsWithItsText) {
    HookGuard hook([](unsigned block) {
        if (block == 1) throw std::runtime_error("Resource temporarily unavailable");
    });
    velmora::utils::set_worker_count(4);
    Info info;
    info.params.rotation = 30.0f;
    fill_image(info, 40, 30);
    EXPECT_FALSE(velmora::utils::prepare(info, 40, 30));
    EXPECT_EQ(info.error_text, "Resource temporarily unavailable");
}

// On failure the text must stay empty. On success the layout invariants must hold: at least one
// line of at least one record, block_rows between 1 and line_length, a buffer of working_size
// records, and a way back to 12 × 7 = 84 image records.
TEST(Prepare, ExtremeSettingsFailOrSucceedCleanly) {
    // None of these may reach an undefined conversion or index (the sanitizer builds
    // check that); a grid that prepare accepts is consistent and comes back out.
    struct Case {
        const char* name;
        std::function<void(Params&)> set;
    };
    const std::vector<Case> cases = {
        {"rotation 1e20", [](Params& p) { p.rotation = 1e20f; }},
        {"rotation -1e-30", [](Params& p) { p.rotation = -1e-30f; }},
        {"rotation infinite", [](Params& p) { p.rotation = kInf; }},
        {"rotation NaN, resolution 0.5",
         [](Params& p) {
             p.rotation = kNaN;
             p.resolution = 0.5f;
         }},
        {"resolution NaN", [](Params& p) { p.resolution = kNaN; }},
        {"resolution -1e30", [](Params& p) { p.resolution = -1e30f; }},
        {"resolution 1e-20", [](Params& p) { p.resolution = 1e-20f; }},
        {"block sizes infinite",
         [](Params& p) {
             p.block_width = kInf;
             p.block_height = kInf;
         }},
        {"block sizes NaN",
         [](Params& p) {
             p.block_width = kNaN;
             p.block_height = kNaN;
         }},
        {"noise_scale and cycle infinite",
         [](Params& p) {
             p.noise_scale = kInf;
             p.cycle = kInf;
         }},
        {"noise_scale NaN", [](Params& p) { p.noise_scale = kNaN; }},
        {"seeds at the int32 ends",
         [](Params& p) {
             p.noise = 1.0f;
             p.noise_seed = std::numeric_limits<std::int32_t>::min();
         }},
    };
    for (const Case& c : cases) {
        Info info;
        c.set(info.params);
        fill_image(info, 12, 7);
        if (!velmora::utils::prepare(info, 12, 7)) {
            EXPECT_TRUE(info.error_text.empty()) << c.name;
            continue;
        }
        EXPECT_GE(info.line_length, 1) << c.name;
        EXPECT_GE(info.line_count, 1) << c.name;
        EXPECT_GE(info.block_rows, 1) << c.name;
        EXPECT_LE(info.block_rows, info.line_length) << c.name;
        EXPECT_EQ(info.working_buffer.size(), static_cast<std::size_t>(info.working_size))
            << c.name;
        EXPECT_TRUE(velmora::utils::takeout_pixels(info)) << c.name;
        EXPECT_EQ(info.image.size(), 84u) << c.name;
    }
}

// The address space is capped at 2 << 30 bytes (2 GiB), so the grid that resolution 7.6 asks for
// on a 100x100 image cannot be allocated. prepare must fail with a text and keep the earlier
// three-record grid, which carries the marker key 42. std::_Exit returns 0 only when every
// condition holds.
TEST(PrepareDeathTest, FailedAllocationKeepsThePreviousGrid) {
#if defined(VELMORA_SANITIZED)
    GTEST_SKIP() << "sanitizers reserve address space beyond any limit";
#elif defined(_WIN32)
    GTEST_SKIP() << "needs a cap on the address space, which only POSIX systems offer";
#else
    // The threadsafe style runs the child as a fresh process instead of a plain fork, which
    // matters here because the test process may already have started worker threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a child process with its address space capped, a grid of about 1.5e9 records
    // (90 GB) cannot be allocated.
    EXPECT_EXIT(
        {
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max = rlim_t{2} << 30;
            setrlimit(RLIMIT_AS, &limit);
            Info info;
            info.params.resolution = 7.6f;
            fill_image(info, 100, 100);
            info.working_buffer.assign(3, PixelRecord{});
            info.working_buffer[1].key = 42.0f;
            const bool ok = velmora::utils::prepare(info, 100, 100);
            const bool kept =
                info.working_buffer.size() == 3 && info.working_buffer[1].key == 42.0f;
            std::_Exit(!ok && kept && info.line_length > 30000 && !info.error_text.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
