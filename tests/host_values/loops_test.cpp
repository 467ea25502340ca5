/*
 * Checks the line loops against one another and against the engine: serial sorting against the
 * same sort run on pinned worker threads, the sorting loop against the engine's in-order pass
 * where lines read other lines, serial resampling against both threaded transform passes, and the
 * pixel comparator against the line pass's sort key. The comparison tests build two Info objects
 * with prepared from the same settings and the same fixed noisy picture, run one path on each, and
 * compare records with same_records. PinnedWorkers fixes the worker count for its scope, and
 * clear_initialized resets the shared initialized flag.
 */
#include "host_values/loops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "addon/host_api.h"
#include "engine/color_math.h"
#include "engine/line_pass.h"
#include "engine/prepare.h"
#include "engine/resample.h"
#include "engine/threads.h"
#include "tests/support/records.h"
#include "tests/support/workers.h"

namespace velmora::utils {
namespace {

using velmora::testing::Argb;
using velmora::testing::make_image;
using velmora::testing::PinnedWorkers;
using velmora::testing::record_of;
using velmora::testing::same_records;

// The seed mixes x and y by multiplying and xoring; at (0, 0) it is 0, which the shifts keep at 0,
// so that pixel comes out all zeros.
Argb noisy_pixel(int x, int y) {
    // A fixed pseudo-random picture: spans of every length, no two lines alike.
    std::uint32_t h =
        static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u;
    // Each call advances an xorshift state and maps it to one of 1000 levels, so h % 1000 of 0
    // gives 0.0 and of 999 gives exactly 1.0.
    auto next = [&h] {
        h ^= h << 13;
        h ^= h >> 17;
        h ^= h << 5;
        return static_cast<float>(h % 1000u) / 999.0f;
    };
    // The calls in a braced list run left to right, so every compiler assigns the four values to
    // the channels in the same order and the picture is the same on every run.
    return {next(), next(), next(), next()};
}

// Builds an Info of the given size from the noisy picture and prepares it. EXPECT rather than
// ASSERT because the function returns a value: a failed prepare is reported with its error_text,
// and the Info is still returned to the caller.
std::unique_ptr<Info> prepared(const std::function<void(Params&)>& settings, std::int32_t width,
                               std::int32_t height) {
    auto info = std::make_unique<Info>();
    // Settings go into params before prepare runs on the same Info, so prepare sees them.
    settings(info->params);
    info->image = make_image(width, height, noisy_pixel);
    EXPECT_TRUE(prepare(*info, width, height)) << info->error_text;
    return info;
}

// The second call checks that clearing a flag that is already false leaves it false.
TEST(ClearInitialized, ClearsTheFlag) {
    initialized = true;
    clear_initialized();
    EXPECT_FALSE(initialized);
    clear_initialized();
    EXPECT_FALSE(initialized);
}

TEST(SortAllLines, NoLinesIsSuccessWithoutTouchingTheGrid) {
    // Zero, -1 and the lowest int32; the last is written as a subtraction because 2147483648 does
    // not fit an int literal.
    for (std::int32_t lines : {0, -1, -2147483647 - 1}) {
        Info info;
        info.line_count = lines;  // the grid is empty: a sort_line call would fail
        info.error_text = "kept";
        EXPECT_TRUE(sort_all_lines(info)) << lines;
        EXPECT_EQ(info.error_text, "kept");
    }
}

// Five lines over an empty grid: the first sort_line fails, the loop answers false, and the error
// text set beforehand is left as it was.
TEST(SortAllLines, AnEmptyGridFailsAtTheFirstLineAndKeepsTheErrorText) {
    Info info;
    info.line_count = 5;
    info.error_text = "kept";
    EXPECT_FALSE(sort_all_lines(info));
    EXPECT_EQ(info.error_text, "kept");
}

// The serial loop is the reference. Each threaded run gets a freshly prepared Info because sorting
// rewrites working_buffer in place, and 1, 3 and 8 workers all have to reproduce it.
TEST(SortAllLines, EqualsTheLinesRunOnWorkerThreads) {
    // Settings whose lines read nothing across lines, so any order gives one result.
    struct Case {
        const char* name;
        std::function<void(Params&)> settings;
    };
    const std::vector<Case> cases = {
        {"defaults", [](Params&) {}},
        {"sort by hue, inverted, rotated",
         [](Params& p) {
             p.sortby = 10;
             p.invert = true;
             p.rotation = 30.0f;
             p.threshold_out = 0.8f;
         }},
        {"noise and random offsets",
         [](Params& p) {
             p.noise = 0.4f;
             p.offset_random = 0.5f;
             p.random_seed = 7;
             p.sortby = 9;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto serial = prepared(c.settings, 41, 29);
        ASSERT_TRUE(sort_all_lines(*serial)) << serial->error_text;
        for (unsigned workers : {1u, 3u, 8u}) {
            PinnedWorkers pin(workers);
            auto threaded = prepared(c.settings, 41, 29);
            // The wrapper gives sort_line the RowFunction shape and drops its return value.
            const RowFunction line = [](Info& info, unsigned row) { sort_line(info, row); };
            ASSERT_TRUE(for_all_lines_threaded(line, *threaded));
            EXPECT_TRUE(same_records(serial->working_buffer, threaded->working_buffer))
                << workers << " workers";
        }
    }
}

// Both Infos are prepared from the same settings and picture, so they start out identical and any
// difference comes from the two loops.
TEST(SortAllLines, EqualsTheEngineSerialPassWhereLinesReadAcrossLines) {
    // Block rows and end-colour outputs read other lines: the result is that of the lines
    // taken one after another in increasing order.
    const std::vector<std::function<void(Params&)>> cases = {
        [](Params& p) { p.block_height = 0.3f; },  // blocks of 2 lines on 23
        [](Params& p) {
            p.output = 4;  // end colour: the next line's first record
            p.threshold_out = 0.9f;
        },
        [](Params& p) {
            p.output = 2;  // gradient
            p.block_height = 0.4f;
            p.rotation = -20.0f;
        },
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        auto ours = prepared(cases[i], 37, 23);
        auto reference = prepared(cases[i], 37, 23);
        ASSERT_TRUE(sort_all_lines(*ours)) << ours->error_text;
        sort_lines_in_order(*reference);
        EXPECT_TRUE(same_records(ours->working_buffer, reference->working_buffer));
    }
}

// Counters are atomic because the workers bump them at the same time. The vector always has at
// least one element, and at() bounds-checks each row the loop hands over.
TEST(ForAllLinesThreaded, RunsTheTaskOnceForEveryLine) {
    PinnedWorkers pin(4);
    for (std::int32_t lines : {0, 1, 3, 37}) {
        Info info;
        info.line_count = lines;
        std::vector<std::atomic<int>> runs(static_cast<std::size_t>(std::max(lines, 1)));
        const RowFunction task = [&runs](Info&, unsigned row) { runs.at(row) += 1; };
        EXPECT_TRUE(for_all_lines_threaded(task, info));
        for (std::int32_t line = 0; line < lines; ++line) {
            EXPECT_EQ(runs[static_cast<std::size_t>(line)], 1) << line << " of " << lines;
        }
    }
}

// A line count of -3 must not be turned into a huge unsigned count; the task never runs and the
// call still answers true.
TEST(ForAllLinesThreaded, ANegativeLineCountRunsNothing) {
    Info info;
    info.line_count = -3;
    std::atomic<int> runs{0};
    const RowFunction task = [&runs](Info&, unsigned) { runs += 1; };
    EXPECT_TRUE(for_all_lines_threaded(task, info));
    EXPECT_EQ(runs, 0);
}

// With two workers and ten lines, row 7 throws. The call still answers true, and the exception's
// what() text lands in error_text. Only rows 0 to 4 are checked, which the comment below counts as
// the other worker's block; rows after 7 in the throwing block are not asserted.
TEST(ForAllLinesThreaded, AThrowingTaskLeavesItsTextAndTheOtherLinesRun) {
    PinnedWorkers pin(2);
    Info info;
    info.line_count = 10;
    std::vector<std::atomic<int>> runs(10);
    const RowFunction task = [&runs](Info&, unsigned row) {
        if (row == 7) {
            throw std::runtime_error("line 7");
        }
        runs[row] += 1;
    };
    EXPECT_TRUE(for_all_lines_threaded(task, info));
    EXPECT_EQ(info.error_text, "line 7");
    for (unsigned row = 0; row < 5; ++row) {
        EXPECT_EQ(runs[row], 1) << row;  // the other block ran to its end
    }
}

TEST(ResampleAllRows, NoRowsIsSuccess) {
    Info info;
    info.dst_height = 0;
    EXPECT_TRUE(resample_all_rows(info));
}

// PinnedWorkers is set before both prepares, so the threaded Info's own prepare runs its forward
// pass on three workers. The serial Info then repeats each pass by hand so the two can be
// compared.
TEST(ResampleAllRows, EqualsBothThreadedPasses) {
    struct Case {
        float rotation;
        float resolution;
        bool affect_background;
    };
    const std::vector<Case> cases = {
        {30.0f, 1.0f, true}, {-47.5f, 0.6f, false}, {0.0f, 0.3f, true}, {90.0f, 1.0f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rotation << " degrees, resolution " << c.resolution);
        const auto settings = [&c](Params& p) {
            p.rotation = c.rotation;
            p.resolution = c.resolution;
            p.affect_background = c.affect_background;
        };
        PinnedWorkers pin(3);
        auto threaded = prepared(settings, 33, 21);
        auto serial = prepared(settings, 33, 21);
        // The 0-degree case still counts as transformed through its 0.3 resolution; without a
        // transform there would be no resample to compare.
        ASSERT_TRUE(is_transformed(*serial));

        // Forward pass: the target starts as working_size zeroed records.
        serial->working_buffer.assign(serial->working_buffer.size(), PixelRecord{});
        // The buffer was zeroed first because prepare had already filled it; otherwise the
        // comparison could pass without resample_all_rows writing anything.
        serial->transform_pass = TransformPass::forward;
        ASSERT_TRUE(setup_transform(*serial));
        ASSERT_TRUE(resample_all_rows(*serial));
        EXPECT_TRUE(same_records(serial->working_buffer, threaded->working_buffer));

        // Inverse pass over the sorted grid, into the image as it stood.
        ASSERT_TRUE(sort_all_lines(*threaded));
        ASSERT_TRUE(sort_all_lines(*serial));
        ASSERT_TRUE(takeout_pixels(*threaded));
        serial->transform_pass = TransformPass::inverse;
        ASSERT_TRUE(setup_transform(*serial));
        ASSERT_TRUE(resample_all_rows(*serial));
        EXPECT_TRUE(same_records(serial->image, threaded->image));
    }
}

// ---- PixelComparator ----

enum class Relation { less, equal, greater };  // key(a) against key(b)

// relation is the expected order of key(a) against key(b); color_mode 2 makes comparator_record
// put the colours in key_color, and any other mode puts them in color.
struct ComparatorCase {
    const char* name;
    std::int32_t sortby;
    std::int32_t color_mode;
    Argb a;
    Argb b;
    Relation relation;
};

// The colour the mode reads goes in its place; the other place gets a decoy that orders
// the two records the other way, so reading the wrong colour shows.
PixelRecord comparator_record(const ComparatorCase& c, bool first) {
    // When a should come first (less), a gets an all-ones decoy and b an all-zeros one; for
    // greater and equal it is the other way round. So a comparator that reads the wrong colour
    // flips or breaks the expected relation.
    const bool decoy_high = (c.relation == Relation::less) == first;
    const Argb decoy = decoy_high ? Argb{1, 1, 1, 1} : Argb{0, 0, 0, 0};
    PixelRecord r = record_of(decoy);
    float* selected = c.color_mode == 2 ? r.key_color : r.color;
    const Argb& colour = first ? c.a : c.b;
    std::copy(colour.begin(), colour.end(), selected);
    // The stored keys differ, so a comparator that used them would order a before b and fail the
    // equal and greater cases.
    r.key = first ? -5.0f : 5.0f;  // never read
    return r;
}

TEST(PixelComparator, OrdersByTheKeyOfTheSelectedColour) {
    using R = Relation;
    // Argb entries run alpha, red, green, blue: the red, green and blue cases vary the second,
    // third and fourth entries. Code 8 gives greater in key-colour mode 2 but equal in modes 0 and
    // 1, and the defaults 0 and 11 match that mode-2 result.
    const std::vector<ComparatorCase> cases = {
        {"red", 1, 0, {.9f, .2f, .9f, .9f}, {.1f, .7f, .1f, .1f}, R::less},
        {"green", 2, 2, {.9f, .9f, .2f, .9f}, {.1f, .1f, .7f, .1f}, R::less},
        {"blue", 3, 1, {.1f, .1f, .1f, .7f}, {.9f, .9f, .9f, .2f}, R::greater},
        {"alpha of the colour", 4, 0, {.2f, .9f, .9f, .9f}, {.7f, .1f, .1f, .1f}, R::less},
        {"alpha of the key colour", 4, 2, {.2f, .9f, .9f, .9f}, {.7f, .1f, .1f, .1f}, R::less},
        {"min", 5, 0, {1, .3f, .9f, .9f}, {1, .5f, .5f, .5f}, R::less},
        {"max", 6, 2, {1, .1f, .1f, .6f}, {1, .5f, .5f, .5f}, R::greater},
        {"parity: three above", 7, 0, {1, .6f, .6f, .6f}, {1, .6f, .6f, .2f}, R::greater},
        {"parity: one above", 7, 2, {1, .6f, .2f, .2f}, {1, .6f, .6f, .2f}, R::greater},
        {"parity: exactly 0.5 does not count",
         7,
         0,
         {1, .5f, .5f, .5f},
         {1, .1f, .1f, .1f},
         R::equal},
        {"saturation", 9, 0, {1, 1, 0, 0}, {1, .5f, .5f, .5f}, R::greater},
        {"hue", 10, 2, {1, 1, 0, 0}, {1, 0, 1, 0}, R::less},
        {"hue: same hue, other value", 10, 0, {1, 1, 0, 0}, {1, .5f, 0, 0}, R::equal},
        // Equal channel means, different lumas.
        {"luma", 8, 2, {1, 0, 1, 0}, {1, 1, 0, 0}, R::greater},
        {"mean", 8, 0, {1, 0, 1, 0}, {1, 1, 0, 0}, R::equal},
        {"mean, colour mode 1", 8, 1, {1, 0, 1, 0}, {1, 1, 0, 0}, R::equal},
        {"default code 0", 0, 2, {1, 0, 1, 0}, {1, 1, 0, 0}, R::greater},
        {"default code 11", 11, 2, {1, 0, 1, 0}, {1, 1, 0, 0}, R::greater},
        {"default code -1", -1, 0, {1, 0, 1, 0}, {1, 1, 0, 0}, R::equal},
        // ((r + g) + b): 0.1 + 0.3 + 0.9 sums to 1.29999995, 0.9 + 0.3 + 0.1 to 1.30000007.
        {"mean keeps its grouping", 8, 0, {1, .1f, .3f, .9f}, {1, .9f, .3f, .1f}, R::less},
    };
    for (const ComparatorCase& c : cases) {
        const PixelRecord a = comparator_record(c, true);
        const PixelRecord b = comparator_record(c, false);
        // Only order 1 sorts ascending; 0, 2 and -1 all sort descending. For a less case, order 1
        // gives before(a, b) true and before(b, a) false, and order 0 gives the reverse. Equal
        // cases must answer false both ways in every order.
        for (std::int32_t order : {1, 0, 2, -1}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", order " << order);
            const PixelComparator before(c.sortby, order, c.color_mode);
            const bool ascending = order == 1;
            const Relation a_first = ascending ? Relation::less : Relation::greater;
            const Relation b_first = ascending ? Relation::greater : Relation::less;
            EXPECT_EQ(before(a, b), c.relation == a_first);
            EXPECT_EQ(before(b, a), c.relation == b_first);
        }
    }
}

TEST(PixelComparator, KeyColourModeFollowsTheLinePassSortKey) {
    // A fixed seed keeps the 65 records the same on every run.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> channel(0.0f, 1.0f);
    Grid records;
    for (int i = 0; i < 64; ++i) {
        records.push_back(
            record_of({channel(random), channel(random), channel(random), channel(random)}));
        // Changing only key_color's red lets the records' two colours differ, so the test shows
        // mode 2 follows key_color the way sort_key does.
        records.back().key_color[kRed] = channel(random);  // the mode reads key_color only
    }
    // Channels at exactly .5, the value the parity case does not count, cover that boundary.
    records.push_back(record_of({1, .5f, .5f, .5f}));
    for (std::int32_t sortby = -1; sortby <= 11; ++sortby) {
        const PixelComparator ascending(sortby, 1, 2);
        for (const PixelRecord& a : records) {
            for (const PixelRecord& b : records) {
                // ASSERT stops at the first mismatch rather than reporting each of the 65 by 65
                // pairs for every code.
                ASSERT_EQ(ascending(a, b), sort_key(a, sortby) < sort_key(b, sortby))
                    << "sortby " << sortby;
            }
        }
    }
}

TEST(PixelComparator, SortsStablyWithTiesKeptInPlace) {
    // Equal keys compare false both ways, so a stable sort keeps their order.
    Grid records;
    for (int i = 0; i < 6; ++i) {
        PixelRecord r = record_of({1, (i % 2 == 0) ? .2f : .8f, 0, 0});
        r.position = static_cast<float>(i);
        records.push_back(r);
    }
    // Code 1 with order 0 sorts red descending. Red is .8 at odd positions and .2 at even ones, so
    // 1, 3, 5 come first and then 0, 2, 4, each group in its original order.
    std::stable_sort(records.begin(), records.end(), PixelComparator(1, 0, 0));
    std::vector<float> positions;
    for (const PixelRecord& r : records) {
        positions.push_back(r.position);
    }
    EXPECT_EQ(positions, (std::vector<float>{1, 3, 5, 0, 2, 4}));
}

}  // namespace
}  // namespace velmora::utils
