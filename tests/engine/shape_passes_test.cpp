#include "engine/shape_passes.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "span_fixtures.h"

using namespace velmora::utils;
using namespace span_fixtures;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A buffer of `size` records whose red is its index and whose alpha marks it, so that a
// record's origin can be read back after any move.
Grid indexed(std::int32_t size) {
    Grid out;
    for (std::int32_t i = 0; i < size; ++i)
        out.push_back(make_record(float(i), 0.5f, 0.25f, 100.0f + float(i)));
    return out;
}

std::vector<float> floats(std::initializer_list<int> v) {
    return std::vector<float>(v.begin(), v.end());
}

}  // namespace

TEST(StretchSpan, LengthsAndSources) {
    struct Case {
        std::string name;
        std::int32_t n;
        float factor;
        std::int32_t limit;
        std::int32_t expected_length;
        std::vector<float> sources;  // red written at positions 0.. (sources are reds 10 + k)
    };
    const std::vector<Case> cases = {
        {"doubled", 10, 2.0f, 100, 20,
         floats({0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9})},
        {"capped", 10, 2.0f, 5, 5, floats({0, 0, 1, 1, 2})},
        {"halved", 10, 0.5f, 100, 5, floats({0, 2, 4, 6, 8})},
        {"one and a half", 4, 1.5f, 100, 6, floats({0, 0, 1, 2, 2, 3})},
        {"cap 0", 10, 2.0f, 0, 0, {}},
        {"beyond int32", 10, 1e9f, 100, 100, std::vector<float>(100, 0.0f)},
        {"infinite", 10, kInf, 7, 7, std::vector<float>(7, 0.0f)},
        {"tiny", 10, 1e-9f, 100, 0, {}},
        {"negative limit", 10, 2.0f, -4, 0, {}},
        // No length follows from NaN: the span stays as it is, capped by the limit.
        {"NaN", 10, kNaN, 100, 10, {}},
        {"NaN capped", 10, kNaN, 3, 3, {}},
    };
    for (const auto& c : cases) {
        Info info;
        info.working_buffer = indexed(120);
        info.effective.stretch_factor = c.factor;
        info.effective.stretch_priority = 2;
        std::vector<PixelRecord> pre;
        for (std::int32_t k = 0; k < c.n; ++k)
            pre.push_back(make_record(10.0f + float(k), 0.0f, 0.0f));
        const Grid before = info.working_buffer;
        EXPECT_EQ(stretch_span(info, 3, c.n, pre, c.limit), c.expected_length) << c.name;
        for (std::int32_t i = 0; i < 120; ++i) {
            const PixelRecord& rec = info.working_buffer[i];
            const std::int32_t pos = i - 3;
            if (pos >= 0 && pos < static_cast<std::int32_t>(c.sources.size())) {
                EXPECT_EQ(rec.color[kRed], 10.0f + c.sources[pos]) << c.name << " position " << pos;
                EXPECT_EQ(rec.color[kGreen], 0.0f) << c.name;
                EXPECT_EQ(rec.color[kAlpha], before[i].color[kAlpha]) << c.name;  // alpha stays
                EXPECT_EQ(rec.key_color[kRed], before[i].key_color[kRed]) << c.name;
            } else {
                EXPECT_TRUE(same_bits(rec, before[i])) << c.name << " record " << i;
            }
        }
    }
}

