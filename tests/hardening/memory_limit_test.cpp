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

constexpr std::uint64_t kRecord = 60;  // bytes of one PixelRecord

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
    struct Case {
        const char* what;
        std::int32_t width, height, channels, bit_depth;
        Params params;
        std::uint64_t lines, length;  // the working grid the layout gives
        bool second_grid;             // turned or rescaled: not the image moved over
    };
    Params rotated;
    rotated.rotation = 90.0f;
    Params rescaled;
    rescaled.resolution = 0.5f;  // 5 x 4 image: effective 2.3125, grid 11 x 9
    Params refused;
    refused.resolution = -0.5f;  // no valid grid: prepare answers, nothing counted
    const Case cases[] = {
        {"defaults", 30, 20, 4, 8, Params{}, 20, 30, false},
        {"3-channel 16-bit", 30, 20, 3, 16, Params{}, 20, 30, false},
        {"32-bit turned", 640, 480, 4, 32, rotated, 640, 480, true},
        {"rescaled", 5, 4, 4, 8, rescaled, 9, 11, true},
        {"no grid", 100, 100, 4, 8, refused, 0, 0, false},
    };
    for (const Case& c : cases) {
        const std::uint64_t pixels = static_cast<std::uint64_t>(c.width) * c.height;
        const std::uint64_t sample = static_cast<std::uint64_t>(c.bit_depth) / 8;
        const std::uint64_t busy = c.lines == 0 ? 0 : 1;
        const std::uint64_t grid = c.second_grid ? c.lines * c.length : 0;
        const std::uint64_t expected = pixels * c.channels * sample + pixels * kRecord +
                                       (grid + c.lines + busy * 3 * c.length) * kRecord +
                                       pixels * 4 * sample;
        EXPECT_EQ(estimate_render_bytes(c.params, c.width, c.height, c.channels, c.bit_depth),
                  expected)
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
    const std::uint64_t needed = estimate_render_bytes(Params{}, 100, 100, 4, 8);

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
