#include "engine/line_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/color_math.h"
#include "engine/noise.h"
#include "engine/prepare.h"
#include "span_fixtures.h"

using namespace velmora::utils;
using namespace span_fixtures;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

using Adjust = std::function<void(Info&)>;
const Adjust kNothing = [](Info&) {};

std::vector<float> touched(const Info& info, std::int32_t from, std::int32_t count) {
    std::vector<float> out;
    for (std::int32_t i = 0; i < count; ++i) out.push_back(info.working_buffer[from + i].touched);
    return out;
}

// Hundredths 0.01, 0.02, ... as their nearest floats, equal to the literals.
std::vector<float> ramp(int count) {
    std::vector<float> v;
    for (int i = 1; i <= count; ++i) v.push_back(float(i) / 100.0f);
    return v;
}

std::vector<float> concat(std::vector<float> a, const std::vector<float>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<float> reversed(std::vector<float> v) {
    std::reverse(v.begin(), v.end());
    return v;
}

// The span hash written out independently of the engine's, to predict random shifts.
std::int32_t random_shift(std::int32_t seed, std::uint32_t line, std::uint32_t counter,
                          std::int32_t len, float amount) {
    std::uint32_t h = static_cast<std::uint32_t>(seed);
    h = h ^ (line + 0x9E3779B9u + (h << 6) + (h >> 2));
    h = h ^ (counter + 0x9E3779B9u + (h << 6) + (h >> 2));
    const std::int32_t d = static_cast<std::int32_t>(h % static_cast<std::uint32_t>(len)) - len;
    return static_cast<std::int32_t>(static_cast<float>(d) * 0.5f * amount);
}

const std::vector<float> kDefaultRow = {0.9f, 0.1f, 0.3f, 0.2f, 0.8f, 0.4f, 0.6f, 0.05f, 0.35f};

}  // namespace

TEST(SortLine, EmptyOrMismatchedGridIsRefused) {
    Info info;
    EXPECT_FALSE(sort_line(info, 0));
    EXPECT_TRUE(info.working_buffer.empty());
    EXPECT_TRUE(info.error_text.empty());

    set_grid(info, {greys({0.3f, 0.1f})});
    const auto before = info.working_buffer;
    EXPECT_FALSE(sort_line(info, 1));  // no such line
    info.line_count = 2;               // a layout larger than the grid
    EXPECT_FALSE(sort_line(info, 1));
    for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_TRUE(same_bits(info.working_buffer[i], before[i]));
}

