// Host samples to records and back, at every bit depth.
#include "addon/samples.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/numeric.h"
#include "tests/support/bits.h"

using velmora::utils::Grid;
using velmora::utils::kAlpha;
using velmora::utils::kBlue;
using velmora::utils::kGreen;
using velmora::utils::kRed;
using velmora::utils::PixelRecord;

namespace {

using velmora::testing::bits;

template <typename T>
std::vector<std::uint8_t> bytes_of(const std::vector<T>& samples) {
    std::vector<std::uint8_t> out(samples.size() * sizeof(T));
    std::memcpy(out.data(), samples.data(), out.size());
    return out;
}

// Converts one pixel of four samples and returns its record.
template <typename T>
PixelRecord record_of(std::vector<T> rgba, int bit_depth) {
    const auto bytes = bytes_of(rgba);
    PixelRecord r;
    std::memset(&r, 0xff, sizeof r);  // every field must be written
    samples_to_records(bytes.data(), 1, 4, bit_depth, &r);
    return r;
}

PixelRecord record_with_color(float r, float g, float b, float a) {
    PixelRecord rec{};
    rec.color[kRed] = r;
    rec.color[kGreen] = g;
    rec.color[kBlue] = b;
    rec.color[kAlpha] = a;
    return rec;
}

template <typename T>
std::vector<T> samples_of(const PixelRecord& rec, int bit_depth) {
    std::vector<T> out(4);
    records_to_samples(&rec, 1, bit_depth, out.data());
    return out;
}

// The rules one value at a time, as plainly as they can be written: what the conversions'
// specialised loops (vector lanes where the machine has them) must give bit for bit.
float plain_input(int bit_depth, const std::uint8_t* sample) {
    if (bit_depth == 8) return velmora::utils::quotient(static_cast<float>(*sample), 255.0f);
    if (bit_depth == 16) {
        std::uint16_t code;
        std::memcpy(&code, sample, sizeof code);
        return static_cast<float>(code) * 0x1p-15f;
    }
    float v;
    std::memcpy(&v, sample, sizeof v);
    const float upper = v < 1.0f ? v : 1.0f;
    return upper > 0.0f ? upper : 0.0f;
}

// The output sample's bits, widened.
std::uint32_t plain_output(int bit_depth, float value) {
    if (bit_depth == 32) return bits(value);
    const float limit = bit_depth == 8 ? 255.0f : 32768.0f;
    float p = value * limit;
    if (!(p < limit)) p = limit;
    if (!(p > 0.0f)) p = 0.0f;
    return static_cast<std::uint32_t>(p);
}

std::uint32_t sample_at(const std::uint8_t* p, int bit_depth) {
    std::uint32_t v = 0;
    std::memcpy(&v, p, static_cast<std::size_t>(bit_depth / 8));  // little-endian
    return v;
}

// Floats where a conversion can go wrong: NaNs (quiet, signalling, negative, with
// payloads), infinities, both zeros, denormals, and the neighbours of 0, 1/2, 1 and 2.
std::vector<float> special_floats() {
    std::vector<float> out;
    for (const std::uint32_t b :
         {0x7fc00000u, 0x7fc12345u, 0xffc00001u, 0x7f800001u, 0x7fa00000u, 0xff812345u, 0x7f800000u,
          0xff800000u, 0x00000000u, 0x80000000u, 0x00000001u, 0x007fffffu, 0x80000001u, 0x807fffffu,
          0x00800000u, 0x80800000u, 0x7f7fffffu, 0xff7fffffu}) {
        out.push_back(std::bit_cast<float>(b));
    }
    for (const float v : {0.5f, 1.0f, 2.0f, -1.0f}) {
        out.push_back(v);
        out.push_back(std::nextafter(v, -10.0f));
        out.push_back(std::nextafter(v, 10.0f));
    }
    return out;
}

// Every value the output must handle: each input depth's values (all 8-bit and 16-bit
// codes), each with its two neighbours so truncation at every code boundary is crossed,
// and the special floats.
std::vector<float> output_values() {
    std::vector<float> out = special_floats();
    auto add = [&out](float v) {
        out.push_back(v);
        out.push_back(std::nextafter(v, -10.0f));
        out.push_back(std::nextafter(v, 10.0f));
    };
    for (int code = 0; code < 256; ++code) {
        add(velmora::utils::quotient(static_cast<float>(code), 255.0f));
    }
    for (int code = 0; code < 65536; ++code) add(static_cast<float>(code) * 0x1p-15f);
    return out;
}

// Sample k of an input whose value list has `count` entries: pixel i, channel c holds value
// (i + 37 c) mod count, so with `count` pixels every value meets every channel.
std::size_t value_index(std::size_t pixel, int channel, std::size_t count) {
    return (pixel + 37 * static_cast<std::size_t>(channel)) % count;
}

}  // namespace

