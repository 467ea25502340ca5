// The engine alone: a small random image and any parameter block through prepare, the
// line pass in line order and takeout_pixels. Sanitizers turn any memory error or
// undefined operation into a finding; the checks below catch broken contracts.

#include <cstdint>
#include <cstdlib>

#include "engine/info.h"
#include "engine/line_pass.h"
#include "engine/prepare.h"
#include "engine/threads.h"
#include "fuzz/fuzz_values.h"

namespace {

using velmora::utils::Info;

// Working grids above this many records are skipped: they would only make an input slow.
// The engine must stay correct for any size; the fuzzer just keeps each input fast.
constexpr std::int64_t kMaxWorkingRecords = 1 << 14;

bool layout_is_small(const velmora::utils::Params& params, std::int32_t width,
                     std::int32_t height) {
    Info scratch;
    scratch.params = params;
    scratch.width = width;
    scratch.height = height;
    velmora::utils::apply_settings(scratch);
    if (!velmora::utils::compute_layout(scratch)) return true;  // prepare refuses it
    return static_cast<std::int64_t>(scratch.line_length) * scratch.line_count <=
           kMaxWorkingRecords;
}

void require(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    velmora::utils::set_worker_count(2);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::int32_t width = in.ConsumeIntegralInRange<std::int32_t>(1, 24);
    const std::int32_t height = in.ConsumeIntegralInRange<std::int32_t>(1, 24);
    const velmora::utils::Params params = velmora::fuzz::any_params(in);
    if (!layout_is_small(params, width, height)) return 0;

    Info info;
    info.params = params;
    // Both ways of handing an untransformed grid over: moved, as the render does, or copied.
    info.move_grids = in.ConsumeBool();
    info.image.resize(static_cast<std::size_t>(width) * height);
    for (auto& record : info.image) {
        for (int c = 0; c < 4; ++c) {
            record.color[c] = velmora::fuzz::any_channel(in);
            record.trigger_color[c] = record.color[c];
            record.key_color[c] = record.color[c];
        }
        record.position = 0.0f;
        record.touched = 0.0f;
        record.key = 0.0f;
    }

    if (!velmora::utils::prepare(info, width, height)) return 0;
    require(info.line_length >= 1 && info.line_count >= 1);
    require(info.working_buffer.size() ==
            static_cast<std::size_t>(info.line_length) * info.line_count);
    velmora::utils::sort_lines_in_order(info);
    if (!velmora::utils::takeout_pixels(info)) return 0;
    require(info.image.size() >= static_cast<std::size_t>(width) * height);
    return 0;
}