TEST(SortLine, SpanRules) {
    struct Case {
        std::string name;
        Adjust settings;  // before the layout is derived
        Adjust layout;    // after
        std::vector<float> row0;
        std::vector<float> row1;
        std::uint32_t line;
        std::vector<float> expected;
        std::vector<float> touched;
    };
    const auto tenth = ramp(10);
    const auto ninth = ramp(9);
    const std::vector<Case> cases = {
        // Each run below 0.5 is sorted with the record before it; column 0 opens the first span.
        {"default",
         kNothing,
         kNothing,
         kDefaultRow,
         kDefaultRow,
         0,
         {0.9f, 0.3f, 0.2f, 0.1f, 0.8f, 0.4f, 0.6f, 0.35f, 0.05f},
         std::vector<float>(9, 1.0f)},
        // The span open at the line end is never processed without fill.
        {"fill unset",
         [](Info& i) { i.effective.fill = false; },
         kNothing,
         kDefaultRow,
         kDefaultRow,
         0,
         {0.9f, 0.3f, 0.2f, 0.1f, 0.8f, 0.4f, 0.6f, 0.05f, 0.35f},
         {1, 1, 1, 1, 1, 1, 0, 0, 0}},
        // In the last line the grid's last record ends the last span and is never in one.
        {"last line",
         kNothing,
         kNothing,
         kDefaultRow,
         {0.9f, 0.1f, 0.3f, 0.2f, 0.8f, 0.4f, 0.05f, 0.07f, 0.35f},
         1,
         {0.9f, 0.3f, 0.2f, 0.1f, 0.8f, 0.4f, 0.07f, 0.05f, 0.35f},
         {1, 1, 1, 1, 1, 1, 1, 1, 0}},
        {"invert",
         [](Info& i) { i.effective.invert = true; },
         kNothing,
         kDefaultRow,
         kDefaultRow,
         0,
         {0.1f, 0.2f, 0.3f, 0.9f, 0.4f, 0.8f, 0.05f, 0.35f, 0.6f},
         std::vector<float>(9, 1.0f)},
        // affect 2: spans run while the value lies outside the range.
        {"affect 2",
         [](Info& i) { i.effective.affect = 2; },
         kNothing,
         kDefaultRow,
         kDefaultRow,
         0,
         {0.9f, 0.1f, 0.3f, 0.8f, 0.2f, 0.6f, 0.4f, 0.05f, 0.35f},
         {0, 0, 0, 1, 1, 1, 1, 0, 0}},
        // An affect code outside the list runs spans inside the range, as affect 1 does.
        {"affect 3",
         [](Info& i) { i.effective.affect = 3; },
         kNothing,
         kDefaultRow,
         kDefaultRow,
         0,
         {0.9f, 0.3f, 0.2f, 0.1f, 0.8f, 0.4f, 0.6f, 0.35f, 0.05f},
         std::vector<float>(9, 1.0f)},
        // max_span 3: spans of four records.
        {"max_span 3", kNothing, [](Info& i) { i.max_span = 3; }, tenth, tenth, 0,
         concat(concat(reversed(ramp(4)), {0.08f, 0.07f, 0.06f, 0.05f}), {0.1f, 0.09f}),
         std::vector<float>(10, 1.0f)},
        // A 9-record span closed by the high record at column 9.
        {"growth 1", kNothing, kNothing, concat(ninth, {0.9f}), tenth, 0,
         concat(reversed(ninth), {0.9f}), concat(std::vector<float>(9, 1.0f), {0.0f})},
        {"growth 0.5",
         [](Info& i) { i.effective.growth = 0.5f; },
         kNothing,
         concat(ninth, {0.9f}),
         tenth,
         0,
         {0.04f, 0.03f, 0.02f, 0.01f, 0.05f, 0.06f, 0.07f, 0.08f, 0.09f, 0.9f},
         {1, 1, 1, 1, 0, 0, 0, 0, 0, 0}},
        {"growth 1.5",
         [](Info& i) { i.effective.growth = 1.5f; },
         kNothing,
         concat(ninth, {0.9f}),
         tenth,
         0,
         {0.01f, 0.02f, 0.03f, 0.04f, 0.05f, 0.09f, 0.08f, 0.07f, 0.06f, 0.9f},
         {0, 0, 0, 0, 0, 1, 1, 1, 1, 0}},
        {"growth 2", [](Info& i) { i.effective.growth = 2.0f; }, kNothing, concat(ninth, {0.9f}),
         tenth, 0, concat(ninth, {0.9f}), std::vector<float>(10, 0.0f)},
        {"growth NaN", [](Info& i) { i.effective.growth = kNaN; }, kNothing, concat(ninth, {0.9f}),
         tenth, 0, concat(reversed(ninth), {0.9f}), concat(std::vector<float>(9, 1.0f), {0.0f})},
        // offset 0.25 on 10 records: the start moves by 2, the end stays.
        {"offset 0.25",
         [](Info& i) { i.effective.offset = 0.25f; },
         kNothing,
         concat(tenth, {0.9f}),
         concat(tenth, {0.9f}),
         0,
         {0.01f, 0.02f, 0.1f, 0.09f, 0.08f, 0.07f, 0.06f, 0.05f, 0.04f, 0.03f, 0.9f},
         {0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0}},
        // Any other output: neither sorted nor painted, but still marked.
        {"output 0", [](Info& i) { i.effective.output = 0; }, kNothing, kDefaultRow, kDefaultRow, 0,
         kDefaultRow, std::vector<float>(9, 1.0f)},
        {"output 3",
         [](Info& i) { i.effective.output = 3; },
         kNothing,
         kDefaultRow,
         kDefaultRow,
         0,
         {0.9f, 0.9f, 0.9f, 0.9f, 0.8f, 0.8f, 0.6f, 0.6f, 0.6f},
         std::vector<float>(9, 1.0f)},
        // The last span's end colour is the next line's first record.
        {"output 4",
         [](Info& i) { i.effective.output = 4; },
         kNothing,
         kDefaultRow,
         {0.45f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f},
         0,
         {0.8f, 0.8f, 0.8f, 0.8f, 0.6f, 0.6f, 0.45f, 0.45f, 0.45f},
         std::vector<float>(9, 1.0f)},
    };
    for (const auto& c : cases) {
        Info info;
        c.settings(info);
        set_grid(info, {greys(c.row0), greys(c.row1)});
        c.layout(info);
        const auto before = info.working_buffer;
        const auto n = static_cast<std::int32_t>(c.row0.size());
        EXPECT_TRUE(sort_line(info, c.line)) << c.name;
        EXPECT_EQ(reds(info, n * c.line, n), c.expected) << c.name;
        EXPECT_EQ(touched(info, n * c.line, n), c.touched) << c.name;
        const std::uint32_t other = 1 - c.line;
        for (std::int32_t i = 0; i < n; ++i) {
            EXPECT_TRUE(same_bits(info.working_buffer[other * n + i], before[other * n + i]))
                << c.name;
        }
    }
}

