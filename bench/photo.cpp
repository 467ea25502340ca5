/*
 * Draws a deterministic landscape for the benchmarks, converts it to and from binary PPM, and
 * builds their setting lists. Each pixel's colour comes from scene(), which depends only on its
 * coordinates. scene() builds on value noise made from hash2, so splitting rows across threads
 * never changes the bytes. make_photo gives each thread a disjoint band of rows in one shared
 * buffer and joins every thread before returning. to_params turns a Setting list into the Params
 * block the render reads.
 */
#include "bench/photo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "engine/numeric.h"
#include "engine/threads.h"

namespace velmora::bench {

namespace {

// Mixes x, y and the seed into 32 bits with multiplies, a rotation and xor-shifts. Equal inputs
// always give equal output, which keeps every noise value and the grain reproducible.
std::uint32_t hash2(std::int32_t x, std::int32_t y, std::uint32_t seed) {
    std::uint32_t h = seed ^ 0x9E3779B9u;
    h ^= static_cast<std::uint32_t>(x) * 0x85EBCA6Bu;
    h = (h << 13) | (h >> 19);
    h ^= static_cast<std::uint32_t>(y) * 0xC2B2AE35u;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

// Keeps the top 24 bits and divides by 2^24, giving [0, 1). Even h = 0xFFFFFFFF maps to (2^24 - 1)
// / 2^24, which a float holds exactly, so the result never rounds up to 1.
float unit(std::uint32_t h) { return static_cast<float>(h >> 8) * (1.0f / 16777216.0f); }

// Smoothstep: 0 maps to 0, 0.5 to 0.5 and 1 to 1, with zero slope at both ends, so neighbouring
// lattice cells join without creases.
float smooth(float t) { return t * t * (3.0f - 2.0f * t); }

// Smooth value noise in [0, 1): hashed lattice values blended between lattice points.
float value_noise(float x, float y, std::uint32_t seed) {
    const float fx = std::floor(x);
    const float fy = std::floor(y);
    const auto ix = static_cast<std::int32_t>(fx);
    const auto iy = static_cast<std::int32_t>(fy);
    const float tx = smooth(x - fx);
    const float ty = smooth(y - fy);
    const float a = unit(hash2(ix, iy, seed));
    const float b = unit(hash2(ix + 1, iy, seed));
    const float c = unit(hash2(ix, iy + 1, seed));
    const float d = unit(hash2(ix + 1, iy + 1, seed));
    // Bilinear blend: the top and bottom rows are blended by tx, then those two results by ty. At
    // tx = ty = 0 the result is a, and at tx = ty = 1 it is d.
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

// Three octaves around `frequency` (cycles per image height), in about [0, 1).
float texture(float u, float v, float frequency, std::uint32_t seed) {
    // The weights 0.5, 0.3 and 0.2 sum to 1, so the sum stays below 1. Each octave gets its own
    // seed so its lattice values differ from the others.
    return 0.5f * value_noise(u * frequency, v * frequency, seed) +
           0.3f * value_noise(u * frequency * 2.1f, v * frequency * 2.1f, seed + 1) +
           0.2f * value_noise(u * frequency * 4.3f, v * frequency * 4.3f, seed + 2);
}

std::uint8_t to_byte(float v) {
    // The clamp absorbs grain and lighting overshoot, and adding 0.5 before truncation rounds to
    // nearest: 0.5 becomes 128, and 1.02 becomes 255.
    const float scaled = std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f;
    return static_cast<std::uint8_t>(scaled);
}

struct Rgb {
    float r, g, b;
};

// The scene in image-relative coordinates (u across, v down, both scaled by the height so
// that shapes keep their proportions); the grain is per pixel, like a sensor's.
Rgb scene(float u, float v, float aspect, std::int32_t px, std::int32_t py) {
    constexpr float kTau = 6.2831853f;
    const float x = u / aspect;  // 0..1 across the width
    const float horizon = 0.46f + 0.05f * std::sin(kTau * x * 1.3f + 0.4f) +
                          0.025f * std::sin(kTau * x * 4.1f + 1.7f);
    // Per-pixel grain in [-0.04, 0.04), added equally to all three channels at the end.
    const float grain = (unit(hash2(px, py, 7u)) - 0.5f) * 0.08f;
    Rgb c;
    if (v < horizon) {
        // Sky: bright, lighter towards the horizon, with soft clouds and a sun.
        const float cloud = std::max(0.0f, texture(u, v * 2.5f, 3.0f, 11u) - 0.45f) * 1.6f;
        c = {0.52f + 0.3f * v + cloud * 0.4f, 0.66f + 0.22f * v + cloud * 0.3f,
             0.93f - 0.1f * v + cloud * 0.05f};
        const float sx = x - 0.74f;
        const float sy = v - 0.17f;
        // The x offset is rescaled by the aspect into height units, so the sun is round in pixels.
        // The threshold 0.0036 is a radius of 0.06 of the image height.
        const float sun = sx * sx * aspect * aspect + sy * sy;
        if (sun < 0.0036f) c = {1.0f, 0.96f, 0.82f};
    } else {
        // Hills: darker fields with brighter patches and furrows.
        const float depth = (v - horizon) / (1.0f - horizon + 1e-6f);
        const float field = texture(u, v, 6.0f, 23u);
        const float patch = texture(u, v, 1.5f, 31u);
        // The furrow phase grows with depth, so the stripes get denser towards the bottom.
        const float furrow = 0.5f + 0.5f * std::sin(kTau * (u * 40.0f + v * 90.0f * depth));
        const float light = 0.16f + 0.6f * field * patch + 0.06f * furrow - 0.08f * depth;
        c = {light * 0.9f + 0.06f, light * 1.05f + 0.04f, light * 0.55f};
        // Buildings: flat blocks with hard edges and lit windows.
        const float bx = x * 14.0f;
        const auto block = static_cast<std::int32_t>(bx);
        if (block >= 2 && block < 7) {
            // Each block's roof lies between 0.36 and 0.56 of the height, chosen by its hash.
            const float top = 0.36f + 0.2f * unit(hash2(block, 0, 41u));
            // Keeping only the first 0.82 of each column leaves a gap of ground between
            // neighbouring buildings.
            if (v > top && v < 0.72f && bx - static_cast<float>(block) < 0.82f) {
                const float shade = 0.25f + 0.35f * unit(hash2(block, 1, 41u));
                c = {shade, shade * 0.97f, shade * 1.05f};
                // Windows form a grid of 10 per block across and 90 per image height. A pane is
                // the back 55% of a cell across and the lower half down.
                const float wx = (bx - static_cast<float>(block)) * 10.0f;
                const float wy = v * 90.0f;
                const bool window = wx - std::floor(wx) > 0.45f && wy - std::floor(wy) > 0.5f;
                const auto wix = static_cast<std::int32_t>(wx);
                const auto wiy = static_cast<std::int32_t>(wy);
                // The fraction across is below 0.82, so wix is at most 8. Offsetting by block * 16
                // therefore gives each block its own window hashes, and about 45% of panes are
                // lit.
                if (window && unit(hash2(wix + block * 16, wiy, 43u)) > 0.55f) {
                    c = {0.95f, 0.85f, 0.55f};
                }
            }
        }
    }
    return {c.r + grain, c.g + grain, c.b + grain};
}

}  // namespace

// For a 3:2 image, height is sqrt(pixels / 1.5) and width is pixels / height. For example, 24
// megapixels gives 16e6 under the root, so height is 4000 and width is 6000.
std::pair<std::int32_t, std::int32_t> photo_size(double megapixels) {
    const double pixels = megapixels * 1e6;
    const auto height = static_cast<std::int32_t>(std::lround(std::sqrt(pixels / 1.5)));
    const auto width = static_cast<std::int32_t>(std::lround(pixels / height));
    return {width, height};
}

Photo make_photo(std::int32_t width, std::int32_t height, unsigned threads) {
    Photo photo;
    photo.width = width;
    photo.height = height;
    photo.rgba.resize(static_cast<std::size_t>(photo.pixels()) * 4);
    const float aspect = static_cast<float>(width) / static_cast<float>(height);
    // Both u and v are divided by the height, so shapes keep their proportions at any aspect.
    const float inv_h = 1.0f / static_cast<float>(height);
    auto rows = [&](std::int32_t first, std::int32_t last) {
        for (std::int32_t y = first; y < last; ++y) {
            std::uint8_t* out = photo.rgba.data() + static_cast<std::size_t>(y) * width * 4;
            // Adding 0.5 samples the pixel centre, so the same image at another size samples
            // matching positions.
            const float v = (static_cast<float>(y) + 0.5f) * inv_h;
            for (std::int32_t x = 0; x < width; ++x) {
                const float u = (static_cast<float>(x) + 0.5f) * inv_h;
                const Rgb c = scene(u, v, aspect, x, y);
                out[4 * x + 0] = to_byte(c.r);
                out[4 * x + 1] = to_byte(c.g);
                out[4 * x + 2] = to_byte(c.b);
                out[4 * x + 3] = 255;
            }
        }
    };
    // Zero means all workers. The count is capped at the height so no thread gets an empty band,
    // and it is never below 1. For example, height 3 with 8 threads requested runs 3 threads.
    const unsigned count = std::max(1u, std::min(threads == 0 ? utils::worker_count() : threads,
                                                 static_cast<unsigned>(height)));
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < count; ++t) {
        // The 64-bit product avoids overflow. Bands are disjoint and cover every row: height 10
        // with 3 threads gives rows 0-3, 3-6 and 6-10.
        const auto first = static_cast<std::int32_t>(static_cast<std::int64_t>(height) * t / count);
        const auto last =
            static_cast<std::int32_t>(static_cast<std::int64_t>(height) * (t + 1) / count);
        // The lambda holds references to photo and the locals, which is why every thread is joined
        // before returning.
        pool.emplace_back(rows, first, last);
    }
    for (auto& t : pool) t.join();
    return photo;
}

Photo make_photo(double megapixels) {
    const auto [width, height] = photo_size(megapixels);
    return make_photo(width, height);
}

void write_ppm(const Photo& photo, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << "P6\n" << photo.width << ' ' << photo.height << "\n255\n";
    // One RGB row buffer is reused for every row, and alpha is dropped.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(photo.width) * 3);
    for (std::int32_t y = 0; y < photo.height; ++y) {
        const std::uint8_t* in = photo.rgba.data() + static_cast<std::size_t>(y) * photo.width * 4;
        for (std::int32_t x = 0; x < photo.width; ++x) {
            row[3 * x + 0] = in[4 * x + 0];
            row[3 * x + 1] = in[4 * x + 1];
            row[3 * x + 2] = in[4 * x + 2];
        }
        out.write(reinterpret_cast<const char*>(row.data()),
                  static_cast<std::streamsize>(row.size()));
    }
    // A failed write anywhere leaves the stream failed, so this one check covers every row.
    if (!out) throw std::runtime_error("cannot write " + path);
}

Photo read_ppm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    std::int64_t width = 0;
    std::int64_t height = 0;
    int maxval = 0;
    // The product limit keeps the pixel count within the 32-bit signed range, and only 8-bit P6
    // files pass.
    if (!(in >> magic >> width >> height >> maxval) || magic != "P6" || maxval != 255 ||
        width < 1 || height < 1 || width * height > 2147483647) {
        throw std::runtime_error(path + " is not an 8-bit binary PPM");
    }
    // Skips the one whitespace byte after maxval so that the pixel data starts at the first byte
    // read.
    in.get();  // the single whitespace after the header
    Photo photo;
    photo.width = static_cast<std::int32_t>(width);
    photo.height = static_cast<std::int32_t>(height);
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(photo.pixels()) * 3);
    if (!in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()))) {
        throw std::runtime_error(path + " is shorter than its header says");
    }
    photo.rgba.resize(static_cast<std::size_t>(photo.pixels()) * 4);
    for (std::int64_t i = 0; i < photo.pixels(); ++i) {
        photo.rgba[4 * i + 0] = rgb[3 * i + 0];
        photo.rgba[4 * i + 1] = rgb[3 * i + 1];
        photo.rgba[4 * i + 2] = rgb[3 * i + 2];
        // PPM has no alpha channel, so every pixel is opaque.
        photo.rgba[4 * i + 3] = 255;
    }
    return photo;
}

