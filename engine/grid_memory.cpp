#include "engine/grid_memory.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace velmora::utils {

namespace {

// Below this a grid spans too few large pages to matter.
constexpr std::size_t kLargePageMinimum = std::size_t{8} << 20;

// Asks the system to back the grid's memory with large pages. A hint only: where the
// system has no large pages, or refuses, the first touch of each page maps a small one.
// Only for memory the add-on allocated itself: the hint covers whole pages, so it also
// reaches whatever shares the grid's first page.
void ask_for_large_pages([[maybe_unused]] void* memory, [[maybe_unused]] std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes < kLargePageMinimum) return;
    constexpr std::uintptr_t kPage = 4096;
    const auto first = reinterpret_cast<std::uintptr_t>(memory) & ~(kPage - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(memory) + bytes;
    madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#endif
}

}  // namespace

Grid new_grid(std::size_t count) {
    Grid grid;
    grid.reserve(count);
    ask_for_large_pages(grid.data(), count * sizeof(PixelRecord));
    grid.resize(count);  // sets no record: see UnsetRecordAllocator
    return grid;
}

}  // namespace velmora::utils
