// The two libraries differ only in how they take quotients (and in r³ and the noise's
// fade): Windows multiplies by a single-precision reciprocal, macOS divides. One switch
// picks the form (VELMORA_APPLE_ARITHMETIC, on in the apple-math preset). Every case
// below states both results and checks that this build gives its own, so the Linux and
// Windows builds pin the Windows values and the apple-math build the macOS ones.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/color_math.h"
#include "engine/color_passes.h"
#include "engine/info.h"
#include "engine/line_pass.h"
#include "engine/noise.h"
#include "engine/numeric.h"
#include "engine/prepare.h"
#include "engine/resample.h"
#include "engine/shape_passes.h"
#include "span_fixtures.h"

using namespace velmora::utils;
using namespace span_fixtures;

namespace {

std::uint64_t float_bits(float v) { return std::bit_cast<std::uint32_t>(v); }
std::uint64_t double_bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Records whose red is their index, so a stretched or resampled record tells its source.
Grid indexed(std::int32_t size) {
    Grid out;
    for (std::int32_t i = 0; i < size; ++i) out.push_back(make_record(float(i), 0.0f, 0.0f));
    return out;
}

std::uint64_t blurred_middle() {
    Info info;
    info.working_buffer = {make_record(0.0f, 0, 0), make_record(0.25f, 0, 0),
                           make_record(1.0f, 0, 0)};
    info.effective.blur = 1;
    blur_span(info, 0, 3);
    return float_bits(info.working_buffer[1].color[kRed]);
}

std::uint64_t stretch_source_at_33() {
    Info info;
    info.working_buffer = indexed(50);
    info.effective.stretch_factor = 1.1f;
    info.effective.stretch_priority = 1;
    if (stretch_span(info, 0, 40, {}, 100) != 44) return ~0ull;
    return float_bits(info.working_buffer[33].color[kRed]);
}

std::uint64_t feathered_at_5_of_6() {
    // Pre-sort colour 0, current colour 1: the blend is the weight w = 5/6 itself.
    Info info;
    info.working_buffer = Grid(6, make_record(1.0f, 1.0f, 1.0f));
    info.effective.feather_start = 1.0f;  // m = 6
    const std::vector<PixelRecord> pre(6, make_record(0.0f, 0.0f, 0.0f));
    feather_span_start(info, 0, 6, pre);
    return float_bits(info.working_buffer[5].color[kRed]);
}

std::uint64_t gradient_at_5_of_6() {
    // A span of 6 from red 1 to the closing record's red 0: record i keeps red 1 − i/6.
    Grid row = {make_record(1.0f, 0.0f, 0.0f)};
    for (int i = 0; i < 5; ++i) row.push_back(grey(0.1f));
    row.push_back(make_record(0.0f, 1.0f, 0.0f));
    Info info;
    info.effective.output = 2;
    set_grid(info, {row, row});
    if (!sort_line(info, 0)) return ~0ull;
    return float_bits(info.working_buffer[5].color[kRed]);
}

std::uint64_t resampled_column_16() {
    // Forward pass of a 20 × 1 image at scale 1.1: column 16 (u = 16.5) lies on the
    // boundary 16.5 / 1.1 = 15 between two source pixels.
    Info info;
    info.width = 20;
    info.height = 1;
    info.effective.resolution = 1.1f;
    info.line_length = 22;
    info.line_count = 1;
    info.image = indexed(20);
    info.working_buffer.assign(22, PixelRecord{});
    info.transform_pass = TransformPass::forward;
    setup_transform(info);
    resample_row(info, 0);
    return static_cast<std::uint64_t>(info.working_buffer[16].color[kRed]);
}

std::uint64_t effective_resolution_12px_078() {
    Info info;
    info.width = 12;
    info.height = 12;
    info.params.resolution = 0.78f;
    apply_settings(info);
    return float_bits(info.effective.resolution);
}

std::uint64_t identity_noise_at_0_09() {
    std::uint8_t table[256];
    for (int i = 0; i < 256; ++i) table[i] = static_cast<std::uint8_t>(i);
    return double_bits(perlin_noise_2d(table, 0.0, 0.9));
}

}  // namespace

TEST(PlatformArithmetic, EachQuotientTakesItsLibrarysForm) {
    struct Case {
        std::string what;
        std::function<std::uint64_t()> result;
        std::uint64_t windows;
        std::uint64_t macos;
    };
    // Each case's result in either library's form (a reciprocal product or a grouping on
    // Windows, a quotient or the other grouping on macOS), worked out once and pinned bit
    // for bit.
    const std::vector<Case> cases = {
        {"blur: 1.25 over a window of 3 (0.4166667 and 0.41666666)", blurred_middle, 0x3ed55556,
         0x3ed55555},
        {"stretch 1.1 to length 44: source of position 33 (29 and 30)", stretch_source_at_33,
         float_bits(29.0f), float_bits(30.0f)},
        {"feather weight 5 / 6 (0.83333337 and 0.8333333)", feathered_at_5_of_6, 0x3f555556,
         0x3f555555},
        {"gradient of 6 records at record 5: 1 − 5/6 (0.16666663 and 0.16666669)",
         gradient_at_5_of_6, 0x3e2aaaa8, 0x3e2aaaac},
        {"rgb_to_hsv hue of (0, 30/255, 153/255): ((r − g) / delta + 4) × 60",
         [] { return float_bits(rgb_to_hsv(0.0f, 30.0f / 255.0f, 153.0f / 255.0f).hue); },
         0x43643c3c, 0x43643c3d},
        {"trigger 9, hue / 360 of (0, 5/255, 153/255)",
         [] { return float_bits(trigger_value(9, 0.0f, 5.0f / 255.0f, 153.0f / 255.0f, 1.0f)); },
         0x3f2945b8, 0x3f2945b7},
        {"hsv_to_rgb(1.75, 0.7, 0.9) green: hh = h / 60",
         [] { return float_bits(hsv_to_rgb(1.75f, 0.7f, 0.9f).green); }, 0x3e93a5e4, 0x3e93a5e2},
        {"forward resample at scale 1.1: source column of column 16", resampled_column_16, 14, 15},
        {"effective resolution of 0.78 on a 12 × 12 image: r³ by products or by powf",
         effective_resolution_12px_078, 0x3f6994b4, 0x3f6994b5},
        {"noise at (0, 0.9) over the identity table: fade grouping and z as a coordinate",
         identity_noise_at_0_09, double_bits(-0x1.79ee64552c495p-5),
         double_bits(-0x1.79ee64552c4a5p-5)},
    };
    for (const auto& c : cases) {
        ASSERT_NE(c.windows, c.macos) << c.what << ": the case must tell the forms apart";
        const std::uint64_t expected = apple_arithmetic ? c.macos : c.windows;
        EXPECT_EQ(c.result(), expected)
            << c.what << (apple_arithmetic ? " (macOS form)" : " (Windows form)") << std::hex
            << " windows 0x" << c.windows << ", macOS 0x" << c.macos;
    }
}

