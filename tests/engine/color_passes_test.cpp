/*
 * Tests the colour conversions rgb_to_hsv and hsv_to_rgb and the span passes blur_span and
 * pop_span, mostly by comparing the exact bit patterns of their float results. Some expected
 * values depend on apple_arithmetic, which selects between a reciprocal product and a true
 * division for the same step. The span tests build an Info whose working_buffer holds records from
 * make_record, set the relevant fields of info.effective, and call the pass with a start index and
 * a length. They then check both what the pass must change and that other fields of each record
 * (alpha, position, key, trigger and key colours) pass through unchanged.
 */
#include "engine/color_passes.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "engine/color_math.h"
#include "span_fixtures.h"

using namespace velmora::utils;
using namespace span_fixtures;

namespace {

// Used as an input to check that NaN saturation, NaN channels and a NaN pop are handled.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The value this build must give: the Windows library's (a product with the single-precision
// reciprocal) or the macOS library's (a division).
float by_form(float windows, float macos) { return apple_arithmetic ? macos : windows; }

// Builds one grey record per input value (that value in red, green and blue, alpha 0.5) and sets
// the blur radius; it returns info so the call can be chained.
Info& blur_info(Info& info, const std::vector<float>& red, std::int32_t radius) {
    Grid row;
    for (float r : red) row.push_back(make_record(r, r, r, 0.5f));
    info.working_buffer = row;
    info.effective.blur = radius;
    return info;
}

}  // namespace

