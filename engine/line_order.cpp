#include "engine/line_order.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>

#include "engine/line_pass.h"

namespace velmora::utils {

void take_line_heads(Info& info) {
    info.line_heads.clear();
    const std::int32_t count = info.line_count;
    if (count <= 0 || info.line_length <= 0) return;
    const auto line_length = static_cast<std::size_t>(info.line_length);
    if (info.working_buffer.size() < static_cast<std::size_t>(count) * line_length) return;
    info.line_heads.resize(static_cast<std::size_t>(count));
    for (std::int32_t line = 0; line < count; ++line) {
        info.line_heads[line] = info.working_buffer[static_cast<std::size_t>(line) * line_length];
    }
}

bool run_line_pass(Info& info, const ParallelFor& parallel_for) {
    const std::int32_t count = info.line_count;
    if (count <= 0) return true;
    const std::int32_t block_rows = std::max<std::int32_t>(1, info.block_rows);

    // The heads are cheap (one record a line), so they are always taken rather than
    // guessing from the settings when a span's end colour reads them.
    try {
        take_line_heads(info);
    } catch (const std::exception& e) {
        set_error(info, e.what());
        return false;
    }

    // First lines of the blocks, then every other line: those read their block's first
    // line only after it is finished.
    const std::int32_t blocks = count / block_rows + (count % block_rows != 0 ? 1 : 0);
    // A failed line is reported, never returned as a finished image.
    std::atomic<bool> every_line{true};
    const auto run_line = [&info, &every_line](std::int32_t line) {
        if (!sort_line(info, static_cast<std::uint32_t>(line))) {
            every_line.store(false, std::memory_order_relaxed);
        }
    };
    parallel_for(blocks, [&](std::int32_t b) { run_line(b * block_rows); });
    if (block_rows > 1) {
        const std::int32_t per_block = block_rows - 1;
        parallel_for(count - blocks, [&](std::int32_t i) {
            const std::int32_t line = (i / per_block) * block_rows + 1 + i % per_block;
            run_line(line);
        });
    }
    info.line_heads.clear();
    return every_line.load();
}

}  // namespace velmora::utils
