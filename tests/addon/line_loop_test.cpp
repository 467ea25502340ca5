// The parallel loop over lines, and the parallel line pass against the serial one.
#include "addon/line_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/info.h"
#include "engine/line_pass.h"
#include "engine/prepare.h"
#include "engine/threads.h"

using velmora::utils::Info;
using velmora::utils::Params;
using velmora::utils::Grid;
using velmora::utils::PixelRecord;

namespace {

// Pins the worker count for one test and restores the hardware count after it.
struct PinnedWorkers {
    explicit PinnedWorkers(unsigned n) { velmora::utils::set_worker_count(n); }
    ~PinnedWorkers() { velmora::utils::set_worker_count(0); }
};

const unsigned kWorkerCounts[] = {1, 2, 3, 8};

// An Info prepared from a random image, ready for its line pass.
std::unique_ptr<Info> prepared(int width, int height, const Params& params, unsigned seed) {
    auto info = std::make_unique<Info>();
    info->params = params;
    info->image.resize(static_cast<std::size_t>(width) * height);
    std::mt19937 gen(seed);
    for (auto& r : info->image) {
        for (int c = 0; c < 4; ++c) {
            r.color[c] = static_cast<float>(gen() % 1000) / 999.0f;
        }
        std::memcpy(r.trigger_color, r.color, sizeof r.color);
        std::memcpy(r.key_color, r.color, sizeof r.color);
        r.position = r.touched = r.key = 0.0f;
    }
    if (!velmora::utils::prepare(*info, width, height)) return nullptr;
    return info;
}

bool same_records(const Grid& a, const Grid& b) {
    return a.size() == b.size() &&
           std::memcmp(a.data(), b.data(), a.size() * sizeof(PixelRecord)) == 0;
}

}  // namespace

TEST(ParallelForLines, RunsEveryIndexExactlyOnce) {
    for (unsigned workers : kWorkerCounts) {
        PinnedWorkers pin(workers);
        for (std::int32_t count : {0, 1, 2, 7, 1000, 4099}) {
            std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
            parallel_for_lines(count, [&](std::int32_t i) { runs[i].fetch_add(1); });
            int wrong = 0;
            for (const auto& r : runs) wrong += r.load() == 1 ? 0 : 1;
            EXPECT_EQ(wrong, 0) << count << " lines, " << workers << " workers";
        }
    }
}

TEST(ParallelForLines, ReturnsOnlyAfterTheLastCall) {
    PinnedWorkers pin(4);
    std::atomic<int> finished{0};
    parallel_for_lines(64, [&](std::int32_t) {
        std::vector<int> work(1000, 1);
        volatile int sum = 0;
        for (int v : work) sum = sum + v;
        finished.fetch_add(1);
    });
    EXPECT_EQ(finished.load(), 64);
}

TEST(ParallelForLines, ABodyExceptionReachesTheCaller) {
    PinnedWorkers pin(3);
    EXPECT_THROW(parallel_for_lines(100,
                                    [](std::int32_t i) {
                                        if (i == 57) throw std::runtime_error("line 57");
                                    }),
                 std::runtime_error);
}

