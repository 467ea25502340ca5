#pragma once
// Builders shared by the line pass and span pass suites: a grid laid out by hand, as
// prepare would lay out an untransformed image, and readers for its colours.

#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/info.h"
#include "engine/numeric.h"
#include "engine/prepare.h"
#include "tests/support/bits.h"

namespace span_fixtures {

using velmora::utils::Info;
using velmora::utils::Grid;
using velmora::utils::PixelRecord;

inline PixelRecord make_record(float r, float g, float b, float a = 1.0f) {
    PixelRecord rec{};
    const float color[4] = {a, r, g, b};
    for (int ch = 0; ch < 4; ++ch) {
        rec.color[ch] = color[ch];
        rec.trigger_color[ch] = color[ch];
        rec.key_color[ch] = color[ch];
    }
    return rec;
}

inline PixelRecord grey(float v) { return make_record(v, v, v); }

// Lays out info.working_buffer as `lines` lines of `length` records: the layout, limits
// and pass flags that prepare derives from info.effective for an untransformed image of
// that size (block_width and block_height taken as already squared).
inline void lay_out(Info& info, std::int32_t length, std::int32_t lines) {
    info.width = length;
    info.height = lines;
    velmora::utils::compute_layout(info);
}

// A grid of `lines` lines from a list of records per line; every line must be as long.
inline void set_grid(Info& info, const std::vector<Grid>& rows) {
    info.working_buffer.clear();
    for (const auto& row : rows) {
        info.working_buffer.insert(info.working_buffer.end(), row.begin(), row.end());
    }
    lay_out(info, static_cast<std::int32_t>(rows.front().size()),
            static_cast<std::int32_t>(rows.size()));
}

inline Grid greys(const std::vector<float>& values) {
    Grid row;
    for (float v : values) row.push_back(grey(v));
    return row;
}

inline std::vector<float> reds(const Info& info, std::int32_t from, std::int32_t count) {
    std::vector<float> out;
    for (std::int32_t i = 0; i < count; ++i)
        out.push_back(info.working_buffer[from + i].color[velmora::utils::kRed]);
    return out;
}

using velmora::testing::bits;

inline bool same_bits(const PixelRecord& a, const PixelRecord& b) {
    return std::bit_cast<std::array<std::uint32_t, 15>>(a) ==
           std::bit_cast<std::array<std::uint32_t, 15>>(b);
}

}  // namespace span_fixtures