std::vector<Setting> default_settings() { return {}; }

std::vector<Setting> heavy_settings() {
    // A number setting carries is_bool false and ignores flag. A flag setting carries is_bool true
    // and number 0.
    auto number = [](const char* key, double v) { return Setting{key, false, v, false}; };
    auto flag = [](const char* key, bool v) { return Setting{key, true, 0.0, v}; };
    return {number("rotation", 30),       number("noise", 0.3),
            number("noise_octaves", 4),   number("blur", 5),
            number("pop", 0.5),           flag("stretch", true),
            number("feather_start", 0.3), number("feather_end", 0.3),
            number("block_height", 0.3)};
}

// Each setting goes to its field by key, and a repeated key keeps its last value. Only stretch
// reads flag; every other key reads number, whatever is_bool says. An unknown key throws.
utils::Params to_params(const std::vector<Setting>& settings) {
    utils::Params p;
    for (const Setting& s : settings) {
        const auto f = static_cast<float>(s.number);
        const std::int32_t i = utils::to_int32(s.number);
        if (s.key == "rotation")
            p.rotation = f;
        else if (s.key == "noise")
            p.noise = f;
        else if (s.key == "noise_octaves")
            p.noise_octaves = i;
        else if (s.key == "blur")
            p.blur = i;
        else if (s.key == "pop")
            p.pop = f;
        else if (s.key == "stretch")
            p.stretch = s.flag;
        else if (s.key == "feather_start")
            p.feather_start = f;
        else if (s.key == "feather_end")
            p.feather_end = f;
        else if (s.key == "block_height")
            p.block_height = f;
        else
            throw std::invalid_argument("no Params field for " + s.key);
    }
    return p;
}

}  // namespace velmora::bench