TEST(LinePass, ParallelEqualsSerial) {
    struct Case {
        const char* name;
        int width;
        int height;
        std::function<void(Params&)> set;
    };
    const std::vector<Case> cases = {
        {"defaults", 61, 47, [](Params&) {}},
        {"blocks of lines", 64, 80,
         [](Params& p) {
             p.block_height = 0.3f;  // block_rows = trunc(80 × 0.09) = 7
             p.threshold = 0.2f;
             p.threshold_out = 0.8f;
         }},
        {"fill, output 2 (gradient to the next line's head)", 50, 40,
         [](Params& p) {
             p.fill = true;
             p.output = 2;
             p.threshold = 0.0f;
             p.threshold_out = 1.0f;  // nearly every span runs to the line end
         }},
        {"fill, output 4 (end colour) with inverted gradient", 50, 40,
         [](Params& p) {
             p.fill = true;
             p.output = 4;
             p.invert = true;
             p.threshold_out = 0.9f;
         }},
        {"blocks with output 4", 40, 60,
         [](Params& p) {
             p.block_height = 0.5f;
             p.output = 4;
             p.threshold_out = 0.95f;
         }},
        {"stretch", 70, 30,
         [](Params& p) {
             p.stretch = true;
             p.stretch_factor = 1.7f;
             p.threshold_out = 0.8f;
         }},
        {"rotated, rescaled, noisy, offsets", 45, 38,
         [](Params& p) {
             p.rotation = 33.0f;
             p.resolution = 0.8f;
             p.noise = 0.3f;
             p.offset_random = 0.5f;
             p.random_seed = 9;
             p.output = 2;
             p.block_height = 0.4f;
         }},
    };
    for (const auto& c : cases) {
        Params params;
        c.set(params);
        const auto serial = prepared(c.width, c.height, params, 3);
        ASSERT_NE(serial, nullptr) << c.name;
        const Grid before = serial->working_buffer;
        velmora::utils::sort_lines_in_order(*serial);
        EXPECT_FALSE(same_records(before, serial->working_buffer))
            << c.name << ": the pass must change something to be a test";
        if (std::string(c.name) == "blocks of lines") {
            EXPECT_GT(serial->block_rows, 1) << c.name;
        }
        for (unsigned workers : kWorkerCounts) {
            PinnedWorkers pin(workers);
            const auto parallel = prepared(c.width, c.height, params, 3);
            ASSERT_NE(parallel, nullptr);
            run_line_pass(*parallel);
            EXPECT_TRUE(same_records(parallel->working_buffer, serial->working_buffer))
                << c.name << " with " << workers << " workers";
            EXPECT_TRUE(parallel->line_heads.empty()) << "heads are dropped after the pass";
        }
    }
}

TEST(LinePass, AnyScheduleTheOrderingAllowsGivesTheSerialResult) {
    // Timing rarely lets a line finish before its neighbour reads its head, so the
    // cross-line rules are checked on the worst schedule they allow: the heads taken,
    // then the first lines of the blocks from last to first, then every other line from
    // last to first. Every later line is then finished before an earlier one reads it.
    struct Case {
        const char* name;
        std::function<void(Params&)> set;
    };
    const std::vector<Case> cases = {
        {"fill, output 4",
         [](Params& p) {
             p.output = 4;
             p.threshold_out = 1.0f;
         }},
        {"fill, output 2",
         [](Params& p) {
             p.output = 2;
             p.threshold_out = 1.0f;
         }},
        {"blocks, output 4",
         [](Params& p) {
             p.output = 4;
             p.block_height = 0.5f;
             p.threshold_out = 0.9f;
         }},
        {"blocks, sorted", [](Params& p) { p.block_height = 0.6f; }},
    };
    for (const auto& c : cases) {
        Params params;
        c.set(params);
        const auto serial = prepared(16, 12, params, 21);
        ASSERT_NE(serial, nullptr);
        velmora::utils::sort_lines_in_order(*serial);

        const auto worst = prepared(16, 12, params, 21);
        take_line_heads(*worst);
        ASSERT_EQ(worst->line_heads.size(), static_cast<std::size_t>(worst->line_count));
        const std::int32_t rows = worst->block_rows;
        for (std::int32_t l = worst->line_count - 1; l >= 0; --l) {
            if (l % rows == 0) velmora::utils::sort_line(*worst, static_cast<std::uint32_t>(l));
        }
        for (std::int32_t l = worst->line_count - 1; l >= 0; --l) {
            if (l % rows != 0) velmora::utils::sort_line(*worst, static_cast<std::uint32_t>(l));
        }
        EXPECT_TRUE(same_records(worst->working_buffer, serial->working_buffer)) << c.name;

        // Without the heads the same schedule reads sorted neighbours.
        if (std::string(c.name) == "fill, output 4") {
            const auto unguarded = prepared(16, 12, params, 21);
            for (std::int32_t l = unguarded->line_count - 1; l >= 0; --l) {
                velmora::utils::sort_line(*unguarded, static_cast<std::uint32_t>(l));
            }
            EXPECT_FALSE(same_records(unguarded->working_buffer, serial->working_buffer))
                << "the image must make the cross-line read matter";
        }
    }
}

TEST(LinePass, LineHeadsNeedAWholeGrid) {
    Info info;
    info.line_count = 3;
    info.line_length = 4;
    info.working_buffer.resize(11);  // one record short
    take_line_heads(info);
    EXPECT_TRUE(info.line_heads.empty());
    info.working_buffer.resize(12);
    info.working_buffer[8].key = 5.0f;
    take_line_heads(info);
    ASSERT_EQ(info.line_heads.size(), 3u);
    EXPECT_EQ(info.line_heads[2].key, 5.0f);
}
