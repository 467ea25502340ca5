/*
 * Resamples one grid onto the other by nearest neighbour, one destination row at a time, and runs
 * such row tasks over worker threads. setup_transform must run before any row: it fills the source
 * and destination sizes, centres, angle and scale in Info for the direction in transform_pass, and
 * resample_row reads only those fields. The forward direction reads the image grid into the
 * working grid. The inverse reads it back with the angle negated and the scale inverted.
 * for_each_row_threaded wraps a row task in a block of rows and reports failures through
 * set_error.
 */
#include "engine/resample.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>

#include "engine/numeric.h"
#include "engine/threads.h"

namespace velmora::utils {

namespace {

// Keeps an index in [0, size - 1]; callers have checked that size is at least 1, and the INT32_MIN
// that to_int32 gives for NaN or overflow lands on 0.
std::int32_t clamp_to(std::int32_t v, std::int32_t size) {
    if (v > size - 1) return size - 1;
    if (v < 0) return 0;
    return v;
}

}  // namespace

bool setup_transform(Info& info) {
    const Params& e = info.effective;
    if (info.transform_pass == TransformPass::forward) {
        info.src_width = info.width;
        info.src_height = info.height;
        info.dst_width = info.line_length;
        info.dst_height = info.line_count;
        info.transform_angle = e.rotation * kDegreesToRadians;
        info.transform_scale = e.resolution;
    } else {
        info.src_width = info.line_length;
        info.src_height = info.line_count;
        info.dst_width = info.width;
        info.dst_height = info.height;
        info.transform_angle = e.rotation * -kDegreesToRadians;
        info.transform_scale = 1.0f / e.resolution;
    }
    // Integer halves, so a width of 5 puts the centre at 2 and odd sizes lean towards index 0.
    info.dst_center_x = info.dst_width / 2;
    info.dst_center_y = info.dst_height / 2;
    info.src_center_x = info.src_width / 2;
    info.src_center_y = info.src_height / 2;
    return true;
}

bool resample_row(Info& info, unsigned row) {
    const std::int32_t dst_width = info.dst_width;
    if (dst_width <= 0) return true;

    // A row or a grid that does not match the transform fields is left alone rather than
    // read or written out of bounds; the engine's own passes never meet one.
    const std::int32_t src_width = info.src_width;
    const std::int32_t src_height = info.src_height;
    if (src_width <= 0 || src_height <= 0 || info.dst_height <= 0) return true;
    if (row >= static_cast<unsigned>(info.dst_height)) return true;
    const bool forward = info.transform_pass == TransformPass::forward;
    const Grid& source = forward ? info.image : info.working_buffer;
    Grid& target = forward ? info.working_buffer : info.image;
    const auto src_records =
        static_cast<std::uint64_t>(src_width) * static_cast<std::uint64_t>(src_height);
    const auto dst_records =
        static_cast<std::uint64_t>(dst_width) * static_cast<std::uint64_t>(info.dst_height);
    if (source.size() < src_records || target.size() < dst_records) return true;

    const float scale = info.transform_scale;
    // scale is the resolution going forward and its reciprocal going back, so t is 1 / resolution
    // forward and the resolution itself on the inverse.
    const float t = 1.0f / scale;
    const float s = std::sin(info.transform_angle);
    const float c = std::cos(info.transform_angle);
    float a;
    float b;
    if constexpr (apple_arithmetic) {
        a = s / scale;
        b = c / scale;
    } else {
        a = s * t;
        b = c * t;
    }
    // Samples at pixel centres: row 3 is read at 3.5.
    const float v = static_cast<float>(row) + 0.5f;

    const PixelRecord* from = source.data();
    PixelRecord* to = target.data() + static_cast<std::int64_t>(row) * dst_width;
    // The forward pass fills every working record. The inverse copies back only records whose
    // touched flag is exactly 1, unless affect_background is set, so other image records keep
    // their values.
    const bool write_all = forward || info.effective.affect_background;
    auto copy = [&](std::int32_t i, std::int32_t src_row, std::int32_t src_col) {
        const std::int64_t index =
            static_cast<std::int64_t>(clamp_to(src_row, src_height)) * src_width +
            clamp_to(src_col, src_width);
        const PixelRecord& record = from[index];
        if (write_all || record.touched == 1.0f) to[i] = record;
    };

    if (turns(info.effective.rotation)) {
        const float y = v - static_cast<float>(info.dst_center_y);
        const float dst_center_x = static_cast<float>(info.dst_center_x);
        const float src_center_x = static_cast<float>(info.src_center_x);
        const float src_center_y = static_cast<float>(info.src_center_y);
        for (std::int32_t i = 0; i < dst_width; ++i) {
            const float x = (static_cast<float>(i) + 0.5f) - dst_center_x;
            // The offset from the destination centre is turned by the angle, divided by the scale,
            // shifted to the source centre and truncated. With s = 0, c = 1 and scale 1 this reads
            // row y + src_center_y and column x + src_center_x.
            copy(i, to_int32((x * a + y * b) + src_center_y),
                 to_int32((x * b - y * a) + src_center_x));
        }
    } else if (info.effective.resolution != 1.0f) {
        // Without rotation the offset is measured from the corner, not the centre: at resolution
        // 0.5, t is 2, and destination row 3 reads source row to_int32(2 × 3.5) = 7.
        std::int32_t src_row;
        if constexpr (apple_arithmetic) {
            src_row = to_int32(v / scale);
        } else {
            src_row = to_int32(t * v);
        }
        for (std::int32_t i = 0; i < dst_width; ++i) {
            const float u = static_cast<float>(i) + 0.5f;
            std::int32_t src_col;
            if constexpr (apple_arithmetic) {
                src_col = to_int32(u / scale);
            } else {
                src_col = to_int32(t * u);
            }
            copy(i, src_row, src_col);
        }
    } else {
        const auto src_row = static_cast<std::int32_t>(row);  // below dst_height, so an int32
        for (std::int32_t i = 0; i < dst_width; ++i) copy(i, src_row, i);
    }
    return true;
}

bool run_rows(const RowFunction& task, Info& info, unsigned first, unsigned last) {
    try {
        // A throw skips the rest of this range, stores the message in Info and returns false.
        for (unsigned row = first; row < last; ++row) task(info, row);
    } catch (const std::exception& e) {
        set_error(info, e.what());
        return false;
    }
    return true;
}

bool for_each_row_threaded(const RowFunction& task, Info& info, unsigned rows) {
    // The same reporter goes to run_row_blocks and serves exceptions thrown while the block is
    // built.
    const auto fail = [&info](const char* reason) { set_error(info, reason); };
    try {
        // Each worker gets its own copy of the task, inside its own copy of the block.
        const RowBlock block = [task, &info](unsigned first, unsigned last) {
            run_rows(task, info, first, last);
        };
        return run_row_blocks(rows, block, fail);
    } catch (const std::exception& e) {
        // Copying the task can run out of memory like starting a thread can.
        fail(e.what());
        return false;
    }
}

}  // namespace velmora::utils