TEST(SortLine, SortIsStableInBothDirections) {
    // 300 records with only three distinct keys (red), told apart by their green; the
    // record before the run is included in the span, as every record is inside.
    Grid row;
    std::uint32_t state = 12345;
    for (int i = 0; i < 300; ++i) {
        state = state * 1103515245u + 12345u;
        const float red = 0.1f * float((state >> 16) % 3);
        row.push_back(make_record(red, float(i) / 1000.0f, 0.0f));
    }
    for (bool invert : {false, true}) {
        Info info;
        info.effective.sortby = 1;
        info.effective.invert = invert;
        set_grid(info, {row, row});
        ASSERT_TRUE(sort_line(info, 0));
        Grid expected = row;
        std::stable_sort(
            expected.begin(), expected.end(), [invert](const PixelRecord& a, const PixelRecord& b) {
                return invert ? a.color[kRed] < b.color[kRed] : a.color[kRed] > b.color[kRed];
            });
        for (std::size_t i = 0; i < row.size(); ++i) {
            EXPECT_EQ(info.working_buffer[i].color[kGreen], expected[i].color[kGreen])
                << invert << " at " << i;
            EXPECT_EQ(info.working_buffer[i].key, expected[i].color[kRed]);  // the key was stored
        }
    }
}

TEST(SortLine, NaNKeysSortLastWithoutHarm) {
    Grid row = greys({0.2f, 0.1f, 0.3f, 0.25f, 0.15f});
    row[1].key_color[kRed] = row[1].key_color[kGreen] = kNaN;
    row[3].key_color[kRed] = kNaN;
    for (bool invert : {false, true}) {
        Info info;
        info.effective.invert = invert;
        set_grid(info, {row, row});
        ASSERT_TRUE(sort_line(info, 0));
        EXPECT_EQ(reds(info, 0, 5), (invert ? std::vector<float>{0.1f, 0.25f, 0.15f, 0.2f, 0.3f}
                                            : std::vector<float>{0.3f, 0.2f, 0.15f, 0.1f, 0.25f}));
    }
}

TEST(SortLine, PreserveAlphaKeepsAlphaInPlace) {
    Grid row;
    const float values[] = {0.1f, 0.4f, 0.2f, 0.3f};
    for (int i = 0; i < 4; ++i)
        row.push_back(make_record(values[i], values[i], values[i], 0.5f + 0.1f * float(i)));
    for (bool preserve : {false, true}) {
        Info info;
        info.effective.preserve_alpha = preserve;
        set_grid(info, {row, row});
        ASSERT_TRUE(sort_line(info, 0));
        EXPECT_EQ(reds(info, 0, 4), (std::vector<float>{0.4f, 0.3f, 0.2f, 0.1f}));
        std::vector<float> alpha;
        for (int i = 0; i < 4; ++i) alpha.push_back(info.working_buffer[i].color[kAlpha]);
        EXPECT_EQ(alpha, (preserve ? std::vector<float>{0.5f, 0.6f, 0.7f, 0.8f}
                                   : std::vector<float>{0.6f, 0.8f, 0.7f, 0.5f}));
    }
}

TEST(SortLine, GradientWeights) {
    // Span of 4 from red 1 to the closing record's red 0 (and green 0 to 1): the red is t.
    const Grid row = {make_record(1.0f, 0.0f, 0.0f), grey(0.1f), grey(0.1f),
                                          grey(0.1f), make_record(0.0f, 1.0f, 0.0f)};
    for (bool invert : {false, true}) {
        Info info;
        info.effective.output = 2;
        info.effective.invert = invert;
        set_grid(info, {row, row});
        ASSERT_TRUE(sort_line(info, 0));
        const std::vector<float> t = invert ? std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f}
                                            : std::vector<float>{1.0f, 0.75f, 0.5f, 0.25f};
        EXPECT_EQ(reds(info, 0, 4), t) << invert;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(info.working_buffer[i].color[kGreen], 1.0f - t[i]) << invert;
            EXPECT_EQ(info.working_buffer[i].color[kAlpha], 1.0f);
        }
    }
}

