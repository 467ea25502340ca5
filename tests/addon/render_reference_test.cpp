// The whole render through the host against the reference way through the engine: the
// samples converted one pixel after another, the grid copied in and out, the lines run
// one after another in increasing order. Whatever the render does to go faster (threads,
// moved grids, another sort), its bytes must equal these for every depth and setting.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "addon/host_api.h"
#include "addon/render.h"
#include "addon/samples.h"
#include "engine/info.h"
#include "engine/line_pass.h"
#include "engine/prepare.h"
#include "engine/threads.h"
#include "tests/support/test_host.h"
#include "tests/support/workers.h"

using velmora::testing::TestHost;
using velmora::utils::Info;
using velmora::utils::Params;

namespace {

// Interleaved samples as the host hands them over: width × height × channels samples, each
// bit_depth / 8 bytes wide, in row order.
struct Image {
    std::int32_t width;
    std::int32_t height;
    std::int32_t channels;
    std::int32_t bit_depth;
    std::vector<std::uint8_t> bytes;
};

// Scrambles a 32-bit value with alternating xor-shifts and multiplies so that neighbouring pixels
// get unrelated grain; it depends on its input alone, so the reference and the render are fed the
// same bytes.
std::uint32_t mix(std::uint32_t h) {
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

// Gradients with grain and a hard-edged block: luma crosses the default threshold in
// spans of many lengths, and equal keys occur (flat block), so the order of ties shows.
Image make_image(std::int32_t width, std::int32_t height, std::int32_t channels,
                 std::int32_t bit_depth) {
    Image image{width, height, channels, bit_depth, {}};
    // 1, 2 or 4 bytes for depths 8, 16 and 32; every other depth falls into the 32-bit branch
    // below.
    const std::size_t sample_bytes = static_cast<std::size_t>(bit_depth / 8);
    image.bytes.resize(static_cast<std::size_t>(width) * height * channels * sample_bytes);
    std::size_t at = 0;
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            // One hash per pixel, seeded from its row and column, so every run of the test builds
            // the same image.
            const std::uint32_t h = mix(static_cast<std::uint32_t>(y * 7919 + x));
            // Strict bounds: for width 97 the block covers x from 33 to 47, and only rows below
            // height / 4; inside it every colour channel holds exactly 0.3, which gives runs of
            // equal keys.
            const bool block = x > width / 3 && x < width / 2 && y > height / 4;
            for (std::int32_t c = 0; c < channels; ++c) {
                // Outside the block: a horizontal ramp shifted by 13 pixels per channel, a weaker
                // vertical ramp, and grain from byte c of the hash, less 0.1, so values can leave
                // [0, 1] and are clamped below.
                float v =
                    block ? 0.3f
                          : static_cast<float>(x + c * 13) / static_cast<float>(width) * 0.8f +
                                static_cast<float>(y) / static_cast<float>(height) * 0.3f +
                                static_cast<float>((h >> (c * 8)) & 0xFF) / 255.0f * 0.2f - 0.1f;
                // Alpha is pure grain from the top hash byte, inside the block too, so the flat
                // block is flat in colour only.
                if (c == 3) v = static_cast<float>((h >> 24) & 0xFF) / 255.0f;
                // The clamp keeps every conversion below within its integer range.
                v = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
                if (bit_depth == 8) {
                    // Truncates, so 1.0 becomes 255 and anything under 1/255 becomes 0.
                    image.bytes[at] = static_cast<std::uint8_t>(v * 255.0f);
                } else if (bit_depth == 16) {
                    // 32768 is full scale here, the same value render_test expects for an opaque
                    // 16-bit alpha, and 1.0 × 32768 still fits in 16 bits; memcpy stores it in the
                    // machine's byte order.
                    const auto s = static_cast<std::uint16_t>(v * 32768.0f);
                    std::memcpy(&image.bytes[at], &s, 2);
                } else {
                    // 32-bit samples are the clamped float itself.
                    std::memcpy(&image.bytes[at], &v, 4);
                }
                at += sample_bytes;
            }
        }
    }
    return image;
}

// The serial path: samples to records, prepare, the ordered line sort, takeout, then records back
// to samples; the output always holds 4 channels per pixel, whatever the input count.
std::vector<std::uint8_t> reference(const Image& image, const Params& params) {
    Info info;
    info.params = params;
    const std::int32_t pixels = image.width * image.height;
    info.image.resize(static_cast<std::size_t>(pixels));
    samples_to_records(image.bytes.data(), pixels, image.channels, image.bit_depth,
                       info.image.data());
    // EXPECT rather than ASSERT: a failed step is reported, but the bytes are still converted and
    // compared, so the case fails with a full diff.
    EXPECT_TRUE(velmora::utils::prepare(info, image.width, image.height));
    velmora::utils::sort_lines_in_order(info);
    EXPECT_TRUE(velmora::utils::takeout_pixels(info));
    // 4 channels of bit_depth / 8 bytes per pixel, the same length pixels_of expects from the
    // render's result.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(pixels) * 4 * (image.bit_depth / 8));
    records_to_samples(info.image.data(), pixels, image.bit_depth, out.data());
    return out;
}

// One entry of the params object: flag -1 sends number to the host as a number, 0 or 1 sends a
// boolean and ignores number.
struct Setting {
    const char* key;
    double number;
    int flag;  // -1: a number setting
};