TEST(StretchSpan, PrioritiesPickTheirSource) {
    std::vector<PixelRecord> pre = {make_record(0.9f, 0, 0), make_record(0.8f, 0, 0)};
    struct Case {
        std::int32_t priority;
        std::vector<float> expected;
    };
    // Current span reds 0, 1 (records 0 and 1), pre-sort reds 0.9, 0.8.
    const std::vector<Case> cases = {
        {1, {0.0f, 0.0f, 1.0f, 1.0f}},
        {2, {0.9f, 0.9f, 0.8f, 0.8f}},
        // No source for other values: nothing written, the length still returned.
        {0, {0.0f, 1.0f, 2.0f, 3.0f}},
        {3, {0.0f, 1.0f, 2.0f, 3.0f}},
    };
    for (const auto& c : cases) {
        Info info;
        info.working_buffer = indexed(6);
        info.effective.stretch_factor = 2.0f;
        info.effective.stretch_priority = c.priority;
        EXPECT_EQ(stretch_span(info, 0, 2, pre, 6), 4) << c.priority;
        EXPECT_EQ(reds(info, 0, 4), c.expected) << c.priority;
    }
    // Priority 2 with a copy shorter than the span reads nothing.
    Info info;
    info.working_buffer = indexed(6);
    info.effective.stretch_priority = 2;
    EXPECT_EQ(stretch_span(info, 0, 3, pre, 6), 6);
    EXPECT_EQ(reds(info, 0, 6), floats({0, 1, 2, 3, 4, 5}));
}

// A span, as found and as stretched, must lie inside the working grid: one that does not
// is refused before a record is read or written, whichever source the priority picks.
TEST(StretchSpan, SpanOutsideTheGridIsRefused) {
    struct Case {
        std::string name;
        std::int32_t priority;
        std::int32_t start, length;
        float factor;
        bool refused;
        std::vector<float> reds;  // written from `start` on when the span fits
    };
    // A 12-record grid, reds 0..11; the unsorted copy has reds 20 + k.
    const std::vector<Case> cases = {
        // Shrunk to one record, which fits, but the span's ten records do not.
        {"sorted source, span past the end", 1, 10, 10, 0.1f, true, {}},
        {"unsorted source, span past the end", 2, 10, 10, 0.1f, true, {}},
        {"no source, span past the end", 0, 10, 10, 0.1f, true, {}},
        // The span fits, its stretched length does not.
        {"stretched past the end", 1, 8, 3, 2.0f, true, {}},
        {"negative start", 1, -1, 3, 0.5f, true, {}},
        // Spans that end at the grid's last record stretch as ever.
        {"sorted source, span up to the end", 1, 2, 10, 0.5f, false, floats({2, 4, 6, 8, 10})},
        {"unsorted source, span up to the end", 2, 2, 10, 0.5f, false,
         floats({20, 22, 24, 26, 28})},
        {"sorted source, stretched up to the end", 1, 9, 1, 3.0f, false, floats({9, 9, 9})},
    };
    std::vector<PixelRecord> pre;
    for (std::int32_t k = 0; k < 10; ++k) pre.push_back(make_record(20.0f + float(k), 0.0f, 0.0f));
    for (const auto& c : cases) {
        Info info;
        info.working_buffer = indexed(12);
        info.effective.stretch_factor = c.factor;
        info.effective.stretch_priority = c.priority;
        const Grid before = info.working_buffer;
        if (c.refused) {
            EXPECT_THROW(stretch_span(info, c.start, c.length, pre, 100), std::out_of_range)
                << c.name;
        } else {
            EXPECT_EQ(stretch_span(info, c.start, c.length, pre, 100),
                      static_cast<std::int32_t>(c.reds.size()))
                << c.name;
        }
        for (std::int32_t i = 0; i < 12; ++i) {
            const std::int32_t pos = i - c.start;
            if (pos >= 0 && pos < static_cast<std::int32_t>(c.reds.size())) {
                EXPECT_EQ(info.working_buffer[i].color[kRed], c.reds[pos]) << c.name << " " << pos;
            } else {
                EXPECT_TRUE(same_bits(info.working_buffer[i], before[i])) << c.name << " " << i;
            }
        }
    }
}