TEST(Samples, InputValuesOfEveryDepth) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        int bit_depth;
        double sample;  // as the buffer holds it
        float expected;
    };
    const std::vector<Case> cases = {
        {8, 0, 0.0f},
        {8, 128, 0.501960813999176f},  // 128 × 0x3b808081 rounded to float
        {8, 255, 1.0f},
        {16, 0, 0.0f},
        {16, 16384, 0.5f},
        {16, 32768, 1.0f},
        {16, 65535, 1.999969482421875f},  // 2^-15 exact, not clamped
        {32, 0.25, 0.25f},
        {32, 1.5, 1.0f},
        {32, -0.25, 0.0f},
        {32, -0.0, 0.0f},  // +0 (bits checked below)
        {32, nan, 1.0f},
        {32, inf, 1.0f},
        {32, -inf, 0.0f},
    };
    for (const auto& c : cases) {
        PixelRecord r;
        if (c.bit_depth == 8) {
            const auto v = static_cast<std::uint8_t>(c.sample);
            r = record_of<std::uint8_t>({v, v, v, v}, 8);
        } else if (c.bit_depth == 16) {
            const auto v = static_cast<std::uint16_t>(c.sample);
            r = record_of<std::uint16_t>({v, v, v, v}, 16);
        } else {
            const auto v = static_cast<float>(c.sample);
            r = record_of<float>({v, v, v, v}, 32);
        }
        for (int ch = 0; ch < 4; ++ch) {
            EXPECT_EQ(bits(r.color[ch]), bits(c.expected))
                << c.bit_depth << "-bit sample " << c.sample << " channel " << ch;
        }
    }
}

