#pragma once
// Images and settings on which the line pass's cross-line reads matter (block rows, fill
// with gradient or end-colour outputs), shared by the suites that check a line pass run
// in some other order against the serial one.

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "engine/info.h"
#include "engine/prepare.h"
#include "tests/support/records.h"

namespace line_pass_cases {

using velmora::utils::Grid;
using velmora::utils::Info;
using velmora::utils::Params;
using velmora::utils::PixelRecord;

// An Info prepared from a random image, ready for its line pass.
inline std::unique_ptr<Info> prepared(int width, int height, const Params& params, unsigned seed) {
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

using velmora::testing::same_records;

struct Case {
    const char* name;
    int width;
    int height;
    std::function<void(Params&)> set;
};

inline std::vector<Case> cases() {
    return {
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
}

}  // namespace line_pass_cases
