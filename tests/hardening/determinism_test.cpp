// The same input and settings give the same output bytes whatever the number of threads
// and however often the render runs: lines and resample rows are spread over threads,
// but no result may depend on which thread did what or in which order.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "addon/host_api.h"
#include "addon/render.h"
#include "engine/threads.h"
#include "tests/support/test_host.h"
#include "tests/support/workers.h"

using velmora::testing::TestHost;

namespace {

// One render parameter: render_bytes sends `flag` as a boolean when is_flag is set and `number`
// otherwise, so only one of the two values matters for each setting.
struct Setting {
    std::string key;
    double number = 0.0;
    bool is_flag = false;
    bool flag = false;
};
Setting num(const char* key, double v) { return {key, v, false, false}; }
Setting flag(const char* key, bool v) { return {key, 0.0, true, v}; }

// A named set of parameters together with the pixel layout of the input image; channels and bit
// depth default to 8-bit RGBA.
struct Case {
    const char* name;
    std::vector<Setting> settings;
    int channels = 4;
    int bit_depth = 8;
};

// Test names show the case, not its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// One fixed size shared by make_image, render_bytes and the size check in the test, so every
// render of a case works on the same image.
constexpr int kWidth = 61;
constexpr int kHeight = 47;

// Bands of smooth gradients broken by hashed speckles, so that spans of every length
// start and end all over the image, with varying alpha.
std::vector<std::uint8_t> make_image(int channels, int bit_depth) {
    // Bytes per channel: 1 for 8-bit, 2 for 16-bit, and 4 for anything else, which make_image
    // writes as 32-bit float.
    const int bytes = bit_depth / 8;
    // For example, 61 × 47 × 4 × 1 = 11468 bytes for the default 8-bit RGBA case.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(kWidth) * kHeight * channels * bytes);
    std::size_t at = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // A hash of x and y alone, with no random source, so every call builds the same image
            // bit for bit.
            std::uint32_t h = (static_cast<std::uint32_t>(x) * 73856093u) ^
                              (static_cast<std::uint32_t>(y) * 19349663u);
            h ^= h >> 13;
            h *= 0x5bd1e995u;
            h ^= h >> 15;
            // The hash's low byte scaled to 0..1.
            const float speckle = (h & 0xff) / 255.0f;
            // The first channel is a speckle wherever h % 7 == 0 and a horizontal ramp elsewhere;
            // the second is an inverted speckle wherever h % 5 == 0 and a vertical ramp elsewhere;
            // the third is a diagonal ramp that repeats every 29 steps; the fourth ranges from 0.5
            // to 1. A 3-channel image drops the fourth.
            const float v[4] = {
                (h % 7 == 0) ? speckle : static_cast<float>(x) / kWidth,
                (h % 5 == 0) ? 1.0f - speckle : static_cast<float>(y) / kHeight,
                static_cast<float>((x + 2 * y) % 29) / 28.0f,
                0.5f + 0.5f * static_cast<float>((h >> 8) & 0xff) / 255.0f,
            };
            for (int c = 0; c < channels; ++c) {
                if (bit_depth == 8) {
                    // Truncating conversion: 1.0 gives 255, and 0.999 gives 254.
                    out[at] = static_cast<std::uint8_t>(v[c] * 255.0f);
                } else if (bit_depth == 16) {
                    // 16-bit samples are scaled by 32768, so 1.0 maps to 32768. memcpy stores them
                    // in host byte order.
                    const auto s = static_cast<std::uint16_t>(v[c] * 32768.0f);
                    std::memcpy(&out[at], &s, 2);
                } else {
                    // Float samples are copied bit for bit.
                    std::memcpy(&out[at], &v[c], 4);
                }
                at += bytes;
            }
        }
    }
    return out;
}

// Renders through the in-process host with the worker count pinned.
std::vector<std::uint8_t> render_bytes(const Case& c, const std::vector<std::uint8_t>& image,
                                       unsigned workers) {
    // `pin` lives until the function returns, so the pinned count covers the whole render.
    const velmora::testing::PinnedWorkers pin(workers);
    TestHost host;
    // The global host_api is pointed at this call's own host before the render function is called
    // through it.
    host_api = host.api();
    addon_value render = host.function("vl4_render", vl4_render);
    addon_value params = host.object();
    for (const Setting& s : c.settings) {
        host.set(params, s.key, s.is_flag ? host.boolean(s.flag) : host.number(s.number));
    }
    // The argument order is pixel buffer, width, height, channels, bit depth, then the parameter
    // object.
    const velmora::testing::CallResult result =
        host.call(render, {host.array_buffer(image), host.number(kWidth), host.number(kHeight),
                           host.number(c.channels), host.number(c.bit_depth), params});
    EXPECT_FALSE(result.thrown.has_value()) << c.name;
    const auto pixels = host.property(result.value, "pixels");
    EXPECT_TRUE(pixels.has_value()) << c.name << ": " << host.describe(result.value);
    // With no pixels the result is empty. That fails the size assertion for a reference render,
    // and it compares unequal to any non-empty reference.
    if (!pixels) return {};
    return host.bytes_of(*pixels);
}

