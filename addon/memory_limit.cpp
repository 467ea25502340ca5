#include "addon/memory_limit.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "engine/prepare.h"
#include "engine/threads.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace velmora::addon {

namespace {

std::atomic<std::uint64_t> memory_override{0};

constexpr std::uint64_t record_bytes = sizeof(velmora::utils::PixelRecord);

std::uint64_t installed_memory() {
#if defined(_WIN32)
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(&status)) return 0;
    return status.ullTotalPhys;
#else
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
#endif
}

// Saturating arithmetic: a size past 2^64 bytes is simply "too large".
std::uint64_t mul(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return a * b;
}
std::uint64_t add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

std::uint64_t to_mib(std::uint64_t bytes) { return (bytes + (1u << 20) - 1) >> 20; }

}  // namespace

std::uint64_t estimate_render_bytes(const velmora::utils::Params& params, std::int32_t width,
                                    std::int32_t height, std::int32_t channels,
                                    std::int32_t bit_depth) {
    const auto count = [](std::int32_t v) { return static_cast<std::uint64_t>(std::max(v, 0)); };
    const std::uint64_t pixels = mul(count(width), count(height));
    const std::uint64_t sample_bytes = count(bit_depth) / 8;
    const std::uint64_t input = mul(mul(pixels, count(channels)), sample_bytes);
    const std::uint64_t output = mul(mul(pixels, 4), sample_bytes);
    const std::uint64_t image = mul(pixels, record_bytes);

    // The layout steps only derive numbers from the settings and the size, so a scratch
    // Info tells what the working grid will be without allocating anything.
    velmora::utils::Info scratch;
    scratch.params = params;
    scratch.width = width;
    scratch.height = height;
    velmora::utils::apply_settings(scratch);
    std::uint64_t working = 0;
    if (velmora::utils::compute_layout(scratch)) {
        const std::uint64_t lines = count(scratch.line_count);
        const std::uint64_t length = count(scratch.line_length);
        // The render hands an untransformed grid over from the image instead of copying
        // it, so only a turned or rescaled grid is a second one. Besides: the copy of
        // every line's first record, and per busy thread the line pass's pre-sort copy,
        // gather buffer and a span pass's scratch copy, each at most one line long.
        const std::uint64_t grid = velmora::utils::is_transformed(scratch) ? mul(lines, length) : 0;
        const std::uint64_t busy = std::min<std::uint64_t>(velmora::utils::worker_count(), lines);
        const std::uint64_t records = add(add(grid, lines), mul(mul(busy, 3), length));
        working = mul(records, record_bytes);
    }
    return add(add(input, image), add(working, output));
}

std::uint64_t physical_memory_bytes() {
    const std::uint64_t pinned = memory_override.load(std::memory_order_relaxed);
    return pinned != 0 ? pinned : installed_memory();
}

void set_physical_memory_override(std::uint64_t bytes) {
    memory_override.store(bytes, std::memory_order_relaxed);
}

std::string check_render_memory(const velmora::utils::Params& params, std::int32_t width,
                                std::int32_t height, std::int32_t channels,
                                std::int32_t bit_depth) {
    const std::uint64_t available = physical_memory_bytes();
    if (available == 0) return {};
    const std::uint64_t needed = estimate_render_bytes(params, width, height, channels, bit_depth);
    if (needed <= available) return {};
    return "Not enough memory: this render needs about " + std::to_string(to_mib(needed)) +
           " MB, more than the machine's " + std::to_string(to_mib(available)) +
           " MB of physical memory";
}

}  // namespace velmora::addon
