#include "addon/samples.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "engine/numeric.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using velmora::utils::kAlpha;
using velmora::utils::kBlue;
using velmora::utils::kGreen;
using velmora::utils::kRed;
using velmora::utils::PixelRecord;

// Both conversions run on the calling thread, so each is one pass specialised for its
// bit depth and channel count: the format is decided once per call, never per pixel.
// The SSE2 lanes and the scalar fallback give the same bits: every lane operation below
// is the scalar rule done four times (min and max take the second operand when either is
// NaN, exactly as the scalar comparisons fall through to the bound).

namespace {

static_assert(kAlpha == 0 && kRed == 1 && kGreen == 2 && kBlue == 3,
              "the lane shuffles below put alpha first");

// Host buffers carry no alignment promise, so samples are read and written bytewise.
template <typename T>
T load(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The 8-bit scale for every code, in this library's quotient. Built per call: 256 values
// cost less than one row of a photo.
using EightBitTable = std::array<float, 256>;
EightBitTable eight_bit_table() {
    EightBitTable table;
    for (int code = 0; code < 256; ++code) {
        table[code] = velmora::utils::quotient(static_cast<float>(code), 255.0f);
    }
    return table;
}

template <int Depth>
constexpr std::size_t kSampleBytes = Depth / 8;

// The output limits: 8-bit codes up to 255, 16-bit codes up to 32768 (1.0 exactly).
template <int Depth>
constexpr float kLimit = Depth == 8 ? 255.0f : 32768.0f;

#if defined(__SSE2__)

// One pixel's colour in record order (alpha, red, green, blue).
template <int Depth, int Channels>
__m128 color_at(const unsigned char* p, const EightBitTable& table) {
    if constexpr (Depth == 8) {
        const float alpha = Channels == 4 ? table[p[3]] : 1.0f;
        return _mm_setr_ps(alpha, table[p[0]], table[p[1]], table[p[2]]);
    } else {
        __m128 rgba;
        if constexpr (Depth == 16) {
            __m128i codes;
            if constexpr (Channels == 4) {
                codes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
            } else {
                codes = _mm_cvtsi32_si128(load<std::int32_t>(p));
                codes = _mm_insert_epi16(codes, load<std::uint16_t>(p + 4), 2);
            }
            // Exact: every code is a float, and 2^-15 only moves the exponent. Not
            // clamped: codes above 32768 give values above 1.
            const __m128i wide = _mm_unpacklo_epi16(codes, _mm_setzero_si128());
            rgba = _mm_mul_ps(_mm_cvtepi32_ps(wide), _mm_set1_ps(0x1p-15f));
        } else {
            if constexpr (Channels == 4) {
                rgba = _mm_loadu_ps(reinterpret_cast<const float*>(p));
            } else {
                const __m128i rg = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
                const __m128i b = _mm_cvtsi32_si128(load<std::int32_t>(p + 8));
                rgba = _mm_castsi128_ps(_mm_unpacklo_epi64(rg, b));
            }
            // The upper bound first, so NaN gives 1; then the lower, so -0 gives +0.
            rgba = _mm_max_ps(_mm_min_ps(rgba, _mm_set1_ps(1.0f)), _mm_setzero_ps());
        }
        const __m128 argb = _mm_shuffle_ps(rgba, rgba, _MM_SHUFFLE(2, 1, 0, 3));
        return Channels == 4 ? argb : _mm_move_ss(argb, _mm_set_ss(1.0f));
    }
}

// Three copies of the colour, then (blue, 0, 0, 0) over the last colour lane and the
// three zero fields: four stores, none outside the record.
void store_record(PixelRecord* record, __m128 color) {
    auto* bytes = reinterpret_cast<unsigned char*>(record);
    static_assert(offsetof(PixelRecord, trigger_color) == 16 &&
                  offsetof(PixelRecord, key_color) == 32 && offsetof(PixelRecord, key) == 56);
    _mm_storeu_ps(reinterpret_cast<float*>(bytes), color);
    _mm_storeu_ps(reinterpret_cast<float*>(bytes + 16), color);
    _mm_storeu_ps(reinterpret_cast<float*>(bytes + 32), color);
    const __m128i tail = _mm_srli_si128(_mm_castps_si128(color), 12);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 44), tail);
}

// One pixel's samples in output order (R, G, B, A), stored at `out`.
template <int Depth>
void store_samples(const PixelRecord& record, unsigned char* out) {
    const __m128 argb = _mm_loadu_ps(record.color);
    const __m128 rgba = _mm_shuffle_ps(argb, argb, _MM_SHUFFLE(0, 3, 2, 1));
    if constexpr (Depth == 32) {
        // The bits as they are, NaN payloads included: a shuffle never touches a value.
        _mm_storeu_ps(reinterpret_cast<float*>(out), rgba);
    } else {
        // Scaled, clamped to [0, limit] (NaN to limit) and truncated.
        const __m128 limit = _mm_set1_ps(kLimit<Depth>);
        const __m128 p = _mm_max_ps(_mm_min_ps(_mm_mul_ps(rgba, limit), limit), _mm_setzero_ps());
        const __m128i codes = _mm_cvttps_epi32(p);
        if constexpr (Depth == 8) {
            const __m128i words = _mm_packs_epi32(codes, codes);
            const std::int32_t four = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
            std::memcpy(out, &four, sizeof four);
        } else {
            // 32768 does not fit a signed 16-bit pack: pack the codes less 32768 and flip
            // the top bit back.
            const __m128i biased = _mm_sub_epi32(codes, _mm_set1_epi32(32768));
            const __m128i words = _mm_xor_si128(_mm_packs_epi32(biased, biased),
                                                _mm_set1_epi16(static_cast<short>(0x8000)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), words);
        }
    }
}