TEST(MirrorSpan, SecondHalfMirrorsTheFirst) {
    struct Case {
        std::int32_t n;
        bool mirror;
        std::vector<float> expected;
    };
    const std::vector<Case> cases = {
        {5, true, floats({0, 1, 2, 1, 0})}, {4, true, floats({0, 1, 1, 0})},
        {2, true, floats({0, 0})},          {1, true, floats({0})},
        {4, false, floats({0, 1, 2, 3})},   {0, true, {}},
    };
    for (const auto& c : cases) {
        Info info;
        info.working_buffer = indexed(c.n + 2);
        info.effective.mirror = c.mirror;
        mirror_span(info, 1, c.n);
        std::vector<float> got;
        for (float r : reds(info, 1, c.n)) got.push_back(r - 1.0f);
        EXPECT_EQ(got, c.expected) << c.n;
        // Whole records move: alpha goes along.
        for (std::int32_t i = 0; i < c.n; ++i)
            EXPECT_EQ(info.working_buffer[1 + i].color[kAlpha], 101.0f + c.expected[i]);
        EXPECT_EQ(info.working_buffer[0].color[kRed], 0.0f);
        EXPECT_EQ(info.working_buffer[c.n + 1].color[kRed], float(c.n + 1));
    }
}

TEST(CycleSpan, RotatesByTheEffectiveFraction) {
    struct Case {
        std::int32_t n;
        float effective_cycle;
        std::vector<float> expected;
    };
    const std::vector<Case> cases = {
        {4, 0.75f, floats({3, 0, 1, 2})},  // cycle 0.25
        {4, 1.5f, floats({2, 3, 0, 1})},   // cycle -0.5, k = 6
        {4, -0.5f, floats({0, 1, 2, 3})},  // cycle 1.5
        {4, 0.0f, floats({0, 1, 2, 3})},
        {10, 1.0f - 0.3f, floats({7, 8, 9, 0, 1, 2, 3, 4, 5, 6})},
        {1, 0.75f, floats({0})},
        {4, kNaN, floats({0, 1, 2, 3})},
        {4, kInf, floats({0, 1, 2, 3})},
        {4, 1e10f, floats({0, 1, 2, 3})},         // product beyond int32
        {4, 536870911.0f, floats({0, 1, 2, 3})},  // 4 x that rounds to 2^31
        {3, 715827882.0f, floats({0, 1, 2})},     // k just below 2^31: 2147483520 mod 3 = 0
    };
    for (const auto& c : cases) {
        Info info;
        info.working_buffer = indexed(c.n + 1);
        info.effective.cycle = c.effective_cycle;
        cycle_span(info, 1, c.n);
        std::vector<float> got;
        for (float r : reds(info, 1, c.n)) got.push_back(r - 1.0f);
        EXPECT_EQ(got, c.expected) << c.n << " " << c.effective_cycle;
        for (std::int32_t i = 0; i < c.n; ++i)
            EXPECT_EQ(info.working_buffer[1 + i].color[kAlpha], 101.0f + c.expected[i]);
        EXPECT_EQ(info.working_buffer[0].color[kRed], 0.0f);
    }
}

