#include "engine/prepare.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <tuple>
#include <vector>

#include "engine/grid_memory.h"
#include "engine/numeric.h"
#include "engine/resample.h"

namespace velmora::utils {

namespace {

// "Not at most 0": greater than 0, or not a number.
bool not_at_most_zero(float v) { return !(v <= 0.0f); }

// A grid side must convert to an int32 of at least 1.
bool valid_side(float side) { return side >= 1.0f && side < 2147483648.0f; }

// Runs the pass that setup_transform has described over the target's rows.
bool resample_rows(Info& info, unsigned rows) {
    const RowFunction task = [](Info& target, unsigned row) { resample_row(target, row); };
    return for_each_row_threaded(task, info, rows);
}

// The image grid must hold width x height records before a pass reads it.
bool image_matches_size(const Info& info) {
    const std::int64_t records = static_cast<std::int64_t>(info.width) * info.height;
    return records >= 0 && info.image.size() == static_cast<std::uint64_t>(records);
}

}  // namespace

bool prepare(Info& info, std::int32_t width, std::int32_t height) {
    info.width = width;
    info.height = height;
    return apply_settings(info) && compute_layout(info) && load_working_buffer(info);
}

bool apply_settings(Info& info) {
    info.effective = info.params;
    Params& e = info.effective;
    const Params& p = info.params;

    const float m = static_cast<float>(std::min(info.width, info.height));
    const float k = 10.0f / m;
    const float r = p.resolution;
    if constexpr (apple_arithmetic) {
        e.resolution = (1.0f - k) * std::pow(r, 3.0f) + k;
    } else {
        e.resolution = ((1.0f - k) * r) * (r * r) + k;
    }

    const float s = p.noise_scale;
    e.noise_scale = 1.0f / std::max((s * s) * 1000.0f, 1.0f);
    e.block_width = p.block_width * p.block_width;
    e.block_height = p.block_height * p.block_height;
    // A cycle that is not a number gives 0, as 0 does.
    e.cycle = (p.cycle < 0.0f || p.cycle > 0.0f) ? 1.0f - p.cycle : 0.0f;
    return true;
}

std::pair<std::int32_t, std::int32_t> rotated_size(std::int32_t width, std::int32_t height,
                                                   float degrees) {
    const float theta = degrees * kDegreesToRadians;
    const float s = std::sin(theta);
    const float c = std::cos(theta);
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    return {to_int32(std::fabs(c * w) + std::fabs(s * h)),
            to_int32(std::fabs(s * w) + std::fabs(c * h))};
}

bool is_transformed(const Info& info) {
    return turns(info.effective.rotation) || info.effective.resolution != 1.0f;
}

bool compute_layout(Info& info) {
    const Params& e = info.effective;
    std::int32_t w = info.width;
    std::int32_t h = info.height;
    if (turns(e.rotation)) {
        std::tie(w, h) = rotated_size(info.width, info.height, e.rotation);
    }

    // An untransformed grid is the image itself, so its lines are exactly the rows. The
    // float product gives the same sides only up to 2^24: a float cannot hold every
    // width above that, and lines would no longer start where rows do.
    std::int32_t line_length = w;
    std::int32_t line_count = h;
    if (is_transformed(info)) {
        const float length = static_cast<float>(w) * e.resolution;
        const float count = static_cast<float>(h) * e.resolution;
        if (!valid_side(length) || !valid_side(count)) return false;
        line_length = to_int32(length);
        line_count = to_int32(count);
    }
    if (line_length < 1 || line_count < 1) return false;
    const std::int64_t size = static_cast<std::int64_t>(line_length) * line_count;
    if (size > std::numeric_limits<std::int32_t>::max()) return false;

    info.line_length = line_length;
    info.line_count = line_count;
    info.working_size = static_cast<std::int32_t>(size);
    info.last_index = info.working_size - 1;
    info.scan_limit = e.fill ? line_length : line_length - 1;
    info.max_span = to_int32(static_cast<float>(line_length) * e.block_width);

    // The line pass needs at least one line per block: a block height too large for an
    // int32 covers every line it can (line_length bounds it), one that is not a number
    // gives single lines.
    const float rows = std::max(static_cast<float>(line_count) * e.block_height, 1.0f);
    if (std::isnan(rows)) {
        info.block_rows = 1;
    } else if (rows >= 2147483648.0f) {
        info.block_rows = line_length;
    } else {
        info.block_rows = std::min(line_length, to_int32(rows));
    }

    if (not_at_most_zero(e.noise)) {
        reseed_permutation(info.permutation, static_cast<std::uint32_t>(e.noise_seed));
    }

    info.needs_stretch = e.stretch && not_at_most_zero(e.stretch_factor);
    info.needs_copy =
        e.feather_start > 0.0f || e.feather_end > 0.0f || info.needs_stretch || e.preserve_alpha;
    info.needs_blur = e.blur > 0;
    info.needs_pop = not_at_most_zero(e.pop);
    info.needs_position =
        static_cast<OutputMode>(e.output) == OutputMode::positions ||
        (not_at_most_zero(e.pop) && static_cast<PopWhere>(e.pop_where) != PopWhere::evenly);
    info.needs_feather_start = e.feather_start > 0.0f;
    info.needs_feather_end = e.feather_end > 0.0f;
    return true;
}

bool load_working_buffer(Info& info) {
    try {
        if (!image_matches_size(info)) {
            set_error(info, "image grid does not hold width x height records");
            return false;
        }
        if (!is_transformed(info)) {
            if (info.move_grids) {
                info.working_buffer = std::move(info.image);
                info.image.clear();
            } else {
                info.working_buffer = info.image;
            }
            return true;
        }
        // Built whole before it replaces the grid: a failed allocation keeps the old one.
        // The forward pass writes every record, on the workers that first touch its pages.
        info.working_buffer = new_grid(static_cast<std::size_t>(info.working_size));
        info.transform_pass = TransformPass::forward;
        setup_transform(info);
        return resample_rows(info, static_cast<unsigned>(info.line_count));
    } catch (const std::exception& e) {
        set_error(info, e.what());
        return false;
    }
}

bool takeout_pixels(Info& info) {
    try {
        if (!is_transformed(info)) {
            if (info.move_grids) {
                info.image = std::move(info.working_buffer);
                info.working_buffer.clear();
            } else {
                info.image = info.working_buffer;
            }
            return true;
        }
        info.transform_pass = TransformPass::inverse;
        setup_transform(info);
        if (info.width < 0 || info.height < 0) {
            set_error(info, "image grid has a negative size");
            return false;
        }
        const std::int64_t records = static_cast<std::int64_t>(info.width) * info.height;
        if (info.image.size() != static_cast<std::uint64_t>(records)) {
            // Without affect_background the pass leaves untouched records as they are.
            info.image.resize(static_cast<std::size_t>(records), PixelRecord{});
        }
        return resample_rows(info, static_cast<unsigned>(info.height));
    } catch (const std::exception& e) {
        set_error(info, e.what());
        return false;
    }
}

}  // namespace velmora::utils