TEST(Samples, EightBitInputOfEveryCodeTakesThisLibrarysQuotient) {
    // Windows multiplies by the single-precision reciprocal of 255, 0x3b808081; macOS
    // divides by 255, rounded once. The expected Windows values are built on that constant,
    // not on what the compiler makes of 1 / 255, so a conversion with another reciprocal
    // fails. 126 codes differ by an ulp; the first three are pinned below bit for bit.
    const float reciprocal = std::bit_cast<float>(0x3b808081u);
    int differing = 0;
    for (int code = 0; code < 256; ++code) {
        const auto r = record_of<std::uint8_t>({static_cast<std::uint8_t>(code), 0, 0, 0}, 8);
        const float windows = static_cast<float>(code) * reciprocal;
        const float apple = static_cast<float>(code) / 255.0f;
        EXPECT_EQ(bits(r.color[kRed]), bits(velmora::utils::apple_arithmetic ? apple : windows))
            << code;
        differing += bits(windows) != bits(apple) ? 1 : 0;
    }
    EXPECT_EQ(differing, 126);
    // Code 1 is the reciprocal itself in either form.
    EXPECT_EQ(bits(record_of<std::uint8_t>({1, 0, 0, 0}, 8).color[kRed]), 0x3b808081u);

    // The first codes where the two differ, from 3-channel input: the macOS value one unit
    // in the last place below; both round trips stay exact.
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

TEST(Samples, RecordFieldsAndChannelOrder) {
    const std::vector<std::uint8_t> rgb = {255, 0, 51, 0, 255, 0};  // two 3-channel pixels
    PixelRecord r[2];
    std::memset(r, 0xff, sizeof r);
    samples_to_records(rgb.data(), 2, 3, 8, r);
    EXPECT_EQ(r[0].color[kRed], 1.0f);
    EXPECT_EQ(r[0].color[kGreen], 0.0f);
    EXPECT_EQ(bits(r[0].color[kBlue]), bits(velmora::utils::quotient(51.0f, 255.0f)));
    EXPECT_EQ(r[1].color[kGreen], 1.0f);
    for (const auto& rec : r) {
        EXPECT_EQ(rec.color[kAlpha], 1.0f) << "3 channels: alpha 1";
        EXPECT_EQ(std::memcmp(rec.trigger_color, rec.color, sizeof rec.color), 0);
        EXPECT_EQ(std::memcmp(rec.key_color, rec.color, sizeof rec.color), 0);
        EXPECT_EQ(bits(rec.position), 0u);
        EXPECT_EQ(bits(rec.touched), 0u);
        EXPECT_EQ(bits(rec.key), 0u);
    }
    const auto with_alpha = record_of<std::uint8_t>({10, 20, 30, 0}, 8);
    EXPECT_EQ(bits(with_alpha.color[kAlpha]), 0u) << "4 channels: alpha from the fourth sample";
}

TEST(Samples, OutputValuesOfEveryDepth) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float value;
        std::uint8_t out8;
        std::uint16_t out16;
    };
    const std::vector<Case> cases = {
        {0.5f, 127, 16384},  // truncated, not rounded
        {1.0f, 255, 32768},
        {2.0f, 255, 32768},
        {-0.3f, 0, 0},
        {nan, 255, 32768},
        {0.0f, 0, 0},
        {0.999f, 254, 32735},
        {1.999969482421875f, 255, 32768},
    };
    for (const auto& c : cases) {
        const auto rec = record_with_color(c.value, c.value, c.value, c.value);
        EXPECT_EQ(samples_of<std::uint8_t>(rec, 8), std::vector<std::uint8_t>(4, c.out8))
            << c.value;
        EXPECT_EQ(samples_of<std::uint16_t>(rec, 16), std::vector<std::uint16_t>(4, c.out16))
            << c.value;
    }
    // 32 bits: copied bit for bit, whatever the value.
    const float odd_nan = std::bit_cast<float>(0x7fc12345u);
    const auto rec =
        record_with_color(1.5f, -0.0f, odd_nan, -std::numeric_limits<float>::infinity());
    const auto out = samples_of<float>(rec, 32);
    for (int ch = 0; ch < 4; ++ch) {
        const int slot = ch == 3 ? kAlpha : ch + 1;  // output R, G, B, A
        EXPECT_EQ(bits(out[ch]), bits(rec.color[slot])) << ch;
    }
}

TEST(Samples, OutputChannelOrderIsRgba) {
    const auto rec = record_with_color(1.0f, 0.5f, 0.0f, 0.2f);  // r, g, b, a
    EXPECT_EQ(samples_of<std::uint8_t>(rec, 8), (std::vector<std::uint8_t>{255, 127, 0, 51}));
}

TEST(Samples, RoundTripsKeepEveryCode) {
    std::vector<std::uint8_t> in8(256 * 4);
    for (int i = 0; i < 256; ++i) {
        for (int c = 0; c < 4; ++c) in8[i * 4 + c] = static_cast<std::uint8_t>((i + c * 64) % 256);
    }
    Grid recs(256);
    samples_to_records(in8.data(), 256, 4, 8, recs.data());
    std::vector<std::uint8_t> out8(in8.size());
    records_to_samples(recs.data(), 256, 8, out8.data());
    EXPECT_EQ(out8, in8);

    constexpr int kCodes = 32769;  // 0 to 32768
    std::vector<std::uint16_t> in16(kCodes * 4);
    for (int i = 0; i < kCodes; ++i) {
        for (int c = 0; c < 4; ++c) in16[i * 4 + c] = static_cast<std::uint16_t>(i);
    }
    recs.resize(kCodes);
    samples_to_records(in16.data(), kCodes, 4, 16, recs.data());
    std::vector<std::uint16_t> out16(in16.size());
    records_to_samples(recs.data(), kCodes, 16, out16.data());
    EXPECT_EQ(out16, in16);

    // Above 32768 the way back is clamped.
    const auto high = record_of<std::uint16_t>({65535, 40000, 32769, 32768}, 16);
    EXPECT_EQ(samples_of<std::uint16_t>(high, 16), std::vector<std::uint16_t>(4, 32768));
}