// Builds the same host object rendered() builds and parses it with read_params, so the reference
// runs on exactly the Params the render would read. host_api is pointed at this host before any
// call, and the Params are returned by value before the host goes out of scope.
Params as_params(const std::vector<Setting>& settings) {
    TestHost host;
    host_api = host.api();
    const addon_value params = host.object();
    for (const Setting& s : settings) {
        host.set(params, s.key, s.flag < 0 ? host.number(s.number) : host.boolean(s.flag != 0));
    }
    return read_params(host.env(), params);
}

// Renders through a fresh test host with the six arguments vl4_render takes; a result without
// "pixels" is an error result, which is reported with its description and gives an empty vector,
// so the comparison fails too.
std::vector<std::uint8_t> rendered(const Image& image, const std::vector<Setting>& settings) {
    TestHost host;
    host_api = host.api();
    const addon_value render = host.function("vl4_render", vl4_render);
    const addon_value params = host.object();
    for (const Setting& s : settings) {
        host.set(params, s.key, s.flag < 0 ? host.number(s.number) : host.boolean(s.flag != 0));
    }
    const auto result = host.call(render, {host.array_buffer(image.bytes), host.number(image.width),
                                           host.number(image.height), host.number(image.channels),
                                           host.number(image.bit_depth), params});
    const auto pixels = host.property(result.value, "pixels");
    if (!pixels) {
        ADD_FAILURE() << host.describe(result.value);
        return {};
    }
    return host.bytes_of(*pixels);
}

}  // namespace

// Each case computes its expected bytes once and compares renders under 1, 3 and 8 workers with
// them.
TEST(RenderReference, EqualsTheSerialEngineByteForByte) {
    struct Case {
        std::string name;
        std::int32_t width, height, channels, bit_depth;
        std::vector<Setting> settings;
    };
    // Depths 8, 16 and 32, three and four channels, odd and even sizes, rotation, rescaling and
    // boolean settings, so both the conversions and the engine's branches are compared.
    const std::vector<Case> cases = {
        {"defaults", 97, 61, 4, 8, {}},
        {"defaults, 3 channels, 16 bits", 64, 40, 3, 16, {}},
        {"defaults, 32 bits", 50, 33, 4, 32, {}},
        {"heavy set",
         120,
         80,
         4,
         8,
         {{"rotation", 30, -1},
          {"noise", 0.3, -1},
          {"noise_octaves", 4, -1},
          {"blur", 5, -1},
          {"pop", 0.5, -1},
          {"stretch", 0, 1},
          {"feather_start", 0.3, -1},
          {"feather_end", 0.3, -1},
          {"block_height", 0.3, -1}}},
        {"gradient output reads the next line's head", 80, 50, 4, 8, {{"output", 2, -1}}},
        {"end colour, ascending", 80, 50, 4, 8, {{"output", 4, -1}, {"invert", 0, 1}}},
        {"turned, background kept",
         90,
         70,
         4,
         8,
         {{"rotation", 90, -1}, {"affect_background", 0, 0}}},
        {"rescaled", 90, 70, 4, 16, {{"resolution", 0.5, -1}}},
        {"flat keys, saturation sort, block rows",
         100,
         60,
         4,
         8,
         {{"sortby", 9, -1}, {"block_height", 0.5, -1}, {"threshold_out", 0.7, -1}}},
    };
    for (const Case& c : cases) {
        const Image image = make_image(c.width, c.height, c.channels, c.bit_depth);
        const std::vector<std::uint8_t> expected = reference(image, as_params(c.settings));
        for (unsigned threads : {1u, 3u, 8u}) {
            // The pin lives for one iteration only, so each render runs under its own worker
            // count.
            const velmora::testing::PinnedWorkers pin(threads);
            EXPECT_EQ(rendered(image, c.settings), expected)
                << c.name << ", " << threads << " threads";
        }
    }
}

// The render keeps its grids for the next one: whatever an earlier render of another size,
// content or transform left in them must not reach a later result. Large enough images
// that the idle grids are handed back to the system between renders.
TEST(RenderReference, GridsLeftByEarlierRendersChangeNoByte) {
    // inverted flips every byte, alpha included, so a step can keep the size of the one before it
    // and still change every sample.
    struct Step {
        const char* name;
        std::int32_t width, height;
        bool inverted;  // other content at the same size
        std::vector<Setting> settings;
    };
    // Sizes go down, up, and past every earlier one, and transforms change between steps, so each
    // render follows one that left its grids in another shape.
    const std::vector<Step> steps = {
        {"turned, large", 420, 400, false, {{"rotation", 30, -1}}},
        {"same size, other content, untransformed", 420, 400, true, {}},
        {"smaller, turned, background kept",
         200,
         150,
         false,
         {{"rotation", 90, -1}, {"affect_background", 0, 0}}},
        {"larger again, turned the other way", 420, 400, true, {{"rotation", -20, -1}}},
        {"larger than any before, rescaled", 500, 420, false, {{"resolution", 0.5, -1}}},
        {"same size, background kept after a full write",
         500,
         420,
         true,
         {{"rotation", 45, -1}, {"affect_background", 0, 0}}},
    };
    // A single pin for all the steps keeps the same workers throughout, so what one render keeps
    // is there for the next.
    const velmora::testing::PinnedWorkers pin(4);
    for (const Step& step : steps) {
        // Always 4 channels at 8 bits: only size, content and settings change between steps.
        Image image = make_image(step.width, step.height, 4, 8);
        if (step.inverted) {
            for (std::uint8_t& b : image.bytes) b = static_cast<std::uint8_t>(255 - b);
        }
        EXPECT_EQ(rendered(image, step.settings), reference(image, as_params(step.settings)))
            << step.name;
    }
}
