#include "engine/noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/info.h"
#include "engine/numeric.h"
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

// The noise written the plain way, a branch per gradient term.
double plain_perlin(const std::uint8_t* p, double x, double y) {
    const auto fade = [](double t) {
        if constexpr (apple_arithmetic) {
            return ((6.0 * t - 15.0) * t + 10.0) * (t * t * t);
        } else {
            return (((t * 6.0 - 15.0) * t + 10.0) * t) * (t * t);
        }
    };
    const auto lerp = [](double t, double a, double b) { return (b - a) * t + a; };
    const auto grad = [](int hash, double gx, double gy, double gz) {
        const int h = hash & 15;
        const double u = h < 8 ? gx : gy;
        const double v = h < 4 ? gy : (h == 12 || h == 14 ? gx : gz);
        return ((h & 1) == 0 ? u : -u) + ((h & 2) == 0 ? v : -v);
    };
    const double fx = std::floor(x);
    const double fy = std::floor(y);
    const int X = to_int32(fx) & 255;
    const int Y = to_int32(fy) & 255;
    const double xf = x - fx;
    const double yf = y - fy;
    const double u = fade(xf);
    const double v = fade(yf);
    const int A = (p[X] + Y) & 255;
    const int AA = p[A];
    const int AB = p[(A + 1) & 255];
    const int B = (p[(X + 1) & 255] + Y) & 255;
    const int BA = p[B];
    const int BB = p[(B + 1) & 255];
    const double z0 = 0.34567;
    const double z1 = 0.34567 - 1.0;
    const double near = lerp(v, lerp(u, grad(p[AA], xf, yf, z0), grad(p[BA], xf - 1, yf, z0)),
                             lerp(u, grad(p[AB], xf, yf - 1, z0), grad(p[BB], xf - 1, yf - 1, z0)));
    const double far = lerp(
        v, lerp(u, grad(p[(AA + 1) & 255], xf, yf, z1), grad(p[(BA + 1) & 255], xf - 1, yf, z1)),
        lerp(u, grad(p[(AB + 1) & 255], xf, yf - 1, z1),
             grad(p[(BB + 1) & 255], xf - 1, yf - 1, z1)));
    return lerp(fade(z0), near, far);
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

// Every gradient of both tables at grid points, cell edges, signed zeros and scattered
// points: the noise equals the plain form bit for bit, signed zeros included.
TEST(PerlinNoise2d, EqualsThePlainFormBitForBit) {
    const IdentityTable identity;
    Info info;
    std::uint8_t shuffled[256];
    reseed_permutation(shuffled, 12345u);
    std::vector<double> coordinates = {0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 255.0, 256.0, 1e-300};
    std::uint32_t h = 1;
    for (int i = 0; i < 60; ++i) {
        h = h * 1664525u + 1013904223u;
        coordinates.push_back((static_cast<double>(h) / 4294967296.0 - 0.5) * 600.0);
    }
    int compared = 0;
    const std::uint8_t* const tables[] = {identity.p, info.permutation, shuffled};
    for (const std::uint8_t* table : tables) {
        for (const double x : coordinates) {
            for (const double y : coordinates) {
                const double want = plain_perlin(table, x, y);
                const double got = perlin_noise_2d(table, x, y);
                ASSERT_EQ(bits(got), bits(want)) << x << ", " << y;
                ++compared;
            }
        }
    }
    EXPECT_EQ(compared, 3 * 69 * 69);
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