TEST(SortLine, EndColourFromTheNextLineAsBeforeThePass) {
    // Line 1's own pass paints its first record 0.9 (output 2 inverted starts with the end
    // colour); line 0 must still see 0.1.
    const auto rows = std::vector<Grid>{greys({0.1f, 0.2f, 0.3f, 0.4f}),
                                                            greys({0.1f, 0.2f, 0.9f, 0.3f})};
    for (int output : {2, 4}) {
        Info serial;
        serial.effective.output = output;
        serial.effective.invert = output == 2;
        set_grid(serial, rows);
        sort_lines_in_order(serial);
        EXPECT_EQ(serial.working_buffer[4].color[kRed], 0.9f);

        Info reversed_order;
        reversed_order.effective.output = output;
        reversed_order.effective.invert = output == 2;
        set_grid(reversed_order, rows);
        reversed_order.line_heads = {reversed_order.working_buffer[0],
                                     reversed_order.working_buffer[4]};
        ASSERT_TRUE(sort_line(reversed_order, 1));
        ASSERT_TRUE(sort_line(reversed_order, 0));
        for (std::size_t i = 0; i < 8; ++i) {
            EXPECT_TRUE(same_bits(reversed_order.working_buffer[i], serial.working_buffer[i]))
                << output << " " << i;
        }
        EXPECT_EQ(reds(serial, 0, 4), (std::vector<float>(4, 0.1f)));
    }
    // In the last line the end is the grid's last record, which stays out of the span.
    Info last;
    last.effective.output = 4;
    set_grid(last, {greys({0.1f, 0.2f, 0.3f, 0.4f}), greys({0.1f, 0.2f, 0.3f, 0.4f})});
    ASSERT_TRUE(sort_line(last, 1));
    EXPECT_EQ(reds(last, 4, 4), (std::vector<float>(4, 0.4f)));
    EXPECT_EQ(touched(last, 4, 4), (std::vector<float>{1, 1, 1, 0}));
}

TEST(SortLine, StretchCapAndPositions) {
    // A span closed at the line end gets a cap of 0: sorted, but not marked.
    {
        Info info;
        info.effective.stretch = true;
        set_grid(info, {greys({0.1f, 0.3f, 0.2f, 0.4f}), greys({0.1f, 0.3f, 0.2f, 0.4f})});
        ASSERT_TRUE(sort_line(info, 0));
        EXPECT_EQ(reds(info, 0, 4), (std::vector<float>{0.4f, 0.3f, 0.2f, 0.1f}));
        EXPECT_EQ(touched(info, 0, 4), (std::vector<float>(4, 0.0f)));
    }
    // Four records stretched to eight: positions run past 1 (output 7 asks for them).
    for (bool invert : {false, true}) {
        Info info;
        info.effective.stretch = true;
        info.effective.output = 7;
        info.effective.invert = invert;
        const auto row =
            greys({0.1f, 0.2f, 0.3f, 0.4f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f});
        set_grid(info, {row, row});
        ASSERT_TRUE(sort_line(info, 0));
        EXPECT_EQ(reds(info, 0, 9),
                  (std::vector<float>{0.1f, 0.1f, 0.2f, 0.2f, 0.3f, 0.3f, 0.4f, 0.4f, 0.9f}));
        EXPECT_EQ(touched(info, 0, 9), (std::vector<float>{1, 1, 1, 1, 1, 1, 1, 1, 0}));
        for (int i = 0; i < 8; ++i) {
            const float expected = invert ? 1.0f - 0.25f * float(i) : 0.25f * float(i);
            EXPECT_EQ(info.working_buffer[i].position, expected) << invert << " " << i;
        }
    }
}

TEST(SortLine, RandomShiftIsClampedAndRepeatable) {
    // Line 1 of three, one span of 10 (column 10 closes it), offset_random 1.
    const auto row = greys(concat(ramp(10), {0.9f}));
    std::int32_t seed = 0;
    while (random_shift(seed, 1, 1, 10, 1.0f) > -2) ++seed;
    const std::int32_t shift = random_shift(seed, 1, 1, 10, 1.0f);

    Grid first_run;
    for (int run = 0; run < 2; ++run) {
        Info info;
        info.effective.offset_random = 1.0f;
        info.effective.random_seed = seed;
        set_grid(info, {row, row, row});
        ASSERT_TRUE(sort_line(info, 1));
        // The start stays at the line's first record; the end moves back by the whole shift.
        const std::int32_t kept = 10 + shift;
        std::vector<float> expected = reversed(ramp(kept));
        for (int i = kept + 1; i <= 10; ++i) expected.push_back(float(i) / 100.0f);
        expected.push_back(0.9f);
        EXPECT_EQ(reds(info, 11, 11), expected);
        if (run == 0) {
            first_run = info.working_buffer;
        } else {
            for (std::size_t i = 0; i < first_run.size(); ++i)
                EXPECT_TRUE(same_bits(info.working_buffer[i], first_run[i]));
        }
    }
}