TEST(FeatherSpan, SharesOfTheCurrentColour) {
    struct Case {
        bool at_start;
        float feather;
        std::int32_t n;
        std::size_t pre_size;
        std::vector<float> shares;  // share of the current colour per position; -1 untouched
    };
    const std::vector<Case> cases = {
        {true, 0.5f, 10, 10, {0, 0.2f, 0.4f, 0.6f, 0.8f, -1, -1, -1, -1, -1}},
        {false, 0.5f, 10, 10, {-1, -1, -1, -1, -1, -1, 0.6f, 0.4f, 0.2f, 0}},
        {true, 0.1f, 10, 10, {0, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
        {false, 0.1f, 10, 10, {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
        {true, 0.05f, 10, 10, {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
        {false, 0.05f, 10, 10, {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
        // Zones longer than the span are clipped to it; weights follow the clipped length.
        {true, 3.0f, 4, 4, {0, 0.25f, 0.5f, 0.75f}},
        {false, 3.0f, 4, 4, {-1, 0.5f, 0.25f, 0}},
        // A lengthened span: positions past the pre-sort copy stay unblended.
        {true, 1.0f, 4, 2, {0, 0.25f, -1, -1}},
        {false, 1.0f, 4, 2, {-1, 0.5f, -1, -1}},
        {true, kNaN, 4, 4, {-1, -1, -1, -1}},
        {false, kInf, 4, 4, {-1, -1, -1, -1}},
        {true, 1e10f, 4, 4, {-1, -1, -1, -1}},  // the product converts to INT32_MIN
    };
    for (const auto& c : cases) {
        Info info;
        info.working_buffer = indexed(c.n + 2);
        for (auto& rec : info.working_buffer) rec.color[kRed] = 1.0f;
        std::vector<PixelRecord> pre(c.pre_size, make_record(0.0f, 0.0f, 0.0f, 7.0f));
        const Grid before = info.working_buffer;
        if (c.at_start) {
            info.effective.feather_start = c.feather;
            feather_span_start(info, 1, c.n, pre);
        } else {
            info.effective.feather_end = c.feather;
            feather_span_end(info, 1, c.n, pre);
        }
        for (std::int32_t i = 0; i < c.n + 2; ++i) {
            const PixelRecord& rec = info.working_buffer[i];
            const std::int32_t pos = i - 1;
            if (pos < 0 || pos >= c.n || c.shares[pos] < 0) {
                EXPECT_TRUE(same_bits(rec, before[i])) << c.feather << " record " << i;
                continue;
            }
            // Pre-sort red 0, current red 1: the blend is the weight itself.
            EXPECT_FLOAT_EQ(rec.color[kRed], c.shares[pos]) << c.feather << " position " << pos;
            EXPECT_EQ(rec.color[kAlpha], before[i].color[kAlpha]);
        }
    }
}

TEST(FeatherSpan, WeightsAndBlendToTheLastBit) {
    // Pre-sort red 0.3, current red 0.7: each blended position holds (1 − w) × 0.3 + w × 0.7
    // with w = i × (1 / m) on Windows and i / m on macOS (m = 10 at the start, 12 at the end).
    struct Case {
        bool at_start;
        std::int32_t n;
        std::vector<std::uint32_t> windows;  // by span position; 0 = untouched
        std::vector<std::pair<std::int32_t, std::uint32_t>> macos_differs;
    };
    const std::vector<Case> cases = {
        {true,
         10,
         {0x3E99999A, 0x3EAE147B, 0x3EC28F5C, 0x3ED70A3E, 0x3EEB851F, 0x3F000000, 0x3F0A3D71,
          0x3F147AE1, 0x3F1EB852, 0x3F28F5C2},
         {{9, 0x3F28F5C3}}},
        {false,
         12,
         {0, 0x3F222223, 0x3F199999, 0x3F111111, 0x3F088889, 0x3F000000, 0x3EEEEEF0, 0x3EDDDDDE,
          0x3ECCCCCD, 0x3EBBBBBC, 0x3EAAAAAB, 0x3E99999A},
         {{1, 0x3F222222}, {4, 0x3F088888}, {6, 0x3EEEEEEF}}},
    };
    for (const auto& c : cases) {
        Info info;
        info.working_buffer.assign(static_cast<std::size_t>(c.n), make_record(0.7f, 0.7f, 0.7f));
        const std::vector<PixelRecord> pre(static_cast<std::size_t>(c.n),
                                           make_record(0.3f, 0.3f, 0.3f));
        std::vector<std::uint32_t> expected = c.windows;
        if constexpr (apple_arithmetic) {
            for (const auto& [position, value] : c.macos_differs) expected[position] = value;
        }
        if (c.at_start) {
            info.effective.feather_start = 1.0f;
            feather_span_start(info, 0, c.n, pre);
        } else {
            info.effective.feather_end = 1.0f;
            feather_span_end(info, 0, c.n, pre);
        }
        for (std::int32_t i = 0; i < c.n; ++i) {
            const std::uint32_t want = expected[i] == 0 ? bits(0.7f) : expected[i];
            EXPECT_EQ(bits(info.working_buffer[i].color[kRed]), want)
                << (c.at_start ? "start" : "end") << " position " << i;
            EXPECT_EQ(bits(info.working_buffer[i].color[kBlue]), want);
        }
    }
}
