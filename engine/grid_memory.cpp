#include "engine/grid_memory.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace velmora::utils {

namespace {

// Below this a grid spans too few large pages to matter.
constexpr std::size_t kLargePageMinimum = std::size_t{8} << 20;

// A hint only: where the system has no such pages, or refuses, nothing changes.
void ask_for_large_pages([[maybe_unused]] void* memory, [[maybe_unused]] std::size_t bytes) {
#if defined(__linux__)
    if (bytes < kLargePageMinimum) return;
    constexpr std::uintptr_t kPage = 4096;
    const auto first = reinterpret_cast<std::uintptr_t>(memory) & ~(kPage - 1);
    const auto last = reinterpret_cast<std::uintptr_t>(memory) + bytes;
    madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

}  // namespace

void resize_grid(std::vector<PixelRecord>& grid, std::size_t count) {
    if (count > grid.capacity()) {
        std::vector<PixelRecord> larger;
        larger.reserve(count);
        ask_for_large_pages(larger.data(), count * sizeof(PixelRecord));
        larger.assign(grid.begin(), grid.end());
        grid.swap(larger);
    }
    grid.resize(count);
}

}  // namespace velmora::utils