TEST(SortLine, EmptySpanAtColumnZeroCounts) {
    // Column 0 closes an empty span, so the 10-record span after it is the second.
    const auto row = greys(concat(concat({0.95f}, ramp(9)), {0.9f}));
    std::int32_t seed = 0;
    while (random_shift(seed, 0, 2, 10, 1.0f) == random_shift(seed, 0, 1, 10, 1.0f) ||
           random_shift(seed, 0, 2, 10, 1.0f) > -2)
        ++seed;
    const std::int32_t kept = 10 + random_shift(seed, 0, 2, 10, 1.0f);
    Info info;
    info.effective.offset_random = 1.0f;
    info.effective.random_seed = seed;
    set_grid(info, {row, row});
    ASSERT_TRUE(sort_line(info, 0));
    std::vector<float> expected(kept, 1.0f);
    expected.resize(11, 0.0f);
    EXPECT_EQ(touched(info, 0, 11), expected);
}

TEST(SortLine, BlockRowsReadTheFinishedFirstLine) {
    // Ascending sorts move line 0's high record from column 3 to column 5; line 1 then
    // finds one span of five records, line 2 (a block of its own) its own spans.
    Info info;
    info.effective.invert = true;
    set_grid(info, {greys({0.1f, 0.3f, 0.2f, 0.9f, 0.4f, 0.45f}),
                    greys({0.4f, 0.35f, 0.3f, 0.25f, 0.2f, 0.15f}),
                    greys({0.15f, 0.9f, 0.2f, 0.3f, 0.25f, 0.1f})});
    info.block_rows = 2;
    sort_lines_in_order(info);
    EXPECT_EQ(reds(info, 0, 6), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.45f, 0.9f}));
    EXPECT_EQ(reds(info, 6, 6), (std::vector<float>{0.2f, 0.25f, 0.3f, 0.35f, 0.4f, 0.15f}));
    EXPECT_EQ(reds(info, 12, 6), (std::vector<float>{0.15f, 0.2f, 0.25f, 0.3f, 0.9f, 0.1f}));
}

TEST(SortLine, BlockRowsUseTheirOwnLinesNoise) {
    // Line 1 of a block behaves as a first line whose trigger colours are line 0's after
    // its pass, with line 1's own noise coordinates.
    Grid row0, row1;
    std::uint32_t state = 99;
    for (int i = 0; i < 64; ++i) {
        state = state * 1664525u + 1013904223u;
        row0.push_back(grey(0.3f + 0.4f * float(state >> 8) / 16777216.0f));
        state = state * 1664525u + 1013904223u;
        row1.push_back(grey(float(state >> 8) / 16777216.0f));
    }
    const auto settings = [](Info& info) {
        info.effective.noise = 0.4f;
        info.effective.noise_scale = 0.37f;
    };
    Info blocks;
    settings(blocks);
    set_grid(blocks, {row0, row1, row1});
    blocks.block_rows = 2;
    ASSERT_TRUE(sort_line(blocks, 0));

    Info alone;
    settings(alone);
    Grid borrowed = row1;
    for (int i = 0; i < 64; ++i) {
        std::copy(std::begin(blocks.working_buffer[i].trigger_color),
                  std::end(blocks.working_buffer[i].trigger_color), borrowed[i].trigger_color);
    }
    set_grid(alone, {row0, borrowed, row1});
    ASSERT_TRUE(sort_line(blocks, 1));
    ASSERT_TRUE(sort_line(alone, 1));
    for (int i = 64; i < 128; ++i) {
        EXPECT_EQ(blocks.working_buffer[i].color[kRed], alone.working_buffer[i].color[kRed]) << i;
    }
    // The noise mattered: without it the line comes out otherwise.
    Info quiet;
    set_grid(quiet, {row0, borrowed, row1});
    ASSERT_TRUE(sort_line(quiet, 1));
    EXPECT_NE(reds(quiet, 64, 64), reds(alone, 64, 64));
}

