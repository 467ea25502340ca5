#include "engine/noise.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/numeric.h"

namespace velmora::utils {
namespace {

constexpr double kPlaneZ = 0.34567;

double fade(double t) {
    if constexpr (apple_arithmetic) {
        return ((6.0 * t - 15.0) * t + 10.0) * (t * t * t);
    } else {
        return (((t * 6.0 - 15.0) * t + 10.0) * t) * (t * t);
    }
}

double lerp(double t, double a, double b) { return (b - a) * t + a; }

// The gradient's two terms: u is x for h < 8, else y; v is y for h < 4, x for h 12 and 14,
// else z; bit 0 of h negates u, bit 1 negates v. Read from tables and signed by flipping
// the sign bit, which is what negation does: a hash is as good as random, and branches
// on it would be mispredicted half the time, eight gradients a point.
constexpr std::uint8_t kFirstTerm[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1};
constexpr std::uint8_t kSecondTerm[16] = {1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 0, 2, 0, 2};

double with_sign_of_bit(double value, int bit) {
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(value) ^
                                 (static_cast<std::uint64_t>(bit & 1) << 63));
}

// Low eight bits of the cell; a floor beyond int32 (or NaN) converts to INT32_MIN,
// whose low bits are 0.
int cell(double floor_value) { return to_int32(floor_value) & 255; }

}  // namespace

double perlin_gradient(int hash, double x, double y, double z) {
    const int h = hash & 15;
    const double terms[3] = {x, y, z};
    return with_sign_of_bit(terms[kFirstTerm[h]], h) +
           with_sign_of_bit(terms[kSecondTerm[h]], h >> 1);
}

double perlin_noise_2d(const std::uint8_t* p, double x, double y) {
    const double fx = std::floor(x);
    const double fy = std::floor(y);
    const int X = cell(fx);
    const int Y = cell(fy);
    const double xf = x - fx;
    const double yf = y - fy;
    const double u = fade(xf);
    const double v = fade(yf);
    // The table is read as it is, 256 entries: every sum wraps before it indexes.
    const int A = (p[X] + Y) & 255;
    const int AA = p[A];
    const int AB = p[(A + 1) & 255];
    const int B = (p[(X + 1) & 255] + Y) & 255;
    const int BA = p[B];
    const int BB = p[(B + 1) & 255];
    const double z0 = kPlaneZ;
    const double z1 = kPlaneZ - 1.0;
    const double w = fade(kPlaneZ);

    const double near =
        lerp(v, lerp(u, perlin_gradient(p[AA], xf, yf, z0), perlin_gradient(p[BA], xf - 1, yf, z0)),
             lerp(u, perlin_gradient(p[AB], xf, yf - 1, z0),
                  perlin_gradient(p[BB], xf - 1, yf - 1, z0)));
    const double far = lerp(v,
                            lerp(u, perlin_gradient(p[(AA + 1) & 255], xf, yf, z1),
                                 perlin_gradient(p[(BA + 1) & 255], xf - 1, yf, z1)),
                            lerp(u, perlin_gradient(p[(AB + 1) & 255], xf, yf - 1, z1),
                                 perlin_gradient(p[(BB + 1) & 255], xf - 1, yf - 1, z1)));
    return lerp(w, near, far);
}

double octave_sum(const std::uint8_t* permutation, double x, double y, std::int32_t octaves) {
    if (octaves <= 0) {
        return 0.0;
    }
    // Octave k sees the coordinates times 2^k, exactly, since doubling never rounds. Once
    // one of them is infinite (or NaN) that octave's noise is NaN, and NaN absorbs the sum
    // whatever came before, so that case is settled before any noise is computed.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (std::isnan(x) || std::isnan(y)) {
        return nan;
    }
    const double largest = std::fmax(std::fabs(x), std::fabs(y));
    if (largest > 0.0) {
        // largest * 2^k is infinite exactly when ilogb(largest) + k >= 1024.
        const std::int64_t first_infinite =
            std::isinf(largest) ? 0 : 1024 - std::int64_t{std::ilogb(largest)};
        if (first_infinite < octaves) {
            return nan;
        }
    }
    // From here every octave is finite and bounded by 2 in magnitude (4 leaves room for
    // rounding). Once every later term is below half the gap to total's nearest neighbour,
    // adding it gives total back: the sum is final.
    double total = 0.0;
    double amplitude = 1.0;
    for (std::int32_t octave = 0; octave < octaves; ++octave) {
        const double magnitude = std::fabs(total);
        // The next double towards 0 of a positive finite one is its bit pattern less one.
        const double gap =
            magnitude == 0.0
                ? std::numeric_limits<double>::denorm_min()
                : magnitude - std::bit_cast<double>(std::bit_cast<std::uint64_t>(magnitude) - 1);
        if (8.0 * amplitude < gap) {
            return total;
        }
        total += perlin_noise_2d(permutation, x, y) * amplitude;
        x *= 2.0;
        y *= 2.0;
        amplitude *= 0.5;
    }
    return total;
}

}  // namespace velmora::utils
