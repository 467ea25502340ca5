// Every allocation of a render refused in turn: the render must answer the same image or
// an error result, never crash, hang or hand back other pixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "addon/host_api.h"
#include "addon/render.h"
#include "tests/allocation/allocation_seam.h"
#include "tests/support/sample_bytes.h"
#include "tests/support/test_host.h"
#include "tests/support/workers.h"

namespace seam = velmora::testing::allocation;
using velmora::testing::TestHost;

namespace {

// What the next counted render refuses, and how many allocations the last one made.
struct Countdown {
    std::uint64_t refuse_at = 0;
    std::size_t size_min = 0;
    std::size_t size_max = static_cast<std::size_t>(-1);
    std::uint64_t counted = 0;
};
Countdown countdown;

// vl4_render with the countdown running for exactly the add-on's part of the call: the
// host's own work around it (the call's arguments, its values) is not counted.
addon_value counted_render(addon_env env, addon_callback_info info) {
    struct Disarm {
        ~Disarm() { countdown.counted = seam::disarm(); }
    } disarm;
    seam::arm(countdown.refuse_at, countdown.size_min, countdown.size_max);
    return vl4_render(env, info);
}

struct Outcome {
    bool failed = false;  // an error result
    std::string error;
    std::vector<std::uint8_t> pixels;
};

class AllocationFailure : public ::testing::Test {
protected:
    TestHost host;
    addon_value render = nullptr;
    // Three workers: the line loop and the resample passes start threads whose own
    // allocations are refused too.
    velmora::testing::PinnedWorkers workers{3};

    void SetUp() override {
        host_api = seam::count_only_the_addon(host.api());
        render = host.function("vl4_render", counted_render);
    }

    // Renders with the refuse_at-th counted allocation refused; returns what came back
    // and, through counted, how many allocations the render made.
    Outcome run(const std::vector<addon_value>& args, std::uint64_t refuse_at,
                std::uint64_t* counted = nullptr, std::size_t size_min = 0,
                std::size_t size_max = static_cast<std::size_t>(-1)) {
        countdown = {refuse_at, size_min, size_max, 0};
        const auto r = host.call(render, args);
        if (counted != nullptr) *counted = countdown.counted;
        EXPECT_FALSE(r.thrown.has_value());
        EXPECT_EQ(host.open_scope_count(), 0u);
        Outcome out;
        if (const auto pixels = host.property(r.value, "pixels")) {
            out.pixels = host.bytes_of(*pixels);
            return out;
        }
        const auto success = host.property(r.value, "success");
        const auto error = host.property(r.value, "error");
        EXPECT_TRUE(success && !host.bool_of(*success) && error) << host.describe(r.value);
        out.failed = true;
        if (error) out.error = host.string_of(*error);
        return out;
    }

    std::vector<addon_value> args(const std::vector<std::uint8_t>& pixels, int width, int height,
                                  const std::vector<std::pair<std::string, double>>& numbers,
                                  const std::vector<std::pair<std::string, bool>>& flags) {
        const addon_value params = host.object();
        for (const auto& [key, value] : numbers) host.set(params, key, host.number(value));
        for (const auto& [key, value] : flags) host.set(params, key, host.boolean(value));
        return {host.array_buffer(pixels),
                host.number(width),
                host.number(height),
                host.number(4),
                host.number(8),
                params};
    }
};

TEST_F(AllocationFailure, EveryRefusedAllocationGivesTheSameImageOrAnError) {
    // Small, so that a run for every allocation stays quick under the sanitizers.
    const int w = 40, h = 30;
    const auto call = args(velmora::testing::image_bytes(w, h, 4, 8, 11), w, h,
                           {{"rotation", 30},
                            {"noise", 0.4},
                            {"blur", 3},
                            {"pop", 0.5},
                            {"feather_start", 0.2},
                            {"feather_end", 0.1},
                            {"block_height", 0.3},
                            {"threshold_out", 0.7}},
                           {{"stretch", true}, {"preserve_alpha", true}});
    std::uint64_t total = 0;
    const Outcome whole = run(call, 0, &total);
    ASSERT_FALSE(whole.failed) << whole.error;
    ASSERT_GT(total, 10u);

    std::uint64_t same = 0, errors = 0, other = 0;
    for (std::uint64_t k = 1; k <= total; ++k) {
        const Outcome o = run(call, k);
        if (o.failed) {
            ++errors;
            EXPECT_FALSE(o.error.empty()) << "allocation " << k;
        } else if (o.pixels == whole.pixels) {
            ++same;
        } else {
            ++other;
            ADD_FAILURE() << "allocation " << k << " of " << total
                          << " refused: a success with other pixels";
        }
    }
    std::cout << "allocations in the render: " << total << "; refused one at a time: " << same
              << " the same image, " << errors << " an error result, " << other
              << " other pixels\n";
    EXPECT_EQ(other, 0u);
    EXPECT_GT(errors, 0u);
}

// Whole lines are spans, so every line needs scratch of about a line's records; refusing
// the first such allocation fails one line, and the render says so instead of returning a
// half-sorted image.
TEST_F(AllocationFailure, ALineThatCannotGetItsScratchFailsTheRender) {
    const int w = 200, h = 20;
    const auto call = args(velmora::testing::image_bytes(w, h, 4, 8, 3), w, h,
                           {{"threshold_out", 2.0}}, {{"preserve_alpha", true}});
    const Outcome whole = run(call, 0);
    ASSERT_FALSE(whole.failed) << whole.error;

    // A line of 200 records: its pre-sort copy and the records moved by the sort take
    // 12,000 bytes each; nothing else of the render has that size (the grids are larger,
    // the workers' state smaller).
    const std::size_t line_bytes = 200 * sizeof(velmora::utils::PixelRecord);
    const Outcome one_line = run(call, 1, nullptr, line_bytes, line_bytes);
    ASSERT_TRUE(seam::refused());
    EXPECT_TRUE(one_line.failed);
    EXPECT_TRUE(one_line.pixels.empty());
    EXPECT_EQ(one_line.error, std::bad_alloc().what());
}

}  // namespace