TEST(SortLine, NoiseOnlyWhenStrengthAndOctaves) {
    Grid row;
    for (int i = 0; i < 40; ++i) row.push_back(grey(0.35f + 0.01f * float(i % 30)));
    const auto run = [&](float noise, std::int32_t octaves) {
        Info info;
        info.effective.noise = noise;
        info.effective.noise_octaves = octaves;
        info.effective.noise_scale = 0.3f;
        set_grid(info, {row, row});
        sort_line(info, 1);
        return info.working_buffer;
    };
    const auto differs = [](const Grid& a, const Grid& b) {
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same_bits(a[i], b[i])) return true;
        return false;
    };
    const auto plain = run(0.0f, 4);
    EXPECT_FALSE(differs(run(0.5f, 0), plain));
    EXPECT_FALSE(differs(run(0.5f, -3), plain));
    EXPECT_FALSE(differs(run(kNaN, 4), plain));
    EXPECT_TRUE(differs(run(0.5f, 4), plain));
    EXPECT_TRUE(differs(run(-0.5f, 4), plain));  // negative strength still applies
}

TEST(TriggerAndKey, SelectorTables) {
    const float a = 0.9f, r = 0.6f, g = 0.2f, b = 0.7f;
    const float luma = (0.7152f * g + 0.2126f * r) + 0.0722f * b;
    const Hsv hsv = rgb_to_hsv(r, g, b);
    const float hue = apple_arithmetic ? hsv.hue / 360.0f : hsv.hue * 0.0027777778f;
    const PixelRecord rec = make_record(r, g, b, a);
    struct Case {
        std::int32_t code;
        float trigger, key;
    };
    const std::vector<Case> cases = {
        {1, r, r},
        {2, g, g},
        {3, b, b},
        {4, a, a},
        {5, g, g},
        {6, b, b},
        {7, luma, 0.0f},  // two of three above 0.5: even
        {8, hsv.saturation, luma},
        {9, hue, hsv.saturation},
        {10, luma, hue},
        {0, luma, luma},
        {-7, luma, luma},
        {11, luma, luma},
        {std::numeric_limits<std::int32_t>::max(), luma, luma},
        {std::numeric_limits<std::int32_t>::min(), luma, luma},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bits(trigger_value(c.code, r, g, b, a)), bits(c.trigger)) << c.code;
        EXPECT_EQ(bits(sort_key(rec, c.code)), bits(c.key)) << c.code;
    }
    // Parity: strict tests, odd count gives 1.
    EXPECT_EQ(sort_key(make_record(0.6f, 0.6f, 0.6f), 7), 1.0f);
    EXPECT_EQ(sort_key(make_record(0.5f, 0.5f, 0.9f), 7), 1.0f);
    EXPECT_EQ(sort_key(make_record(0.5f, 0.5f, 0.5f), 7), 0.0f);
    // The key comes from the key colour, not the colour.
    PixelRecord moved = rec;
    moved.color[kRed] = 0.0f;
    EXPECT_EQ(sort_key(moved, 1), r);
}

TEST(SortLine, HugeSettingsStayInsideTheLine) {
    struct Case {
        std::string name;
        Adjust settings;
        Adjust layout;
    };
    const float big = 1e30f;
    std::vector<Case> cases;
    const auto add = [&](std::string name, Adjust settings, Adjust layout = kNothing) {
        cases.push_back({std::move(name), std::move(settings), std::move(layout)});
    };
    for (float v : {big, -big, kInf, -kInf, kNaN, 3e9f}) {
        const std::string s = std::to_string(v);
        add("offset " + s, [v](Info& i) { i.effective.offset = v; });
        add("offset_random " + s, [v](Info& i) {
            i.effective.offset_random = v;
            i.effective.offset = v;
        });
        add("growth " + s, [v](Info& i) { i.effective.growth = v; });
        add("stretch " + s, [v](Info& i) {
            i.effective.stretch = true;
            i.effective.stretch_factor = v;
            i.effective.feather_end = 0.5f;
            i.effective.feather_start = v;
            i.effective.output = 7;
        });
        add("stretch current " + s, [v](Info& i) {
            i.effective.stretch = true;
            i.effective.stretch_priority = 1;
            i.effective.stretch_factor = v;
            i.effective.mirror = true;
            i.effective.cycle = v;
        });
        add("cycle " + s, [v](Info& i) { i.effective.cycle = v; });
        add("feather " + s, [v](Info& i) {
            i.effective.feather_start = v;
            i.effective.feather_end = v;
        });
        add("block_width " + s, [v](Info& i) { i.effective.block_width = v; });
        add("pop " + s, [v](Info& i) {
            i.effective.pop = v;
            i.effective.pop_where = 2;
        });
        add("gradient growth " + s, [v](Info& i) {
            i.effective.output = 2;
            i.effective.growth = v;
            i.effective.offset = v;
        });
    }
    add("blur max", [](Info& i) { i.effective.blur = 2147483647; });
    add("octaves max", [](Info& i) {
        i.effective.noise = 1.0f;
        i.effective.noise_octaves = 2147483647;
    });
    add("stretch priority 7", [](Info& i) {
        i.effective.stretch = true;
        i.effective.stretch_priority = 7;
        i.effective.feather_end = 3.0f;
    });
    add(
        "stretch with stale flags", [](Info& i) { i.effective.stretch_factor = 100.0f; },
        [](Info& i) {
            i.needs_stretch = true;  // no pre-sort copy taken
            i.needs_feather_end = true;
            i.effective.feather_end = 1.0f;
        });
    add("max_span extremes", kNothing, [](Info& i) { i.max_span = -2147483647 - 1; });
    add("scan past the line", kNothing, [](Info& i) { i.scan_limit = 2147483647; });
    add("block rows beyond lines", kNothing, [](Info& i) { i.block_rows = 2147483647; });
    add("threshold NaN", [](Info& i) {
        i.effective.threshold = kNaN;
        i.effective.affect = 2;
    });

    Grid row;
    std::uint32_t state = 7;
    for (int i = 0; i < 37; ++i) {
        state = state * 1664525u + 1013904223u;
        row.push_back(grey(float(state >> 8) / 16777216.0f));
    }
    for (const auto& c : cases) {
        for (std::uint32_t line = 0; line < 3; ++line) {
            Info info;
            c.settings(info);
            set_grid(info, {row, row, row});
            c.layout(info);
            const auto before = info.working_buffer;
            EXPECT_TRUE(sort_line(info, line))
                << c.name << " line " << line << ": " << info.error_text;
            for (std::size_t i = 0; i < before.size(); ++i) {
                if (i / row.size() != line) {
                    ASSERT_TRUE(same_bits(info.working_buffer[i], before[i]))
                        << c.name << " line " << line;
                }
            }
        }
    }
}