TEST(Samples, UnalignedBuffersAreReadAndWrittenBytewise) {
    // Host buffers promise no alignment: start one byte in.
    std::vector<std::uint8_t> storage(1 + 3 * sizeof(float));
    const float rgb[3] = {0.25f, 0.5f, 0.75f};
    std::memcpy(storage.data() + 1, rgb, sizeof rgb);
    PixelRecord rec;
    samples_to_records(storage.data() + 1, 1, 3, 32, &rec);
    EXPECT_EQ(rec.color[kRed], 0.25f);
    EXPECT_EQ(rec.color[kBlue], 0.75f);
    std::vector<std::uint8_t> out(1 + 4 * sizeof(float));
    records_to_samples(&rec, 1, 32, out.data() + 1);
    float back[4];
    std::memcpy(back, out.data() + 1, sizeof back);
    EXPECT_EQ(back[1], 0.5f);
    EXPECT_EQ(back[3], 1.0f);
}

TEST(Samples, InputMatchesTheRulesForEveryCodeChannelCountAndTail) {
    // Whole value lists, then short runs from odd pixels and odd byte addresses: counts
    // that no vector width divides, so every loop's tail is run.
    struct Case {
        int bit_depth;
        std::vector<std::uint32_t> values;  // sample bits
    };
    std::vector<Case> cases = {{8, {}}, {16, {}}, {32, {}}};
    for (std::uint32_t code = 0; code < 256; ++code) cases[0].values.push_back(code);
    for (std::uint32_t code = 0; code < 65536; ++code) cases[1].values.push_back(code);
    for (const float v : special_floats()) cases[2].values.push_back(bits(v));
    const std::vector<std::int32_t> short_counts = {0, 1, 3, 5, 17};

    for (const auto& c : cases) {
        const std::size_t sample_bytes = static_cast<std::size_t>(c.bit_depth / 8);
        const std::size_t count = c.values.size();
        for (const int channels : {3, 4}) {
            // One spare byte in front, so the buffer can start at an odd address.
            std::vector<std::uint8_t> storage(1 + count * channels * sample_bytes);
            for (std::size_t i = 0; i < count; ++i) {
                for (int ch = 0; ch < channels; ++ch) {
                    const std::uint32_t v = c.values[value_index(i, ch, count)];
                    std::memcpy(storage.data() + 1 + (i * channels + ch) * sample_bytes, &v,
                                sample_bytes);
                }
            }
            struct Run {
                std::size_t first_pixel;
                std::int32_t pixels;
            };
            std::vector<Run> runs = {{0, static_cast<std::int32_t>(count)}};
            for (const std::int32_t n : short_counts) {
                if (static_cast<std::size_t>(n) + 3 <= count) runs.push_back({3, n});
            }
            for (const Run& run : runs) {
                const std::size_t pixel_bytes = channels * sample_bytes;
                const std::uint8_t* in = storage.data() + 1 + run.first_pixel * pixel_bytes;
                // One record past the end catches a store that runs over.
                std::vector<PixelRecord> records(static_cast<std::size_t>(run.pixels) + 1);
                std::memset(records.data(), 0xa5, records.size() * sizeof(PixelRecord));
                samples_to_records(in, run.pixels, channels, c.bit_depth, records.data());

                int failures = 0;
                for (std::int32_t i = 0; i < run.pixels && failures < 5; ++i) {
                    const std::uint8_t* p = in + static_cast<std::size_t>(i) * pixel_bytes;
                    float color[4];
                    color[kRed] = plain_input(c.bit_depth, p);
                    color[kGreen] = plain_input(c.bit_depth, p + sample_bytes);
                    color[kBlue] = plain_input(c.bit_depth, p + 2 * sample_bytes);
                    color[kAlpha] =
                        channels == 4 ? plain_input(c.bit_depth, p + 3 * sample_bytes) : 1.0f;
                    PixelRecord expected{};
                    for (int k = 0; k < 4; ++k) {
                        expected.color[k] = expected.trigger_color[k] = expected.key_color[k] =
                            color[k];
                    }
                    if (std::memcmp(&records[i], &expected, sizeof expected) != 0) {
                        ++failures;
                        ADD_FAILURE()
                            << c.bit_depth << "-bit, " << channels << " channels, " << run.pixels
                            << " pixels from " << run.first_pixel << ": record " << i
                            << " differs, red sample " << sample_at(p, c.bit_depth);
                    }
                }
                const std::vector<std::uint8_t> untouched(sizeof(PixelRecord), 0xa5);
                EXPECT_EQ(std::memcmp(&records[run.pixels], untouched.data(), untouched.size()), 0)
                    << c.bit_depth << "-bit, " << channels << " channels, " << run.pixels
                    << " pixels: written past the last record";
            }
        }
    }
}

