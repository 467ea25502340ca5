#include "engine/noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/info.h"
#include "span_fixtures.h"

using namespace velmora::utils;
using span_fixtures::bits;

namespace {

struct IdentityTable {
    std::uint8_t p[256];
    IdentityTable() {
        for (int i = 0; i < 256; ++i) p[i] = static_cast<std::uint8_t>(i);
    }
};

// The octave sum written as the plain loop.
double plain_octave_sum(const std::uint8_t* perm, double x, double y, std::int64_t octaves) {
    double total = 0.0;
    double amplitude = 1.0;
    for (std::int64_t i = 0; i < octaves; ++i) {
        total += perlin_noise_2d(perm, x, y) * amplitude;
        x *= 2.0;
        y *= 2.0;
        amplitude *= 0.5;
    }
    return total;
}

bool same_double(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || bits(a) == bits(b);
}

}  // namespace

TEST(PerlinNoise2d, IdentityTableValues) {
    const IdentityTable table;
    struct Case {
        double x, y, expected;
    };
    const std::vector<Case> cases = {
        {0.0, 0.0, 0.0},
        {0.5, 0.5, 0.25},
        {1.25, 2.75, 0.19642550655088736},
        {-0.25, 0.5, 0.07863032649614324},  // cell X = 255, xf = 0.75
        {256.5, 0.5, 0.25},                 // period 256 along x
        {0.5, 256.5, 0.25},                 // and along y
        {4294967296.5, 0.5, 0.25},          // floor beyond int32: cell 0, fraction 0.5
    };
    for (const auto& c : cases) {
        const double v = perlin_noise_2d(table.p, c.x, c.y);
        if constexpr (apple_arithmetic) {
            EXPECT_NEAR(v, c.expected, 1e-15) << c.x << ", " << c.y;
        } else {
            EXPECT_EQ(bits(v), bits(c.expected)) << c.x << ", " << c.y;
        }
    }
}

TEST(PerlinNoise2d, IntegerPointsBlendTheTwoZLayers) {
    // At integer points only the z offsets remain: lerp(W, g000, g001).
    Info info;
    const double w = 0.22848492122376188;
    const double z0 = 0.34567;
    const double z1 = 0.34567 - 1.0;
    for (int x = 0; x < 6; ++x) {
        const double v = perlin_noise_2d(info.permutation, x, 3.0);
        const auto& p = info.permutation;
        const int aa = p[(p[(p[x] + 3) & 255])];
        const int aa1 = p[(p[(p[x] + 3) & 255] + 1) & 255];
        const auto z_term = [](int hash, double z) {
            const int h = hash & 15;
            // Only h >= 4 other than 12 and 14 picks z as the second term; the first term is 0.
            if (h < 4 || h == 12 || h == 14) return 0.0;
            return (h & 2) ? -z : z;
        };
        const double g000 = z_term(aa, z0);
        const double g001 = z_term(aa1, z1);
        EXPECT_NEAR(v, (g001 - g000) * w + g000, 1e-15) << x;
    }
}

// Every hash against the plain form, a branch per term, bit for bit: signed zeros and
// sums that cancel to zero included. Only the low four bits of a hash count.
TEST(PerlinGradient, EqualsThePlainFormForEveryHash) {
    const auto plain = [](int hash, double x, double y, double z) {
        const int h = hash & 15;
        const double u = h < 8 ? x : y;
        const double v = h < 4 ? y : (h == 12 || h == 14 ? x : z);
        return ((h & 1) == 0 ? u : -u) + ((h & 2) == 0 ? v : -v);
    };
    const double values[] = {0.0, -0.0, 0.25, -0.25, 0.75, -1.0, 0.34567, 0.34567 - 1.0};
    for (int hash = 0; hash < 256; ++hash) {
        for (const double x : values) {
            for (const double y : values) {
                for (const double z : values) {
                    ASSERT_EQ(bits(perlin_gradient(hash, x, y, z)), bits(plain(hash, x, y, z)))
                        << "hash " << hash << " at " << x << ", " << y << ", " << z;
                }
            }
        }
    }
}

TEST(PerlinNoise2d, NonFiniteCoordinatesGiveNaN) {
    const IdentityTable table;
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (auto [x, y] :
         std::vector<std::pair<double, double>>{{inf, 0.5}, {0.5, -inf}, {nan, 0.0}, {0.0, nan}}) {
        EXPECT_TRUE(std::isnan(perlin_noise_2d(table.p, x, y))) << x << ", " << y;
    }
}

TEST(OctaveSum, EqualsThePlainLoopForEveryOctaveCount) {
    Info info;
    const IdentityTable identity;
    const double coords[][2] = {{0.0, 0.0},  {0.099999994, 0.0}, {0.3, 0.7},
                                {12.7, 3.1}, {1e300, 0.5},       {0.0, 1e-300},
                                {2.5, 0.0},  {-7.25, 19.5},      {4.9e-324, 0.0}};
    const std::int64_t counts[] = {-5, 0, 1, 2, 4, 30, 60, 1074, 1075, 1076, 1100, 2100, 3000};
    for (const std::uint8_t* perm :
         {static_cast<const std::uint8_t*>(info.permutation), identity.p}) {
        for (const auto& xy : coords) {
            for (std::int64_t n : counts) {
                const double fast = octave_sum(perm, xy[0], xy[1], static_cast<std::int32_t>(n));
                const double plain = plain_octave_sum(perm, xy[0], xy[1], n);
                EXPECT_TRUE(same_double(fast, plain)) << xy[0] << ", " << xy[1] << " octaves " << n
                                                      << ": " << fast << " vs " << plain;
            }
        }
    }
}

TEST(OctaveSum, LargestOctaveCountFinishesWithTheLoopsResult) {
    Info info;
    // Any nonzero coordinate overflows to infinity long before the last octave: NaN.
    EXPECT_TRUE(std::isnan(octave_sum(info.permutation, 0.099999994, 0.0, 2147483647)));
    EXPECT_TRUE(std::isnan(octave_sum(info.permutation, 0.0, 3.0, 2147483647)));
    // At the origin nothing overflows: the sum settles once the amplitude is gone.
    EXPECT_TRUE(same_double(octave_sum(info.permutation, 0.0, 0.0, 2147483647),
                            plain_octave_sum(info.permutation, 0.0, 0.0, 1200)));
    // The last octave that still sees a finite coordinate: 1 doubles 1023 times to 2^1023.
    EXPECT_TRUE(same_double(octave_sum(info.permutation, 1.0, 0.0, 1024),
                            plain_octave_sum(info.permutation, 1.0, 0.0, 1024)));
    EXPECT_FALSE(std::isnan(octave_sum(info.permutation, 1.0, 0.0, 1024)));
    EXPECT_TRUE(std::isnan(octave_sum(info.permutation, 1.0, 0.0, 1025)));
}