TEST(LinePass, ThroughPrepareAndTakeout) {
    // A 6 x 2 image with block_width 0.5: effective 0.25, so max_span = trunc(6 x 0.25) = 1
    // and no span holds more than two records. Line 0: spans 0-1, 2-3, 4-5, each sorted
    // largest first. Line 1, the last: the same two spans, then the span closed at the
    // line end stops before the grid's last record and holds one record only.
    const std::vector<float> row = {0.1f, 0.2f, 0.3f, 0.4f, 0.15f, 0.25f};
    Info info;
    info.params.block_width = 0.5f;
    for (int y = 0; y < 2; ++y) {
        for (float v : row) info.image.push_back(make_record(v, v, v, 0.75f));
    }
    ASSERT_TRUE(prepare(info, 6, 2));
    sort_lines_in_order(info);
    ASSERT_TRUE(takeout_pixels(info));
    ASSERT_EQ(info.image.size(), 12u);
    const std::vector<float> expected = {0.2f, 0.1f, 0.4f, 0.3f, 0.25f, 0.15f,
                                         0.2f, 0.1f, 0.4f, 0.3f, 0.15f, 0.25f};
    const std::vector<float> marks = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0};
    for (std::size_t i = 0; i < 12; ++i) {
        const PixelRecord& rec = info.image[i];
        EXPECT_EQ(rec.color[kRed], expected[i]) << i;
        EXPECT_EQ(rec.color[kBlue], expected[i]) << i;
        EXPECT_EQ(rec.color[kAlpha], 0.75f) << i;
        EXPECT_EQ(rec.key_color[kGreen], expected[i]) << i;  // whole records moved
        EXPECT_EQ(rec.touched, marks[i]) << i;
    }
}

