#include "engine/line_pass.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <exception>
#include <vector>

#include "engine/color_math.h"
#include "engine/color_passes.h"
#include "engine/noise.h"
#include "engine/numeric.h"
#include "engine/shape_passes.h"

namespace velmora::utils {
namespace {

// The noise added to r, g and b of the trigger colour of a column in line `line`.
float noise_shift(const Info& info, std::int64_t column, std::uint32_t line) {
    const Params& p = info.effective;
    const double x = static_cast<double>(static_cast<float>(column) * p.noise_scale);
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

// One sort_line call: the line, what its scan reads, and the spans it has closed so far.
struct LineContext {
    Info& info;
    std::uint32_t line;
    std::int64_t line_begin;  // index of the line's first record
    // Index of the first record of the block's first line: every line of a block reads
    // its triggers from that line.
    std::int64_t block_begin;
    ColorMeasure trigger_by;
    bool with_noise;
    // Every span closed so far, processed or not; it seeds the random offset.
    std::uint32_t span_counter;
    LineScratch scratch;
};

// The r, g and b of record `index`, which for the next line's first record is read as it
// stood before the line pass.
void end_color(const LineContext& ctx, std::int64_t index, float rgb[3]) {
    const Info& info = ctx.info;
    const PixelRecord* record = &info.working_buffer[static_cast<std::size_t>(index)];
    if (index == ctx.line_begin + info.line_length &&
        static_cast<std::uint64_t>(ctx.line) + 1 < info.line_heads.size()) {
        record = &info.line_heads[ctx.line + 1];
    }
    rgb[0] = record->color[kRed];
    rgb[1] = record->color[kGreen];
    rgb[2] = record->color[kBlue];
}

// Records [begin, end) of the working grid.
struct SpanBounds {
    std::int64_t begin;
    std::int64_t end;
};

// Growth below 1 keeps the span's start and scales its length; above 1 the span keeps its
// length and begins (growth - 2) lengths after its end, before it while growth is below 2.
// A NaN growth fails every test and leaves the span as found.
SpanBounds grow_span(const Params& p, SpanBounds found) {
    const std::int64_t length = found.end - found.begin;
    const float float_length = static_cast<float>(length);
    if (p.growth < 1.0f) {
        return {found.begin, found.begin + to_int32(p.growth * float_length)};
    }
    if (p.growth > 1.0f) {
        const std::int64_t begin = found.end + to_int32((p.growth - 2.0f) * float_length);
        return {begin, begin + length};
    }
    return found;
}

// How far the offsets move a span of `length` records: offset lengths forwards, plus a
// seeded random shift backwards by up to offset_random / 2 lengths. 64-bit sums: a huge
// shift converts to INT32_MIN and must not wrap.
std::int64_t span_shift(const LineContext& ctx, std::int64_t length) {
    const Params& p = ctx.info.effective;
    if (length <= 0) {
        return 0;
    }
    const float float_length = static_cast<float>(length);
    std::int64_t shift = 0;
    if (p.offset > 0.0f) {
        shift = to_int32(p.offset * float_length);
    }
    if (p.offset_random > 0.0f) {
        const std::uint32_t hash = span_hash(p.random_seed, ctx.line, ctx.span_counter);
        const std::int32_t spread =
            static_cast<std::int32_t>(hash % static_cast<std::uint32_t>(length)) -
            static_cast<std::int32_t>(length);
        shift += to_int32(static_cast<float>(spread) * 0.5f * p.offset_random);
    }
    return shift;
}

// The span after growth and offset, clipped to its line's start and to the end of the
// span as found.
SpanBounds reshape_span(const LineContext& ctx, SpanBounds found) {
    const SpanBounds grown = grow_span(ctx.info.effective, found);
    const std::int64_t shift = span_shift(ctx, found.end - found.begin);
    return {std::max(grown.begin + shift, ctx.line_begin), std::min(grown.end + shift, found.end)};
}

// The span as it stood before the sort, for preserve_alpha, the stretch and the feathers;
// left empty when none of them reads it.
const std::vector<PixelRecord>& copy_before_sort(LineContext& ctx, const PixelRecord* records,
                                                 std::int32_t count) {
    std::vector<PixelRecord>& pre_sort = ctx.scratch.pre_sort;
    pre_sort.clear();
    if (ctx.info.needs_copy || ctx.info.effective.preserve_alpha) {
        pre_sort.assign(records, records + count);
    }
    return pre_sort;
}

// The sorted output: every record gets its key and the span is sorted by it; with
// preserve_alpha each place keeps the alpha it had before the sort.
void sort_records(LineContext& ctx, PixelRecord* records, std::int32_t count,
                  const std::vector<PixelRecord>& pre_sort) {
    const Params& p = ctx.info.effective;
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

// Marks the span's records as processed and, when a pass reads them, writes their
// positions: the place over the length that reshaping gave, so positions run past 1 in a
// span that the stretch lengthened.
void mark_records(const Info& info, PixelRecord* records, std::int32_t count,
                  std::int32_t reshaped_count) {
    const float reshaped_length = static_cast<float>(reshaped_count);
    for (std::int32_t i = 0; i < count; ++i) {
        records[i].touched = 1.0f;
        if (info.needs_position) {
            const float position = static_cast<float>(i) / reshaped_length;
            records[i].position = info.effective.invert ? 1.0f - position : position;
        }
    }
}

// The gradient output: the first record takes the start colour and the colours move
// towards the end colour; invert runs it the other way.
void paint_gradient(PixelRecord* records, std::int32_t count, const float start_rgb[3],
                    const float end_rgb[3], bool invert) {
    const float length = static_cast<float>(count);
    for (std::int32_t i = 0; i < count; ++i) {
        float start_weight = quotient(static_cast<float>(i), length);
        if (!invert) {
            start_weight = 1.0f - start_weight;
        }
        for (int ch = 0; ch < 3; ++ch) {
            records[i].color[kRed + ch] =
                start_weight * start_rgb[ch] + (1.0f - start_weight) * end_rgb[ch];
        }
    }
}

void fill_span(PixelRecord* records, std::int32_t count, const float rgb[3]) {
    for (std::int32_t i = 0; i < count; ++i) {
        for (int ch = 0; ch < 3; ++ch) {
            records[i].color[kRed + ch] = rgb[ch];
        }
    }
}

// The gradient and fill outputs, between the colour of the span's first record and that
// of record `end`, the one just after the reshaped span; both read before either is
// painted over.
void paint_span(const LineContext& ctx, PixelRecord* records, std::int32_t count,
                std::int64_t end) {
    const auto output = static_cast<OutputMode>(ctx.info.effective.output);
    const bool paints = output == OutputMode::gradient || output == OutputMode::start_color ||
                        output == OutputMode::end_color;
    if (!paints || count <= 1) {
        return;
    }
    const float start_rgb[3] = {records[0].color[kRed], records[0].color[kGreen],
                                records[0].color[kBlue]};
    float end_rgb[3];
    end_color(ctx, end, end_rgb);
    if (output == OutputMode::gradient) {
        paint_gradient(records, count, start_rgb, end_rgb, ctx.info.effective.invert);
    } else {
        fill_span(records, count, output == OutputMode::start_color ? start_rgb : end_rgb);
    }
}

// The span passes, in their order: colours first, then the passes that move or blend
// whole pixels.
void run_span_passes(Info& info, std::int32_t start, std::int32_t count,
                     const std::vector<PixelRecord>& pre_sort) {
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

// Reshapes the span found, closed at `column`, and runs it through the output mode and
// the span passes.
void process_span(LineContext& ctx, SpanBounds found, std::int64_t column) {
    Info& info = ctx.info;
    ctx.span_counter += 1;
    const SpanBounds span = reshape_span(ctx, found);
    if (span.end - span.begin < 2) {
        return;
    }
    // Both lie inside the line now, so they fit int32.
    const auto start = static_cast<std::int32_t>(span.begin);
    const auto reshaped_count = static_cast<std::int32_t>(span.end - span.begin);
    PixelRecord* records = info.working_buffer.data() + start;

    const std::vector<PixelRecord>& pre_sort = copy_before_sort(ctx, records, reshaped_count);
    if (static_cast<OutputMode>(info.effective.output) == OutputMode::sorted) {
        sort_records(ctx, records, reshaped_count, pre_sort);
    }
    std::int32_t count = reshaped_count;
    if (info.needs_stretch) {
        count = stretch_span(info, start, count, pre_sort,
                             static_cast<std::int32_t>(info.line_length - column));
    }
    mark_records(info, records, count, reshaped_count);
    paint_span(ctx, records, count, span.end);
    run_span_passes(info, start, count, pre_sort);
}

// Whether the trigger at `column` keeps the open span going: its value lies inside the
// range, or outside it with affect outside.
bool keeps_span(const LineContext& ctx, std::int64_t column) {
    const Info& info = ctx.info;
    const Params& p = info.effective;
    const PixelRecord& trigger = info.working_buffer[static_cast<std::size_t>(
        std::min<std::int64_t>(ctx.block_begin + column, info.last_index))];
    const float noise = ctx.with_noise ? noise_shift(info, column, ctx.line) : 0.0f;
    const float value = color_measure(
        ctx.trigger_by, trigger.trigger_color[kRed] + noise, trigger.trigger_color[kGreen] + noise,
        trigger.trigger_color[kBlue] + noise, trigger.trigger_color[kAlpha]);
    const bool inside = p.threshold <= value && value < p.threshold_out;
    return static_cast<AffectMode>(p.affect) == AffectMode::outside ? !inside : inside;
}

// Walks the line's columns, closing a span where the trigger ends it, where it grows past
// the longest span allowed, and at column line_length, which exists only to close the
// last span.
void scan_line(LineContext& ctx) {
    const Info& info = ctx.info;
    const std::int64_t last = info.last_index;
    // Nothing beyond column line_length is read.
    const std::int64_t scan_end = std::min<std::int64_t>(info.scan_limit, info.line_length);
    std::int64_t span_begin = ctx.line_begin;
    for (std::int64_t column = 0; column <= scan_end; ++column) {
        const std::int64_t span_end = std::min(ctx.line_begin + column, last);
        const bool closes = column == info.line_length || !keeps_span(ctx, column) ||
                            span_end - span_begin > info.max_span;
        if (!closes) {
            continue;
        }
        if (span_end - span_begin < 2) {
            // Growth and offset can only shorten or move a span, so one of fewer than two
            // records changes nothing; only the span count sees it.
            ctx.span_counter += 1;
        } else {
            process_span(ctx, {span_begin, span_end}, column);
        }
        span_begin = span_end;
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

bool sort_line(Info& info, std::uint32_t line) {
    if (info.working_buffer.empty() || !layout_fits(info, line)) {
        return false;
    }
    try {
        const Params& p = info.effective;
        const std::int64_t block_begin =
            static_cast<std::int64_t>(line - line % static_cast<std::uint32_t>(info.block_rows)) *
            info.line_length;
        LineContext ctx{info,
                        line,
                        static_cast<std::int64_t>(line) * info.line_length,
                        block_begin,
                        trigger_measure(p.trigger),
                        p.noise != 0.0f && !std::isnan(p.noise),
                        0,
                        {}};
        scan_line(ctx);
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
