// 8-bit input: Windows multiplies by the single-precision reciprocal of 255, macOS divides
// by 255. The first codes where the two differ are 3, 6 and 7, the macOS value one unit in
// the last place below; both round trips stay exact.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "addon/samples.h"
#include "engine/numeric.h"

using velmora::utils::kRed;
using velmora::utils::PixelRecord;

TEST(DeliverableSamples, EightBitCodesThreeSixAndSeven) {
    struct Case {
        std::uint8_t code;
        std::uint32_t windows;  // code × 0x3b808081
        std::uint32_t macos;    // the float nearest code / 255
    };
    const std::vector<Case> cases = {
        {3, 0x3c40c0c2, 0x3c40c0c1},
        {6, 0x3cc0c0c2, 0x3cc0c0c1},
        {7, 0x3ce0e0e2, 0x3ce0e0e1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.macos + 1, c.windows) << "one unit in the last place below";
        const std::uint8_t samples[3] = {c.code, 0, 0};
        PixelRecord record{};
        samples_to_records(samples, 1, 3, 8, &record);
        const std::uint32_t got = std::bit_cast<std::uint32_t>(record.color[kRed]);
        EXPECT_EQ(got, velmora::utils::apple_arithmetic ? c.macos : c.windows)
            << "code " << int{c.code} << (velmora::utils::apple_arithmetic ? " macOS" : " Windows");

        std::uint8_t out[4] = {};
        records_to_samples(&record, 1, 8, out);
        EXPECT_EQ(out[0], c.code) << "round trip of code " << int{c.code};
    }
}