TEST(SortLine, PositionsDivideAndGradientsTakeTheLibrarysQuotient) {
    // A span of ten records (column 10 closes it) where the two forms part in the last bit:
    // the position is the quotient i / 10 (9 / 10 = 0x3F666666), the gradient weight the
    // product i × (1 / 10) (9 × 0.1 = 0x3F666667). The macOS library divides for the
    // gradient too (i / 10), which parts from the Windows value at the last record.
    const auto row = greys({0.3f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.7f});
    struct Case {
        const char* name;
        std::int32_t output;
        bool invert;
        std::vector<std::uint32_t> expected;             // position (output 7) or red (output 2)
        std::vector<std::uint32_t> apple_expected = {};  // when the macOS value differs
    };
    const std::vector<Case> cases = {
        {"positions",
         7,
         false,
         {0x00000000, 0x3DCCCCCD, 0x3E4CCCCD, 0x3E99999A, 0x3ECCCCCD, 0x3F000000, 0x3F19999A,
          0x3F333333, 0x3F4CCCCD, 0x3F666666}},
        {"positions inverted",
         7,
         true,
         {0x3F800000, 0x3F666666, 0x3F4CCCCD, 0x3F333333, 0x3F19999A, 0x3F000000, 0x3ECCCCCC,
          0x3E99999A, 0x3E4CCCCC, 0x3DCCCCD0}},
        // t × 0.3 + (1 − t) × 0.7 with t = 1 − i × (1 / 10).
        {"gradient",
         2,
         false,
         {0x3E99999A, 0x3EAE147C, 0x3EC28F5C, 0x3ED70A3E, 0x3EEB851E, 0x3F000000, 0x3F0A3D71,
          0x3F147AE1, 0x3F1EB852, 0x3F28F5C2},
         {0x3E99999A, 0x3EAE147C, 0x3EC28F5C, 0x3ED70A3E, 0x3EEB851E, 0x3F000000, 0x3F0A3D71,
          0x3F147AE1, 0x3F1EB852, 0x3F28F5C3}},
        {"gradient inverted",
         2,
         true,
         {0x3F333333, 0x3F28F5C2, 0x3F1EB852, 0x3F147AE1, 0x3F0A3D71, 0x3F000000, 0x3EEB851E,
          0x3ED70A3E, 0x3EC28F5C, 0x3EAE147A},
         {0x3F333333, 0x3F28F5C2, 0x3F1EB852, 0x3F147AE1, 0x3F0A3D71, 0x3F000000, 0x3EEB851E,
          0x3ED70A3E, 0x3EC28F5C, 0x3EAE147C}},
    };
    for (const auto& c : cases) {
        Info info;
        info.effective.output = c.output;
        info.effective.invert = c.invert;
        set_grid(info, {row, row});
        ASSERT_TRUE(sort_line(info, 0)) << c.name;
        for (std::int32_t i = 0; i < 10; ++i) {
            const PixelRecord& rec = info.working_buffer[i];
            const float got = c.output == 7 ? rec.position : rec.color[kRed];
            const auto& expected =
                apple_arithmetic && !c.apple_expected.empty() ? c.apple_expected : c.expected;
            EXPECT_EQ(bits(got), expected[i]) << c.name << " at " << i;
        }
    }
}

TEST(SortLine, NoiseShiftIsTakenFromSinglePrecisionCoordinates) {
    // Column 3 of line 3 is inside exactly when red 0 plus its noise shift lies below
    // threshold_out; every other column is decided far from the bound. The shift, worked out
    // here step by step: x = 3 × s and y = 3 × s as float products widened to double, three
    // octaves summed in double, clamped, narrowed to float, times the strength.
    const float scale = 0.21f;
    const float strength = 0.7f;
    Info probe;
    const double x = static_cast<double>(3.0f * scale);
    const double y = static_cast<double>(3.0f * scale);
    double total = 0.0;
    for (int octave = 0; octave < 3; ++octave) {
        total += perlin_noise_2d(probe.permutation, x * (1 << octave), y * (1 << octave)) /
                 static_cast<double>(1 << octave);
    }
    const float shift = static_cast<float>(std::clamp(total, -1.0, 1.0)) * strength;
    // The double products 3 × s give another shift (0.057812765 for 0.057812758), so the
    // test tells the two apart.
    if constexpr (!apple_arithmetic) {
        double wide_total = 0.0;
        for (int octave = 0; octave < 3; ++octave) {
            const double wide = 3.0 * static_cast<double>(scale) * (1 << octave);
            wide_total +=
                perlin_noise_2d(probe.permutation, wide, wide) / static_cast<double>(1 << octave);
        }
        ASSERT_NE(bits(static_cast<float>(std::clamp(wide_total, -1.0, 1.0)) * strength),
                  bits(shift));
    }

    const auto row = [](float tested) { return greys({-10.0f, -10.0f, -10.0f, tested, 10.0f}); };
    for (const bool just_above : {false, true}) {
        Info info;
        info.effective.trigger = 1;
        info.effective.noise = strength;
        info.effective.noise_scale = scale;
        info.effective.noise_octaves = 3;
        info.effective.threshold = -100.0f;
        info.effective.threshold_out =
            just_above ? std::nextafter(shift, 1.0f) : shift;  // the bound is exclusive
        set_grid(info, {row(0.5f), row(0.5f), row(0.5f), row(0.0f), row(0.5f)});
        ASSERT_TRUE(sort_line(info, 3));
        EXPECT_EQ(touched(info, 15, 5), (std::vector<float>{1, 1, 1, just_above ? 1.0f : 0.0f, 0}))
            << "threshold_out " << (just_above ? "just above" : "at") << " the shift";
    }
}
