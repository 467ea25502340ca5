#include "addon/memory_limit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "addon/host_api.h"
#include "addon/render.h"
#include "engine/threads.h"
#include "tests/support/test_host.h"

using velmora::addon::check_render_memory;
using velmora::addon::estimate_render_bytes;
using velmora::addon::physical_memory_bytes;
using velmora::addon::set_physical_memory_override;
using velmora::utils::Params;

namespace {

// Pins one worker and restores the real memory size whatever a test does.
class MemoryLimit : public ::testing::Test {
protected:
    void SetUp() override { velmora::utils::set_worker_count(1); }
    void TearDown() override {
        set_physical_memory_override(0);
        velmora::utils::set_worker_count(0);
    }
};

}  // namespace

TEST_F(MemoryLimit, EstimateCountsBuffersGridsAndTheEffectiveLayout) {
    // Worked out by hand from what a render holds at its peak, with 60-byte records:
    //   input   pixels x channels x bytes a sample
    //   image   pixels x 60
    //   working (second grid + one record a line + 3 lines a busy thread) x 60, where the
    //           second grid (lines x length) is there only when turned or rescaled, and the
    //           busy threads are the workers, at most one a line
    //   output  pixels x 4 x bytes a sample
    struct Case {
        const char* what;
        std::int32_t width, height, channels, bit_depth;
        Params params;
        unsigned workers;
        std::uint64_t expected;
    };
    Params rotated;
    rotated.rotation = 90.0f;
    Params diagonal;
    diagonal.rotation = 45.0f;
    Params rescaled;
    rescaled.resolution = 0.5f;
    Params refused;
    refused.resolution = -0.5f;
    const Case cases[] = {
        // 600 pixels: in 2,400 + image 36,000 + working (20 + 3 x 30) x 60 = 6,600
        // + out 2,400.
        {"defaults", 30, 20, 4, 8, Params{}, 1, 47'400},
        // in 600 x 3 x 2 = 3,600 + 36,000 + 6,600 + out 600 x 4 x 2 = 4,800.
        {"3-channel 16-bit", 30, 20, 3, 16, Params{}, 1, 51'000},
        // 64 workers but 20 lines, so 20 busy: working (20 + 20 x 3 x 30) x 60 = 109,200.
        {"more workers than lines", 30, 20, 4, 8, Params{}, 64, 150'000},
        // 307,200 pixels of 16 bytes: in and out 4,915,200 each, image 18,432,000; turned,
        // 640 lines of 480: working (307,200 + 640 + 3 x 480) x 60 = 18,556,800.
        {"32-bit turned", 640, 480, 4, 32, rotated, 1, 46'819'200},
        // k = 10 / 4 = 2.5, effective resolution (1 - k) x 0.5 x 0.25 + k = 2.3125: lines
        // 5 x 2.3125 = 11.56 long, 4 x 2.3125 = 9.25, so 9 of 11. in 80 + image 1,200
        // + working (99 + 9 + 3 x 11) x 60 = 8,460 + out 80.
        {"rescaled", 5, 4, 4, 8, rescaled, 1, 9'820},
        // Effective resolution 0.1 - 0.9 x 0.5 x 0.25 = -0.0125: no grid, prepare answers.
        // in 40,000 + image 600,000 + out 40,000.
        {"no grid", 100, 100, 4, 8, refused, 1, 680'000},
        // A million pixels: in 4,000,000 + image 60,000,000 + working (1,000 + 3 x 1,000)
        // x 60 = 240,000 + out 4,000,000.
        {"1000 x 1000 untransformed", 1000, 1000, 4, 8, Params{}, 1, 68'240'000},
        // Four busy workers: working (1,000 + 4 x 3 x 1,000) x 60 = 780,000.
        {"1000 x 1000 on 4 workers", 1000, 1000, 4, 8, Params{}, 4, 68'780'000},
        // A quarter turn keeps 1000 x 1000 but makes it a second grid: working
        // (1,000,000 + 1,000 + 3 x 1,000) x 60 = 60,240,000, + 68,000,000 of buffers and image.
        {"1000 x 1000 turned 90 degrees", 1000, 1000, 4, 8, rotated, 1, 128'240'000},
        // 45 degrees: 1000 x (cos + sin) = 1414.2, a 1414 x 1414 grid of 1,999,396 records;
        // working (1,999,396 + 1,414 + 3 x 1,414) x 60 = 120,303,120, + 68,000,000.
        {"1000 x 1000 turned 45 degrees", 1000, 1000, 4, 8, diagonal, 1, 188'303'120},
    };
    for (const Case& c : cases) {
        velmora::utils::set_worker_count(c.workers);
        EXPECT_EQ(estimate_render_bytes(c.params, c.width, c.height, c.channels, c.bit_depth),
                  c.expected)
            << c.what;
    }
}

TEST_F(MemoryLimit, EstimateSaturatesInsteadOfWrapping) {
    const std::int32_t huge = std::numeric_limits<std::int32_t>::max();
    Params big;
    big.resolution = 1e30f;
    EXPECT_EQ(estimate_render_bytes(Params{}, huge, huge, 4, 32),
              std::numeric_limits<std::uint64_t>::max());
    // A resolution the engine refuses counts no grid, but the image alone is still large.
    EXPECT_GT(estimate_render_bytes(big, 46341, 46341, 4, 8), std::uint64_t{1} << 37);
}

TEST_F(MemoryLimit, RefusesOnlyWhatExceedsPhysicalMemory) {
    EXPECT_GT(physical_memory_bytes(), 0u);
    // 10,000 pixels: 40,000 in + 600,000 image + (100 + 3 x 100) x 60 = 24,000 + 40,000 out.
    const std::uint64_t needed = 704'000;
    EXPECT_EQ(estimate_render_bytes(Params{}, 100, 100, 4, 8), needed);

    // A machine with exactly that much renders it; one byte less refuses.
    set_physical_memory_override(needed);
    EXPECT_EQ(physical_memory_bytes(), needed);
    EXPECT_EQ(check_render_memory(Params{}, 100, 100, 4, 8), "");

    set_physical_memory_override(needed - 1);
    EXPECT_NE(check_render_memory(Params{}, 100, 100, 4, 8), "");
    set_physical_memory_override(std::uint64_t{1} << 20);
    EXPECT_EQ(check_render_memory(Params{}, 200, 100, 4, 8),
              "Not enough memory: this render needs about 2 MB, more than the machine's 1 MB "
              "of physical memory");

    // The working grid decides: resolution 2 makes it about 58 times the image.
    Params enlarged;
    enlarged.resolution = 2.0f;
    set_physical_memory_override(std::uint64_t{64} << 20);
    EXPECT_EQ(check_render_memory(Params{}, 200, 200, 4, 8), "");
    EXPECT_NE(check_render_memory(enlarged, 200, 200, 4, 8), "");

    set_physical_memory_override(0);
    EXPECT_EQ(check_render_memory(enlarged, 200, 200, 4, 8), "");
    EXPECT_NE(check_render_memory(Params{}, 2147483647, 2147483647, 4, 32), "");
}

TEST_F(MemoryLimit, RenderAnswersAnErrorResultInsteadOfAllocating) {
    velmora::testing::TestHost host;
    host_api = host.api();
    addon_value render = host.function("vl4_render", vl4_render);
    const auto call = [&](double resolution) {
        addon_value params = host.object({{"resolution", host.number(resolution)}});
        return host.call(render, {host.array_buffer(64 * 64 * 4), host.number(64), host.number(64),
                                  host.number(4), host.number(8), params});
    };
    // Resolution 3 on 64 x 64 makes a grid of about 1380 x 1380 records (114 MB).
    set_physical_memory_override(std::uint64_t{64} << 20);
    const auto refused = call(3.0);
    ASSERT_FALSE(refused.thrown.has_value());
    EXPECT_EQ(
        host.describe(refused.value)
            .rfind("{success: false, error: \"Not enough memory: this render needs about ", 0),
        0u)
        << host.describe(refused.value);

    // Within the limit the same machine renders.
    const auto served = call(1.0);
    EXPECT_TRUE(host.property(served.value, "pixels").has_value()) << host.describe(served.value);

    // A layout the engine rejects is not the memory limit's business.
    const auto invalid = call(-2.0);  // effective resolution about -6.6
    EXPECT_EQ(host.describe(invalid.value), "{success: false, error: \"prepare() failed\"}");
}