#else  // no SSE2: the same rules one value at a time

using Color = std::array<float, 4>;

template <int Depth>
float value_at(const unsigned char* p, const EightBitTable& table) {
    if constexpr (Depth == 8) {
        return table[*p];
    } else if constexpr (Depth == 16) {
        return static_cast<float>(load<std::uint16_t>(p)) * 0x1p-15f;  // not clamped
    } else {
        // The upper bound first, so NaN gives 1; then the lower, so -0 gives +0.
        const float v = load<float>(p);
        const float upper = v < 1.0f ? v : 1.0f;
        return upper > 0.0f ? upper : 0.0f;
    }
}

template <int Depth, int Channels>
Color color_at(const unsigned char* p, const EightBitTable& table) {
    constexpr std::size_t step = kSampleBytes<Depth>;
    Color color;
    color[kRed] = value_at<Depth>(p, table);
    color[kGreen] = value_at<Depth>(p + step, table);
    color[kBlue] = value_at<Depth>(p + 2 * step, table);
    color[kAlpha] = Channels == 4 ? value_at<Depth>(p + 3 * step, table) : 1.0f;
    return color;
}

void store_record(PixelRecord* record, const Color& color) {
    std::memcpy(record->color, color.data(), sizeof record->color);
    std::memcpy(record->trigger_color, color.data(), sizeof record->trigger_color);
    std::memcpy(record->key_color, color.data(), sizeof record->key_color);
    record->position = 0.0f;
    record->touched = 0.0f;
    record->key = 0.0f;
}

template <int Depth>
auto sample_of(float value) {
    if constexpr (Depth == 32) {
        std::uint32_t bits;  // the bits as they are, NaN payloads included
        std::memcpy(&bits, &value, sizeof bits);
        return bits;
    } else {
        // Scaled, clamped to [0, limit] (NaN to limit) and truncated.
        constexpr float limit = kLimit<Depth>;
        float p = value * limit;
        if (!(p < limit)) p = limit;
        if (!(p > 0.0f)) p = 0.0f;
        using Sample = std::conditional_t<Depth == 8, std::uint8_t, std::uint16_t>;
        return static_cast<Sample>(p);
    }
}

template <int Depth>
void store_samples(const PixelRecord& record, unsigned char* out) {
    const auto& c = record.color;
    const decltype(sample_of<Depth>(0.0f)) samples[4] = {
        sample_of<Depth>(c[kRed]), sample_of<Depth>(c[kGreen]), sample_of<Depth>(c[kBlue]),
        sample_of<Depth>(c[kAlpha])};
    std::memcpy(out, samples, sizeof samples);
}

#endif

template <int Depth, int Channels>
void fill_records(const unsigned char* in, std::int32_t pixel_count, PixelRecord* records) {
    constexpr std::size_t stride = Channels * kSampleBytes<Depth>;
    EightBitTable table{};
    if constexpr (Depth == 8) table = eight_bit_table();
    for (std::int32_t i = 0; i < pixel_count; ++i) {
        store_record(records + i,
                     color_at<Depth, Channels>(in + static_cast<std::size_t>(i) * stride, table));
    }
}

template <int Depth>
void fill_samples(const PixelRecord* records, std::int32_t pixel_count, unsigned char* out) {
    constexpr std::size_t stride = 4 * kSampleBytes<Depth>;
    for (std::int32_t i = 0; i < pixel_count; ++i) {
        store_samples<Depth>(records[i], out + static_cast<std::size_t>(i) * stride);
    }
}

template <int Depth>
void fill_records(const unsigned char* in, std::int32_t pixel_count, std::int32_t channels,
                  PixelRecord* records) {
    if (channels == 4) {
        fill_records<Depth, 4>(in, pixel_count, records);
    } else {
        fill_records<Depth, 3>(in, pixel_count, records);
    }
}

}  // namespace

void samples_to_records(const void* samples, std::int32_t pixel_count, std::int32_t channels,
                        std::int32_t bit_depth, PixelRecord* records) {
    const auto* in = static_cast<const unsigned char*>(samples);
    switch (bit_depth) {
        case 8:
            fill_records<8>(in, pixel_count, channels, records);
            break;
        case 16:
            fill_records<16>(in, pixel_count, channels, records);
            break;
        case 32:
            fill_records<32>(in, pixel_count, channels, records);
            break;
        default:
            break;  // the caller accepts only the three depths
    }
}

void records_to_samples(const PixelRecord* records, std::int32_t pixel_count,
                        std::int32_t bit_depth, void* out) {
    auto* o = static_cast<unsigned char*>(out);
    switch (bit_depth) {
        case 8:
            fill_samples<8>(records, pixel_count, o);
            break;
        case 16:
            fill_samples<16>(records, pixel_count, o);
            break;
        case 32:
            fill_samples<32>(records, pixel_count, o);
            break;
        default:
            break;
    }
}
