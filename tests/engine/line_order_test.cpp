// The line pass's ordering, driven by loops that run their indices in a fixed order: a
// result that depended on the order a platform's loop takes would show as a difference
// between the loops.
#include "engine/line_order.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/info.h"
#include "engine/line_pass.h"
#include "line_pass_cases.h"

namespace {

using line_pass_cases::prepared;
using line_pass_cases::same_records;
using velmora::utils::Grid;
using velmora::utils::Info;
using velmora::utils::Params;
using Body = std::function<void(std::int32_t)>;

void in_order(std::int32_t count, const Body& body) {
    for (std::int32_t i = 0; i < count; ++i) body(i);
}

// Every later index finished before an earlier one starts: the schedule a parallel loop
// is least likely to take, and the one that breaks a cross-line read first.
void reversed(std::int32_t count, const Body& body) {
    for (std::int32_t i = count - 1; i >= 0; --i) body(i);
}

const std::vector<std::pair<const char*, velmora::utils::ParallelFor>> kLoops = {
    {"in order", in_order},
    {"reversed", reversed},
};

TEST(LineOrder, EveryLoopOrderGivesTheSerialResult) {
    for (const auto& c : line_pass_cases::cases()) {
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
        for (const auto& [loop_name, loop] : kLoops) {
            const auto ordered = prepared(c.width, c.height, params, 3);
            ASSERT_NE(ordered, nullptr);
            velmora::utils::run_line_pass(*ordered, loop);
            EXPECT_TRUE(same_records(ordered->working_buffer, serial->working_buffer))
                << c.name << ", loop " << loop_name;
            EXPECT_TRUE(ordered->line_heads.empty()) << "heads are dropped after the pass";
        }
    }
}

TEST(LineOrder, ReversedLoopsOnSmallImagesWhereEveryCrossLineReadMatters) {
    // The reversed loop finishes every later line before an earlier one reads it: the
    // first lines of the blocks from last to first, then every other line from last to
    // first.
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
        velmora::utils::run_line_pass(*worst, reversed);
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

TEST(LineOrder, HeadsFirstThenTheBlocksFirstLinesThenTheRest) {
    struct Case {
        std::int32_t lines;
        std::int32_t block_rows;
        std::vector<std::int32_t> loop_counts;  // one entry per call of the loop, in order
    };
    const std::vector<Case> cases = {
        {10, 1, {10}},    // one loop: every line is its block's first
        {10, 0, {10}},    // below 1 counts as 1
        {10, 3, {4, 6}},  // blocks 0-2, 3-5, 6-8 and a short one, 9
        {9, 3, {3, 6}},   // whole blocks
        {2, 5, {1, 1}},   // one short block
        {1, 4, {1, 0}},   // the second loop runs over nothing
        {0, 3, {}},       // no lines, no loop
        {-2, 1, {}},
    };
    for (const Case& c : cases) {
        Info info;
        info.line_count = c.lines;
        info.line_length = 2;
        info.block_rows = c.block_rows;
        info.working_buffer.resize(c.lines > 0 ? static_cast<std::size_t>(c.lines) * 2 : 0);
        std::vector<std::int32_t> counts;
        std::vector<std::size_t> heads;
        // Records the calls without running a line: only the order is under test.
        velmora::utils::run_line_pass(info, [&](std::int32_t count, const Body&) {
            counts.push_back(count);
            heads.push_back(info.line_heads.size());
        });
        EXPECT_EQ(counts, c.loop_counts) << c.lines << " lines in blocks of " << c.block_rows;
        for (const std::size_t taken : heads) {
            EXPECT_EQ(taken, static_cast<std::size_t>(c.lines)) << "heads taken before the loops";
        }
        EXPECT_TRUE(info.line_heads.empty());
    }
}

// A line that fails is reported, whichever order the loop takes, and the other lines
// still run; a pass in which every line succeeds reports success.
TEST(LineOrder, APassWithAFailedLineReportsIt) {
    const auto cases = line_pass_cases::cases();
    const auto& c = cases.front();
    Params params;
    c.set(params);
    for (const auto& [loop_name, loop] : kLoops) {
        const auto whole = prepared(c.width, c.height, params, 3);
        ASSERT_NE(whole, nullptr);
        EXPECT_TRUE(velmora::utils::run_line_pass(*whole, loop)) << loop_name;

        // One line too many for the grid: the last line cannot run; the others do.
        const auto short_grid = prepared(c.width, c.height, params, 3);
        ASSERT_NE(short_grid, nullptr);
        short_grid->line_count += 1;
        EXPECT_FALSE(velmora::utils::run_line_pass(*short_grid, loop)) << loop_name;
        EXPECT_TRUE(short_grid->error_text.empty()) << "the line left no text of its own";
        EXPECT_TRUE(same_records(short_grid->working_buffer, whole->working_buffer)) << loop_name;
    }
}

TEST(LineOrder, LineHeadsNeedAWholeGrid) {
    Info info;
    info.line_count = 3;
    info.line_length = 4;
    info.working_buffer.resize(11);  // one record short
    velmora::utils::take_line_heads(info);
    EXPECT_TRUE(info.line_heads.empty());
    info.working_buffer.resize(12);
    info.working_buffer[8].key = 5.0f;
    velmora::utils::take_line_heads(info);
    ASSERT_EQ(info.line_heads.size(), 3u);
    EXPECT_EQ(info.line_heads[2].key, 5.0f);
}

}  // namespace
