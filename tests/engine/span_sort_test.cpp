// Long spans are sorted another way than short ones; both must give the stable key order
// with NaN below every number and -0 equal to +0, in both directions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/line_pass.h"
#include "span_fixtures.h"

using namespace velmora::utils;
using namespace span_fixtures;

namespace {

// Orders keys as the line pass must: NaN below every number.
bool key_below(float a, float b) { return (std::isnan(a) && !std::isnan(b)) || a < b; }

// Keys from a small pool, so that ties are many and every special value meets itself.
std::vector<float> keys(std::size_t count, std::uint32_t seed) {
    const float pool[] = {0.5f,
                          0.25f,
                          -0.0f,
                          0.0f,
                          -0.75f,
                          1.0f,
                          std::numeric_limits<float>::quiet_NaN(),
                          -std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::denorm_min(),
                          -std::numeric_limits<float>::denorm_min(),
                          3e38f,
                          0.5000001f};
    std::vector<float> out;
    for (std::size_t i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        out.push_back(pool[(seed >> 16) % std::size(pool)]);
    }
    return out;
}

}  // namespace

TEST(SpanSort, EveryLengthGivesTheStableKeyOrder) {
    for (const std::size_t length : {2u, 3u, 17u, 255u, 256u, 257u, 1000u, 5000u}) {
        const std::vector<float> k = keys(length, static_cast<std::uint32_t>(length));
        // The trigger colour keeps every record inside the default range; the sort key is
        // red (sortby 1), and green carries the original place.
        Grid row;
        for (std::size_t i = 0; i < length; ++i) {
            PixelRecord r = make_record(0.1f, 0.1f, 0.1f);
            r.key_color[kRed] = k[i];
            r.color[kGreen] = static_cast<float>(i);
            row.push_back(r);
        }
        for (const bool invert : {false, true}) {
            Info info;
            info.effective.sortby = 1;
            info.effective.invert = invert;
            set_grid(info, {row, row});  // a second line: the last one's end is clamped
            ASSERT_TRUE(sort_line(info, 0));

            std::vector<std::size_t> expected(length);
            for (std::size_t i = 0; i < length; ++i) expected[i] = i;
            std::stable_sort(expected.begin(), expected.end(), [&](std::size_t a, std::size_t b) {
                return invert ? key_below(k[a], k[b]) : key_below(k[b], k[a]);
            });
            std::vector<std::size_t> got;
            for (std::size_t i = 0; i < length; ++i) {
                const PixelRecord& r = info.working_buffer[i];
                got.push_back(static_cast<std::size_t>(r.color[kGreen]));
            }
            EXPECT_EQ(got, expected) << length << " records, invert " << invert;
        }
    }
}