TEST(Samples, OutputMatchesTheRulesForEveryValueAndTail) {
    const std::vector<float> values = output_values();
    const std::size_t count = values.size();
    // Only the colour is read: every other field holds a NaN that would show.
    std::vector<PixelRecord> records(count);
    std::memset(records.data(), 0xff, records.size() * sizeof(PixelRecord));
    for (std::size_t i = 0; i < count; ++i) {
        records[i].color[kRed] = values[value_index(i, 0, count)];
        records[i].color[kGreen] = values[value_index(i, 1, count)];
        records[i].color[kBlue] = values[value_index(i, 2, count)];
        records[i].color[kAlpha] = values[value_index(i, 3, count)];
    }
    struct Run {
        std::size_t first_record;
        std::int32_t pixels;
    };
    const std::vector<Run> runs = {
        {0, static_cast<std::int32_t>(count)}, {3, 0}, {3, 1}, {3, 3}, {3, 5}, {3, 17}};
    for (const int bit_depth : {8, 16, 32}) {
        const std::size_t sample_bytes = static_cast<std::size_t>(bit_depth / 8);
        for (const Run& run : runs) {
            // An odd address in front, four guard bytes behind.
            const std::size_t bytes = static_cast<std::size_t>(run.pixels) * 4 * sample_bytes;
            std::vector<std::uint8_t> storage(1 + bytes + 4, 0xa5);
            records_to_samples(records.data() + run.first_record, run.pixels, bit_depth,
                               storage.data() + 1);

            int failures = 0;
            for (std::int32_t i = 0; i < run.pixels && failures < 5; ++i) {
                const PixelRecord& r = records[run.first_record + i];
                const float rgba[4] = {r.color[kRed], r.color[kGreen], r.color[kBlue],
                                       r.color[kAlpha]};
                for (int ch = 0; ch < 4; ++ch) {
                    const std::uint8_t* p =
                        storage.data() + 1 + (static_cast<std::size_t>(i) * 4 + ch) * sample_bytes;
                    const std::uint32_t got = sample_at(p, bit_depth);
                    const std::uint32_t want = plain_output(bit_depth, rgba[ch]);
                    if (got != want) {
                        ++failures;
                        ADD_FAILURE() << bit_depth << "-bit, " << run.pixels << " pixels: pixel "
                                      << i << " channel " << ch << " value bits " << std::hex
                                      << bits(rgba[ch]) << " gave " << got << ", not " << want;
                    }
                }
            }
            EXPECT_EQ(storage.front(), 0xa5) << "written before the buffer";
            EXPECT_EQ(std::vector<std::uint8_t>(storage.end() - 4, storage.end()),
                      std::vector<std::uint8_t>(4, 0xa5))
                << bit_depth << "-bit, " << run.pixels << " pixels: written past the end";
        }
    }
}