// Every feature, alone and combined, across depths and channel counts.
const std::vector<Case>& cases() {
    // Built once and shared by the parameterised suite and the table check.
    static const std::vector<Case> all = {
        {"defaults", {}},
        {"rotation", {num("rotation", 30)}},
        {"rotation_quarter_16bit", {num("rotation", 90)}, 3, 16},
        {"resolution", {num("resolution", 0.6)}},
        {"resolution_up_32bit", {num("resolution", 1.2)}, 4, 32},
        {"rotation_resolution_background",
         {num("rotation", -37.5), num("resolution", 0.8), flag("affect_background", false)}},
        {"noise",
         {num("noise", 0.4), num("noise_seed", 7), num("noise_octaves", 3),
          num("noise_scale", 0.3)}},
        {"negative_noise", {num("noise", -0.3), num("noise_seed", 7)}},
        {"blocks", {num("block_height", 0.4), num("block_width", 0.6)}},
        {"blocks_gradient_fill", {num("block_height", 0.3), num("output", 2)}},
        {"output_gradient_invert", {num("output", 2), flag("invert", true)}},
        {"output_start", {num("output", 3)}},
        {"output_end", {num("output", 4)}, 3, 16},
        {"output_none", {num("output", 0), flag("mirror", true)}},
        {"blur", {num("blur", 3)}},
        {"pop_position", {num("pop", 0.7), num("pop_where", 2)}},
        {"pop_reverse", {num("pop", 0.5), num("pop_where", 3)}, 4, 32},
        {"stretch_sorted",
         {flag("stretch", true), num("stretch_factor", 1.7), num("stretch_priority", 1)}},
        {"stretch_shrink", {flag("stretch", true), num("stretch_factor", 0.6)}},
        {"mirror", {flag("mirror", true)}},
        {"cycle", {num("cycle", 0.3)}},
        {"feathers", {num("feather_start", 0.3), num("feather_end", 0.45)}},
        {"preserve_alpha", {flag("preserve_alpha", true)}},
        {"invert", {flag("invert", true)}},
        {"no_fill", {flag("fill", false), num("output", 4)}},
        {"offsets", {num("offset", 0.2), num("offset_random", 0.8), num("random_seed", 11)}},
        {"growth", {num("growth", 1.4)}},
        {"affect_outside",
         {num("affect", 2), num("threshold", 0.2), num("threshold_out", 0.7), num("trigger", 8),
          num("sortby", 10)}},
        {"everything",
         {num("rotation", 20),
          num("resolution", 0.9),
          flag("affect_background", false),
          num("noise", 0.2),
          num("noise_seed", 3),
          num("block_height", 0.3),
          num("block_width", 0.7),
          num("output", 2),
          num("blur", 2),
          num("pop", 0.4),
          num("pop_where", 2),
          flag("stretch", true),
          num("stretch_factor", 1.3),
          flag("mirror", true),
          num("cycle", 0.25),
          num("feather_start", 0.2),
          num("feather_end", 0.2),
          flag("preserve_alpha", true),
          flag("invert", true),
          flag("fill", false),
          num("offset", 0.1),
          num("offset_random", 0.5),
          num("random_seed", 5),
          num("threshold_out", 0.8),
          num("trigger", 5),
          num("sortby", 9)}},
    };
    return all;
}

class Determinism : public ::testing::TestWithParam<Case> {};

}  // namespace

TEST_P(Determinism, SameBytesWithAnyThreadCountAndOnEveryRun) {
    const Case& c = GetParam();
    const std::vector<std::uint8_t> image = make_image(c.channels, c.bit_depth);
    const std::vector<std::uint8_t> reference = render_bytes(c, image, 1);
    // The output is always four channels at the input bit depth, whatever the input channel count:
    // the 3-channel 16-bit case expects 61 × 47 × 4 × 2 = 22936 bytes.
    ASSERT_EQ(reference.size(), static_cast<std::size_t>(kWidth) * kHeight * 4 * (c.bit_depth / 8));

    // 0 is every hardware thread; it runs twice to compare repeated runs, and 5 spreads
    // the lines and rows unevenly.
    for (unsigned workers : {2u, 0u, 0u, 5u}) {
        // Whole-buffer equality, so a single differing byte fails the case, and only the case name
        // is printed, not the buffers.
        EXPECT_TRUE(render_bytes(c, image, workers) == reference)
            << c.name << " with " << workers << " workers differs from the single-thread render";
    }
}

INSTANTIATE_TEST_SUITE_P(Features, Determinism, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // googletest accepts only letters, digits and underscores in
                             // parameter names, which is why the case names use underscores.
                             return std::string(info.param.name);
                         });

// A check on the table itself: every case must change the image, or it proves nothing.
TEST(DeterminismCases, EveryCaseChangesTheImage) {
    for (const Case& c : cases()) {
        const std::vector<std::uint8_t> image = make_image(c.channels, c.bit_depth);
        // The baseline keeps the case's channels and depth and sets output 0. The output_none case
        // differs from it only through mirror, so mirror must change the image for that case to
        // pass.
        Case plain{"plain", {num("output", 0)}, c.channels, c.bit_depth};
        // Both renders run on one thread, so this check does not depend on how the rows are
        // spread.
        EXPECT_TRUE(render_bytes(c, image, 1) != render_bytes(plain, image, 1)) << c.name;
    }
}