TEST(PlatformArithmetic, StretchIndexFormAtEveryPositionUpTo2000) {
    // 1819 records stretched by 1.1 fill 2000 positions. The two forms disagree at 45 of
    // them (counted over both forms below); every position must follow this build's form.
    const float factor = 1.1f;
    const float r = 1.0f / factor;
    Info info;
    info.working_buffer = indexed(2000);
    info.effective.stretch_factor = factor;
    info.effective.stretch_priority = 1;
    ASSERT_EQ(stretch_span(info, 0, 1819, {}, 2000), 2000);
    int disagreements = 0;
    for (int i = 0; i < 2000; ++i) {
        const int windows = static_cast<int>(static_cast<float>(i) * r);
        const int macos = static_cast<int>(static_cast<float>(i) / factor);
        disagreements += windows != macos ? 1 : 0;
        EXPECT_EQ(info.working_buffer[i].color[kRed], apple_arithmetic ? macos : windows) << i;
    }
    EXPECT_EQ(disagreements, 45);
}

namespace {

// Ken Perlin's improved noise in three coordinates, as published, over the doubled
// table; `fade` is the one place where the two libraries group differently.
double reference_noise(const std::uint8_t* perm, double x, double y, double z,
                       double (*fade)(double)) {
    int p[512];
    for (int i = 0; i < 512; ++i) p[i] = perm[i & 255];
    const int X = static_cast<int>(std::floor(x)) & 255;
    const int Y = static_cast<int>(std::floor(y)) & 255;
    const int Z = static_cast<int>(std::floor(z)) & 255;
    x -= std::floor(x);
    y -= std::floor(y);
    z -= std::floor(z);
    const double u = fade(x), v = fade(y), w = fade(z);
    const int A = p[X] + Y, AA = p[A] + Z, AB = p[A + 1] + Z;
    const int B = p[X + 1] + Y, BA = p[B] + Z, BB = p[B + 1] + Z;
    const auto lerp = [](double t, double a, double b) { return a + t * (b - a); };
    const auto grad = [](int hash, double gx, double gy, double gz) {
        const int h = hash & 15;
        const double a = h < 8 ? gx : gy;
        const double b = h < 4 ? gy : (h == 12 || h == 14 ? gx : gz);
        return ((h & 1) == 0 ? a : -a) + ((h & 2) == 0 ? b : -b);
    };
    return lerp(
        w,
        lerp(v, lerp(u, grad(p[AA], x, y, z), grad(p[BA], x - 1, y, z)),
             lerp(u, grad(p[AB], x, y - 1, z), grad(p[BB], x - 1, y - 1, z))),
        lerp(v, lerp(u, grad(p[AA + 1], x, y, z - 1), grad(p[BA + 1], x - 1, y, z - 1)),
             lerp(u, grad(p[AB + 1], x, y - 1, z - 1), grad(p[BB + 1], x - 1, y - 1, z - 1))));
}

double windows_fade(double t) { return (((t * 6 - 15) * t + 10) * t) * (t * t); }
double macos_fade(double t) { return ((6 * t - 15) * t + 10) * (t * t * t); }

}  // namespace

TEST(PlatformArithmetic, NoiseIsTheThreeCoordinateFormOnThePlaneOfThisLibrary) {
    // Windows: fade (((6t − 15)·t + 10)·t)·t² with the z weight precomputed; macOS: z taken
    // as a third coordinate and the fade grouped ((6t − 15)·t + 10)·t³. Both equal the
    // three-coordinate reference at z = 0.34567 with their own fade, bit for bit.
    Info info;
    reseed_permutation(info.permutation, 7);
    const auto fade = apple_arithmetic ? macos_fade : windows_fade;
    const auto other = apple_arithmetic ? windows_fade : macos_fade;
    int differing_from_other = 0;
    for (int i = 0; i < 40; ++i) {
        for (int j = 0; j < 40; ++j) {
            const double x = -2.0 + i * 0.137;
            const double y = -1.0 + j * 0.093;
            const double got = perlin_noise_2d(info.permutation, x, y);
            EXPECT_EQ(double_bits(got),
                      double_bits(reference_noise(info.permutation, x, y, 0.34567, fade)))
                << x << ", " << y;
            differing_from_other += double_bits(got) != double_bits(reference_noise(
                                                            info.permutation, x, y, 0.34567, other))
                                        ? 1
                                        : 0;
        }
    }
    EXPECT_GT(differing_from_other, 0) << "the points must tell the two forms apart";
}
