#include "engine/line_pass.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <exception>
#include <vector>

#include "engine/color_passes.h"
#include "engine/noise.h"
#include "engine/numeric.h"
#include "engine/shape_passes.h"

namespace velmora::utils {
namespace {

float luma(float r, float g, float b) { return (0.7152f * g + 0.2126f * r) + 0.0722f * b; }
float min3(float r, float g, float b) { return std::min(std::min(r, g), b); }
float max3(float r, float g, float b) { return std::max(std::max(r, g), b); }

// The noise added to r, g and b of the trigger colour of column j in line `line`.
float noise_shift(const Info& info, std::int64_t j, std::uint32_t line) {
    const Params& p = info.effective;
    const double x = static_cast<double>(static_cast<float>(j) * p.noise_scale);
    const double y = static_cast<double>(static_cast<float>(line) * p.noise_scale);
    double total = octave_sum(info.permutation, x, y, p.noise_octaves);
    // A NaN sum passes the clamp as NaN.
    if (total < -1.0) {
        total = -1.0;
    } else if (total > 1.0) {
        total = 1.0;
    }
    return static_cast<float>(total) * p.noise;
}

// What one sort_line call keeps between its spans: storage only, reused span after span.
struct LineScratch {
    std::vector<PixelRecord> pre_sort;
    std::vector<PixelRecord> moved;
    std::vector<std::uint64_t> order;
    std::vector<std::uint64_t> spare;
};

// A key as an unsigned rank that orders like the keys: NaN below every number, -0 equal
// to +0, and the sign-magnitude bits of a float turned into a plain unsigned order.
std::uint32_t ascending_rank(float key) {
    if (std::isnan(key)) return 0;
    const auto bits = std::bit_cast<std::uint32_t>(key == 0.0f ? 0.0f : key);
    // -inf comes out as 0x007FFFFF, so 0 stays NaN's alone.
    return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

// Below this a comparison sort of the packed items is as fast as counting.
constexpr std::int32_t kRadixMinimum = 256;

// Sorts the items by their upper 32 bits, a byte at a time from the lowest, keeping the
// order of items whose upper bits are equal. The four byte counts do not depend on the
// order, so one read of the items takes them all; a byte that every item shares is skipped.
void radix_sort_upper_half(std::vector<std::uint64_t>& items, std::vector<std::uint64_t>& spare) {
    const std::size_t n = items.size();
    spare.resize(n);
    std::size_t counts[4][256] = {};
    for (const std::uint64_t v : items) {
        ++counts[0][(v >> 32) & 0xFF];
        ++counts[1][(v >> 40) & 0xFF];
        ++counts[2][(v >> 48) & 0xFF];
        ++counts[3][v >> 56];
    }
    for (int digit = 0; digit < 4; ++digit) {
        const int shift = 32 + 8 * digit;
        std::size_t* const count = counts[digit];
        if (count[(items[0] >> shift) & 0xFF] == n) continue;
        std::size_t offset = 0;
        for (std::size_t b = 0; b < 256; ++b) {
            const std::size_t here = count[b];
            count[b] = offset;
            offset += here;
        }
        for (const std::uint64_t v : items) spare[count[(v >> shift) & 0xFF]++] = v;
        items.swap(spare);
    }
}

// Sorts records [first, first + count) by their key, descending unless `ascending`.
// Each item packs the key's rank above the record's index, so one unsigned order is the
// key order with ties broken by the original index: the stable order, whatever sort
// runs. Long spans are radix sorted, short ones compared; then one gather moves the
// records.
void sort_span(PixelRecord* first, std::int32_t count, bool ascending, LineScratch& scratch) {
    std::vector<std::uint64_t>& order = scratch.order;
    order.resize(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint32_t rank =
            ascending ? ascending_rank(first[i].key) : ~ascending_rank(first[i].key);
        order[static_cast<std::size_t>(i)] =
            (std::uint64_t{rank} << 32) | static_cast<std::uint32_t>(i);
    }
    if (count >= kRadixMinimum) {
        radix_sort_upper_half(order, scratch.spare);
    } else {
        std::sort(order.begin(), order.end());
    }
    scratch.moved.assign(first, first + count);
    for (std::int32_t i = 0; i < count; ++i) {
        first[i] = scratch.moved[order[static_cast<std::size_t>(i)] & 0xFFFFFFFFu];
    }
}

// The span hash: unsigned 32-bit arithmetic, wrapping, logical shifts.
std::uint32_t span_hash(std::int32_t seed, std::uint32_t line, std::uint32_t span_counter) {
    std::uint32_t h = static_cast<std::uint32_t>(seed);
    h ^= line + 0x9E3779B9u + (h << 6) + (h >> 2);
    h ^= span_counter + 0x9E3779B9u + (h << 6) + (h >> 2);
    return h;
}

struct LineContext {
    Info& info;
    std::uint32_t line;
    std::int64_t first;  // L: index of the line's first record
    std::uint32_t span_counter = 0;
    LineScratch scratch;
};

// The r, g and b of record `index`, which for the next line's first record is read as it
// stood before the line pass.
void end_color(const LineContext& ctx, std::int64_t index, float rgb[3]) {
    const Info& info = ctx.info;
    const PixelRecord* record = &info.working_buffer[static_cast<std::size_t>(index)];
    if (index == ctx.first + info.line_length &&
        static_cast<std::uint64_t>(ctx.line) + 1 < info.line_heads.size()) {
        record = &info.line_heads[ctx.line + 1];
    }
    rgb[0] = record->color[kRed];
    rgb[1] = record->color[kGreen];
    rgb[2] = record->color[kBlue];
}

// Reshapes the span of records s .. c - 1, closed at column j, and runs it through the
// output mode and the span passes.
void process_span(LineContext& ctx, std::int64_t s, std::int64_t c, std::int64_t j) {
    Info& info = ctx.info;
    const Params& p = info.effective;
    ctx.span_counter += 1;
    const std::int64_t len = c - s;
    const float len_f = static_cast<float>(len);

    // Growth. A NaN growth fails every test and leaves the span as found.
    std::int64_t reshaped_start = s;
    std::int64_t reshaped_end = c;
    if (p.growth < 1.0f) {
        reshaped_end = s + to_int32(p.growth * len_f);
    } else if (p.growth > 1.0f) {
        reshaped_start = c + to_int32((p.growth - 2.0f) * len_f);
        reshaped_end = reshaped_start + len;
    }

    // Offset. 64-bit sums: a huge shift converts to INT32_MIN and must not wrap.
    std::int64_t shift = 0;
    if (len > 0) {
        if (p.offset > 0.0f) {
            shift = to_int32(p.offset * len_f);
        }
        if (p.offset_random > 0.0f) {
            const std::uint32_t h = span_hash(p.random_seed, ctx.line, ctx.span_counter);
            const std::int32_t spread =
                static_cast<std::int32_t>(h % static_cast<std::uint32_t>(len)) -
                static_cast<std::int32_t>(len);
            shift += to_int32(static_cast<float>(spread) * 0.5f * p.offset_random);
        }
    }

    const std::int64_t start64 = std::max(reshaped_start + shift, ctx.first);
    const std::int64_t end = std::min(reshaped_end + shift, c);
    if (end - start64 < 2) {
        return;
    }
    // Both lie inside the line now, so they fit int32.
    const std::int32_t start = static_cast<std::int32_t>(start64);
    std::int32_t count = static_cast<std::int32_t>(end - start64);
    PixelRecord* records = info.working_buffer.data() + start;

    std::vector<PixelRecord>& pre_sort = ctx.scratch.pre_sort;
    pre_sort.clear();
    if (info.needs_copy || p.preserve_alpha) {
        pre_sort.assign(records, records + count);
    }

    if (p.output == 1) {
        for (std::int32_t i = 0; i < count; ++i) {
            records[i].key = sort_key(records[i], p.sortby);
        }
        sort_span(records, count, p.invert, ctx.scratch);
        if (p.preserve_alpha) {
            for (std::int32_t i = 0; i < count; ++i) {
                records[i].color[kAlpha] = pre_sort[static_cast<std::size_t>(i)].color[kAlpha];
            }
        }
    }

    const std::int32_t reshaped_count = count;
    if (info.needs_stretch) {
        count = stretch_span(info, start, count, pre_sort,
                             static_cast<std::int32_t>(info.line_length - j));
    }

    const float p_f = static_cast<float>(reshaped_count);
    for (std::int32_t i = 0; i < count; ++i) {
        records[i].touched = 1.0f;
        if (info.needs_position) {
            const float position = static_cast<float>(i) / p_f;
            records[i].position = p.invert ? 1.0f - position : position;
        }
    }

    if ((p.output == 2 || p.output == 3 || p.output == 4) && count > 1) {
        const float first_color[3] = {records[0].color[kRed], records[0].color[kGreen],
                                      records[0].color[kBlue]};
        float last_color[3];
        end_color(ctx, end, last_color);
        if (p.output == 2) {
            const float n = static_cast<float>(count);
            for (std::int32_t i = 0; i < count; ++i) {
                float t = quotient(static_cast<float>(i), n);
                if (!p.invert) {
                    t = 1.0f - t;
                }
                for (int ch = 0; ch < 3; ++ch) {
                    records[i].color[kRed + ch] = t * first_color[ch] + (1.0f - t) * last_color[ch];
                }
            }
        } else {
            const float* fill = p.output == 3 ? first_color : last_color;
            for (std::int32_t i = 0; i < count; ++i) {
                for (int ch = 0; ch < 3; ++ch) {
                    records[i].color[kRed + ch] = fill[ch];
                }
            }
        }
    }

    if (info.needs_blur) {
        blur_span(info, start, count);
    }
    if (info.needs_pop && count > 1) {
        pop_span(info, start, count);
    }
    mirror_span(info, start, count);
    cycle_span(info, start, count);
    if (info.needs_feather_start) {
        feather_span_start(info, start, count, pre_sort);
    }
    if (info.needs_feather_end) {
        feather_span_end(info, start, count, pre_sort);
    }
}

// The layout that sort_line indexes by; a grid that does not match it is refused
// rather than read or written out of bounds.
bool layout_fits(const Info& info, std::uint32_t line) {
    if (info.line_length < 1 || info.block_rows < 1 ||
        static_cast<std::int64_t>(line) >= info.line_count) {
        return false;
    }
    const std::int64_t size = static_cast<std::int64_t>(info.working_buffer.size());
    const std::int64_t line_end = (static_cast<std::int64_t>(line) + 1) * info.line_length;
    return line_end <= size && info.last_index < size && info.last_index >= line_end - 1;
}

}  // namespace

Hsv rgb_to_hsv(float r, float g, float b) {
    const float value = max3(r, g, b);
    const float delta = value - min3(r, g, b);
    if (delta < 1e-5f || !(value > 0.0f)) {
        return {0.0f, 0.0f, value};
    }
    const float saturation = delta / value;
    float h;
    if (r >= value) {
        h = quotient(g - b, delta);
    } else if (g >= value) {
        h = quotient(b - r, delta) + 2.0f;
    } else {
        h = quotient(r - g, delta) + 4.0f;
    }
    float hue = h * 60.0f;
    if (hue < 0.0f) {
        hue += 360.0f;
    }
    return {hue, saturation, value};
}

ColorMeasure trigger_measure(std::int32_t mode) {
    using enum ColorMeasure;
    constexpr ColorMeasure kByMode[] = {luma,    red,     green, blue,       alpha,
                                        minimum, maximum, luma,  saturation, hue};
    return mode >= 0 && mode < static_cast<std::int32_t>(std::size(kByMode)) ? kByMode[mode] : luma;
}

ColorMeasure sort_measure(std::int32_t sortby) {
    using enum ColorMeasure;
    constexpr ColorMeasure kBySortby[] = {luma,    red,    green, blue,       alpha, minimum,
                                          maximum, parity, luma,  saturation, hue};
    return sortby >= 0 && sortby < static_cast<std::int32_t>(std::size(kBySortby))
               ? kBySortby[sortby]
               : luma;
}

float color_measure(ColorMeasure measure, float r, float g, float b, float a) {
    switch (measure) {
        case ColorMeasure::red:
            return r;
        case ColorMeasure::green:
            return g;
        case ColorMeasure::blue:
            return b;
        case ColorMeasure::alpha:
            return a;
        case ColorMeasure::minimum:
            return min3(r, g, b);
        case ColorMeasure::maximum:
            return max3(r, g, b);
        case ColorMeasure::parity:
            return ((r > 0.5f) != (g > 0.5f)) != (b > 0.5f) ? 1.0f : 0.0f;
        case ColorMeasure::saturation:
            return rgb_to_hsv(r, g, b).saturation;
        case ColorMeasure::hue:
            return quotient(rgb_to_hsv(r, g, b).hue, 360.0f);
        case ColorMeasure::mean:
            return quotient((r + g) + b, 3.0f);
        case ColorMeasure::luma:
            break;
    }
    return luma(r, g, b);
}

float trigger_value(std::int32_t mode, float r, float g, float b, float a) {
    return color_measure(trigger_measure(mode), r, g, b, a);
}

float sort_key(const PixelRecord& record, std::int32_t sortby) {
    return color_measure(sort_measure(sortby), record.key_color[kRed], record.key_color[kGreen],
                         record.key_color[kBlue], record.key_color[kAlpha]);
}

bool sort_line(Info& info, std::uint32_t line) {
    if (info.working_buffer.empty() || !layout_fits(info, line)) {
        return false;
    }
    try {
        const Params& p = info.effective;
        LineContext ctx{info, line, static_cast<std::int64_t>(line) * info.line_length, 0, {}};
        const std::int64_t block_first =
            static_cast<std::int64_t>(line - line % static_cast<std::uint32_t>(info.block_rows)) *
            info.line_length;
        const std::int64_t last = info.last_index;
        const bool with_noise = p.noise != 0.0f && !std::isnan(p.noise);
        const ColorMeasure trigger_by = trigger_measure(p.trigger);
        // Column line_length exists only to close the last span; nothing beyond it is read.
        const std::int64_t scan_end = std::min<std::int64_t>(info.scan_limit, info.line_length);

        std::int64_t s = ctx.first;
        for (std::int64_t j = 0; j <= scan_end; ++j) {
            const std::int64_t c = std::min(ctx.first + j, last);
            bool closes = true;
            if (j != info.line_length) {
                const PixelRecord& trigger =
                    info.working_buffer[static_cast<std::size_t>(std::min(block_first + j, last))];
                const float n = with_noise ? noise_shift(info, j, line) : 0.0f;
                const float v = color_measure(
                    trigger_by, trigger.trigger_color[kRed] + n, trigger.trigger_color[kGreen] + n,
                    trigger.trigger_color[kBlue] + n, trigger.trigger_color[kAlpha]);
                const bool inside = p.threshold <= v && v < p.threshold_out;
                const bool keeps = p.affect == 2 ? !inside : inside;
                closes = !keeps || c - s > info.max_span;
            }
            if (closes) {
                if (c - s < 2) {
                    // Growth and offset can only shorten or move a span, so one of fewer
                    // than two records changes nothing; only the span count sees it.
                    ctx.span_counter += 1;
                } else {
                    process_span(ctx, s, c, j);
                }
                s = c;
            }
        }
        return true;
    } catch (const std::exception& e) {
        set_error(info, e.what());
        return false;
    }
}

void sort_lines_in_order(Info& info) {
    for (std::int32_t line = 0; line < info.line_count; ++line) {
        sort_line(info, static_cast<std::uint32_t>(line));
    }
}

}  // namespace velmora::utils