TEST(RgbToHsv, GreysPrimariesAndTheHueWrapBitForBit) {
    struct Case {
        float r, g, b;
        float hue, saturation, value;
    };
    const std::vector<Case> cases = {
        {0.5f, 0.5f, 0.5f, 0.0f, 0.0f, 0.5f},
        {0.0f, 0.0f, 1.0f, 240.0f, 1.0f, 1.0f},
        {1.0f, 0.0f, 0.5f, 330.0f, 1.0f, 1.0f},  // -30 plus 360
        {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
        {1.0f, 1.0f, 1.000009f, 0.0f, 0.0f, 1.000009f},  // spread below 1e-5: grey
    };
    for (const auto& c : cases) {
        const Hsv hsv = rgb_to_hsv(c.r, c.g, c.b);
        // Comparing bit patterns rather than floats makes a difference of one unit in the last
        // place, or -0 against +0, fail the case.
        EXPECT_EQ(bits(hsv.hue), bits(c.hue)) << c.r << " " << c.g << " " << c.b;
        EXPECT_EQ(bits(hsv.saturation), bits(c.saturation)) << c.r << " " << c.g << " " << c.b;
        EXPECT_EQ(bits(hsv.value), bits(c.value)) << c.r << " " << c.g << " " << c.b;
    }
}

TEST(HsvToRgb, SectorsAndHue360) {
    // Hue 360 is hue 0; saturation 0 or NaN gives grey.
    const Rgb at0 = hsv_to_rgb(0.0f, 0.5f, 0.8f);
    const Rgb at360 = hsv_to_rgb(360.0f, 0.5f, 0.8f);
    EXPECT_EQ(bits(at0.red), bits(at360.red));
    EXPECT_EQ(bits(at0.green), bits(at360.green));
    EXPECT_EQ(bits(at0.blue), bits(at360.blue));
    // A saturation of 0, a negative one or NaN all give grey at the value 0.3.
    for (float s : {0.0f, -1.0f, kNaN}) {
        const Rgb g = hsv_to_rgb(120.0f, s, 0.3f);
        EXPECT_EQ(g.red, 0.3f);
        EXPECT_EQ(g.green, 0.3f);
        EXPECT_EQ(g.blue, 0.3f);
    }
    struct Case {
        float hue;
        Rgb rgb;
    };
    // Saturation 1, value 1: the pure sector colours (hue 300 lands a hair past sector 5's
    // start through the reciprocal of 60, hence the tolerance).
    const std::vector<Case> cases = {
        {0.0f, {1, 0, 0}},   {120.0f, {0, 1, 0}}, {240.0f, {0, 0, 1}},
        {300.0f, {1, 0, 1}}, {60.0f, {1, 1, 0}},
    };
    for (const auto& c : cases) {
        const Rgb rgb = hsv_to_rgb(c.hue, 1.0f, 1.0f);
        EXPECT_NEAR(rgb.red, c.rgb.red, 1e-6) << c.hue;
        EXPECT_NEAR(rgb.green, c.rgb.green, 1e-6) << c.hue;
        EXPECT_NEAR(rgb.blue, c.rgb.blue, 1e-6) << c.hue;
    }
}

// Radius 1 over {0, 0.25, 1}: the end windows are cut to two records, giving (0 + 0.25) / 2 =
// 0.125 and (0.25 + 1) / 2 = 0.625, while the middle record gets 1.25 / 3. With radius 2 over five
// records, index 1 gets (0 + 0.25 + 1 + 0.5) / 4 = 0.4375. A radius of 2147483647 must not
// overflow and gives the mean of the whole span at every index.
TEST(BlurSpan, WindowMeansClampedBitForBit) {
    struct Case {
        std::vector<float> red;
        std::int32_t radius;
        std::vector<float> expected;
    };
    const float third = by_form(0.4166667f, 0.41666666f);  // 1.25 over a window of 3
    const std::vector<Case> cases = {
        {{0.0f, 0.25f, 1.0f}, 1, {0.125f, third, 0.625f}},
        {{0.0f, 0.25f, 1.0f, 0.5f, 0.75f}, 2, {third, 0.4375f, 0.5f, 0.625f, 0.75f}},
        {{0.7f}, 1, {0.7f}},
        {{1.5f}, 4, {1.0f}},  // clamped to [0, 1]
        {{0.25f, 0.75f}, 3, {0.5f, 0.5f}},
        {{0.25f, 0.75f}, 0, {0.5f, 0.5f}},  // radius at least 1
        {{0.25f, 0.75f, 0.5f}, 2147483647, {0.5f, 0.5f, 0.5f}},
        {{-0.5f, kNaN}, 0, {0.0f, 0.0f}},  // negative and NaN become 0
    };
    for (const auto& c : cases) {
        Info info;
        blur_info(info, c.red, c.radius);
        blur_span(info, 0, static_cast<std::int32_t>(c.red.size()));
        for (std::size_t k = 0; k < c.red.size(); ++k) {
            // Red and blue are checked against the same expectation because each input record is
            // grey.
            const PixelRecord& rec = info.working_buffer[k];
            EXPECT_EQ(bits(rec.color[kRed]), bits(c.expected[k]))
                << "radius " << c.radius << " output " << k;
            EXPECT_EQ(bits(rec.color[kBlue]), bits(c.expected[k]));
            // Alpha and the trigger and key colours stay.
            EXPECT_EQ(rec.color[kAlpha], 0.5f);
            // The blur writes only the output colour; trigger_color and key_color keep the input
            // values.
            EXPECT_EQ(bits(rec.trigger_color[kRed]), bits(c.red[k]));
            EXPECT_EQ(bits(rec.key_color[kGreen]), bits(c.red[k]));
        }
    }
}

// The span (1, 2) covers indices 1 and 2 only. Although radius 5 is wider than the span, the
// window stays inside it, so both outputs are (0 + 1) / 2 and the 0.9 and 0.1 outside are neither
// read nor changed.
TEST(BlurSpan, StaysInsideItsSpanAndRefusesBadSpans) {
    Info info;
    blur_info(info, {0.9f, 0.0f, 1.0f, 0.1f}, 5);
    blur_span(info, 1, 2);
    EXPECT_EQ(reds(info, 0, 4), (std::vector<float>{0.9f, 0.5f, 0.5f, 0.1f}));
    blur_span(info, 1, 0);  // length 0: nothing
    EXPECT_EQ(reds(info, 0, 4), (std::vector<float>{0.9f, 0.5f, 0.5f, 0.1f}));
    // A negative length, and a span running past the last record (start 3, length 2 over 4
    // records), throw and leave the buffer untouched.
    EXPECT_THROW(blur_span(info, 0, -1), std::exception);
    EXPECT_THROW(blur_span(info, 3, 2), std::exception);
    EXPECT_EQ(reds(info, 0, 4), (std::vector<float>{0.9f, 0.5f, 0.5f, 0.1f}));
}

// The weight is pop when pop_where is 1, pop × position when it is 2, and pop × (1 − position)
// when it is 3. Each row is built so that its weight comes to 0.5 (0.5, 1 × 0.5, 2 × (1 − 0.75))
// and so shares one expected colour.
TEST(PopSpan, GreyTurnsTowardsRedByItsWeightBitForBit) {
    struct Case {
        float pop;
        std::int32_t pop_where;
        float position;
        Rgb in;
        Rgb expected;
    };
    const std::vector<Case> cases = {
        // Grey turns towards red: saturation p at hue 0.
        {1.0f, 1, 0.0f, {0.5f, 0.5f, 0.5f}, {0.87258863f, 0.0f, 0.0f}},
        {0.5f, 1, 0.0f, {0.5f, 0.5f, 0.5f}, {0.65208447f, 0.27079427f, 0.27079427f}},
        // Weight by position, and by 1 - position.
        {1.0f, 2, 0.5f, {0.5f, 0.5f, 0.5f}, {0.65208447f, 0.27079427f, 0.27079427f}},
        {2.0f, 3, 0.75f, {0.5f, 0.5f, 0.5f}, {0.65208447f, 0.27079427f, 0.27079427f}},
        // Any other pop_where is uniform.
        {0.5f, 0, 0.9f, {0.5f, 0.5f, 0.5f}, {0.65208447f, 0.27079427f, 0.27079427f}},
        {0.5f, 4, 0.9f, {0.5f, 0.5f, 0.5f}, {0.65208447f, 0.27079427f, 0.27079427f}},
    };
    for (const auto& c : cases) {
        Info info;
        // Alpha, position, key and the trigger colour get known values so the test can check that
        // pop_span leaves them as they were.
        PixelRecord rec = make_record(c.in.red, c.in.green, c.in.blue, 0.25f);
        rec.position = c.position;
        rec.key = 3.0f;
        info.working_buffer = {rec};
        info.effective.pop = c.pop;
        info.effective.pop_where = c.pop_where;
        pop_span(info, 0, 1);
        const PixelRecord& out = info.working_buffer[0];
        EXPECT_EQ(bits(out.color[kRed]), bits(c.expected.red)) << c.pop << " " << c.pop_where;
        EXPECT_EQ(bits(out.color[kGreen]), bits(c.expected.green)) << c.pop << " " << c.pop_where;
        EXPECT_EQ(bits(out.color[kBlue]), bits(c.expected.blue)) << c.pop << " " << c.pop_where;
        EXPECT_EQ(out.color[kAlpha], 0.25f);
        EXPECT_EQ(out.position, c.position);
        EXPECT_EQ(out.key, 3.0f);
        EXPECT_EQ(out.trigger_color[kRed], c.in.red);
    }
}

TEST(PopSpan, ZeroWeightKeepsTheColourAndNegativeWeightLowers) {
    Info info;
    PixelRecord a = make_record(0.2f, 0.6f, 0.4f);
    // Position 0 under pop_where 2 gives a weight of 1 × 0 = 0, so the colour must stay within
    // 1e-6 of its input.
    a.position = 0.0f;  // pop_where 2 at position 0: weight 0
    PixelRecord b = make_record(0.2f, 0.6f, 0.4f);
    b.position = 1.0f;  // pop_where 2 at position 1: full weight
    info.working_buffer = {a, b};
    info.effective.pop = 1.0f;
    info.effective.pop_where = 2;
    pop_span(info, 0, 2);
    EXPECT_NEAR(info.working_buffer[0].color[kRed], 0.2f, 1e-6);
    EXPECT_NEAR(info.working_buffer[0].color[kGreen], 0.6f, 1e-6);
    EXPECT_NEAR(info.working_buffer[0].color[kBlue], 0.4f, 1e-6);
    // At full weight the saturation rises, so green, the largest channel, moves above 0.6.
    EXPECT_GT(info.working_buffer[1].color[kGreen], 0.6f);

    // pop_where 3 past position 1: negative weight, saturation falls to grey.
    PixelRecord c = make_record(0.2f, 0.6f, 0.4f);
    // Under pop_where 3 the weight is 1 × (1 − 3) = −2; a negative weight lowers saturation down
    // to grey, so all three channels come out equal.
    c.position = 3.0f;
    info.working_buffer = {c};
    info.effective.pop_where = 3;
    pop_span(info, 0, 1);
    const PixelRecord& out = info.working_buffer[0];
    EXPECT_EQ(out.color[kRed], out.color[kGreen]);
    EXPECT_EQ(out.color[kGreen], out.color[kBlue]);

    // A factor past its pole or a NaN pop still ends inside [0, 1].
    for (float pop : {5.0784f, 6.0f, kNaN, std::numeric_limits<float>::infinity()}) {
        info.working_buffer = {make_record(0.2f, 0.6f, 0.4f), make_record(0.9f, 0.1f, 0.5f)};
        info.effective.pop = pop;
        info.effective.pop_where = 1;
        pop_span(info, 0, 2);
        for (const auto& rec : info.working_buffer) {
            for (int ch = kRed; ch <= kBlue; ++ch) {
                EXPECT_GE(rec.color[ch], 0.0f) << pop;
                EXPECT_LE(rec.color[ch], 1.0f) << pop;
            }
        }
    }
}

// Each row gives the expected bit patterns of hue for each arithmetic form, and one pattern each
// for saturation and value, which do not depend on the form.
TEST(RgbToHsv, HueMultipliesByTheReciprocalAndSaturationDivides) {
    // Hue: (difference) × (1 / delta) on Windows, a quotient on macOS; saturation is the
    // quotient delta / value on both (a reciprocal would give 0x3F6C4EC4 and 0x3F7FFFFF).
    struct Case {
        float r, g, b;
        std::uint32_t hue_windows, hue_macos, saturation, value;
    };
    const std::vector<Case> cases = {
        {0.05f, 0.25f, 0.65f, 0x435C0000, 0x435BFFFF, 0x3F6C4EC5, 0x3F266666},
        {0.0f, 0.3f, 0.85f, 0x435AD2D3, 0x435AD2D2, 0x3F800000, 0x3F59999A},
    };
    for (const auto& c : cases) {
        const Hsv hsv = rgb_to_hsv(c.r, c.g, c.b);
        EXPECT_EQ(bits(hsv.hue), apple_arithmetic ? c.hue_macos : c.hue_windows) << c.b;
        EXPECT_EQ(bits(hsv.saturation), c.saturation) << c.b;
        EXPECT_EQ(bits(hsv.value), c.value) << c.b;
    }
}

TEST(HsvToRgb, SectorFractionFromTheReciprocalOf60) {
    // hh = hue × 0.016666668 on Windows, hue / 60 on macOS: at 300 the Windows f is
    // 4.7683716e-7, so q = 0.9999995 instead of 1.
    struct Case {
        float hue, saturation, value;
        std::array<std::uint32_t, 3> windows, macos;
    };
    // Green at hue 200 and blue at hue 300 have different expected patterns for the two forms; the
    // other channels share theirs.
    const std::vector<Case> cases = {
        {300.0f,
         1.0f,
         1.0f,
         {0x3F800000, 0x00000000, 0x3F7FFFF8},
         {0x3F800000, 0x00000000, 0x3F800000}},
        {200.0f,
         0.5f,
         0.8f,
         {0x3ECCCCCD, 0x3F2AAAAA, 0x3F4CCCCD},
         {0x3ECCCCCD, 0x3F2AAAAB, 0x3F4CCCCD}},
    };
    for (const auto& c : cases) {
        const Rgb rgb = hsv_to_rgb(c.hue, c.saturation, c.value);
        const auto& expected = apple_arithmetic ? c.macos : c.windows;
        EXPECT_EQ(bits(rgb.red), expected[0]) << c.hue;
        EXPECT_EQ(bits(rgb.green), expected[1]) << c.hue;
        EXPECT_EQ(bits(rgb.blue), expected[2]) << c.hue;
    }
}
