#include "addon/samples.h"

#include <cstring>

#include "engine/numeric.h"

using velmora::utils::kAlpha;
using velmora::utils::kBlue;
using velmora::utils::kGreen;
using velmora::utils::kRed;
using velmora::utils::PixelRecord;

namespace {

// Host buffers carry no alignment promise, so samples are read and written bytewise.
template <typename T>
T load(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

float from_8bit(std::uint8_t v) { return velmora::utils::quotient(static_cast<float>(v), 255.0f); }

// Not clamped: codes above 32768 give values above 1.
float from_16bit(std::uint16_t v) { return static_cast<float>(v) * 0x1p-15f; }

// The upper bound first, so NaN gives 1; then the lower, so -0 gives +0.
float from_32bit(float v) {
    const float upper = v < 1.0f ? v : 1.0f;
    return upper > 0.0f ? upper : 0.0f;
}

// Scaled, clamped to [0, limit] (NaN to limit) and truncated.
float scaled_clamped(float value, float limit) {
    float p = value * limit;
    if (!(p < limit)) p = limit;
    if (!(p > 0.0f)) p = 0.0f;
    return p;
}

template <typename Convert>
void fill_records(const unsigned char* in, std::int32_t pixel_count, std::int32_t channels,
                  std::size_t sample_bytes, Convert convert, PixelRecord* records) {
    const std::size_t stride = static_cast<std::size_t>(channels) * sample_bytes;
    for (std::int32_t i = 0; i < pixel_count; ++i) {
        const unsigned char* p = in + static_cast<std::size_t>(i) * stride;
        // Built in registers and stored once per field: copying the colour back out of
        // the record would wait on its own four stores.
        float color[4];
        color[kRed] = convert(p);
        color[kGreen] = convert(p + sample_bytes);
        color[kBlue] = convert(p + 2 * sample_bytes);
        color[kAlpha] = channels == 4 ? convert(p + 3 * sample_bytes) : 1.0f;
        PixelRecord& r = records[i];
        std::memcpy(r.color, color, sizeof color);
        std::memcpy(r.trigger_color, color, sizeof color);
        std::memcpy(r.key_color, color, sizeof color);
        r.position = 0.0f;
        r.touched = 0.0f;
        r.key = 0.0f;
    }
}

// One pixel's four samples are put together and stored at once.
template <typename Sample, typename Convert>
void fill_samples(const PixelRecord* records, std::int32_t pixel_count, Convert convert,
                  unsigned char* out) {
    for (std::int32_t i = 0; i < pixel_count; ++i) {
        const PixelRecord& r = records[i];
        const Sample samples[4] = {convert(r.color[kRed]), convert(r.color[kGreen]),
                                   convert(r.color[kBlue]), convert(r.color[kAlpha])};
        std::memcpy(out + static_cast<std::size_t>(i) * sizeof samples, samples, sizeof samples);
    }
}

}  // namespace

void samples_to_records(const void* samples, std::int32_t pixel_count, std::int32_t channels,
                        std::int32_t bit_depth, PixelRecord* records) {
    const auto* in = static_cast<const unsigned char*>(samples);
    switch (bit_depth) {
        case 8:
            fill_records(
                in, pixel_count, channels, 1, [](const unsigned char* p) { return from_8bit(*p); },
                records);
            break;
        case 16:
            fill_records(
                in, pixel_count, channels, 2,
                [](const unsigned char* p) { return from_16bit(load<std::uint16_t>(p)); }, records);
            break;
        case 32:
            fill_records(
                in, pixel_count, channels, 4,
                [](const unsigned char* p) { return from_32bit(load<float>(p)); }, records);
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
            fill_samples<std::uint8_t>(
                records, pixel_count,
                [](float v) { return static_cast<std::uint8_t>(scaled_clamped(v, 255.0f)); }, o);
            break;
        case 16:
            fill_samples<std::uint16_t>(
                records, pixel_count,
                [](float v) { return static_cast<std::uint16_t>(scaled_clamped(v, 32768.0f)); },
                o);
            break;
        case 32:
            fill_samples<std::uint32_t>(
                records, pixel_count,
                [](const float& v) {  // the bits as they are, NaN payloads included
                    std::uint32_t bits;
                    std::memcpy(&bits, &v, sizeof bits);
                    return bits;
                },
                o);
            break;
        default:
            break;
    }
}
