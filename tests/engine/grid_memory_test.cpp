#include "engine/grid_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using velmora::utils::PixelRecord;

namespace {

bool all_zero(const PixelRecord& r) {
    static const PixelRecord zero{};
    return std::memcmp(&r, &zero, sizeof r) == 0;
}

}  // namespace

// Large grids take the path that asks for large pages; both must behave as resize does.
TEST(ResizeGrid, KeepsRecordsAndZeroesAddedOnesAtEverySize) {
    for (const std::size_t count : {std::size_t{5}, std::size_t{300000}}) {
        std::vector<PixelRecord> grid(3);
        for (std::size_t i = 0; i < grid.size(); ++i) grid[i].key = static_cast<float>(i + 1);
        velmora::utils::resize_grid(grid, count);
        ASSERT_EQ(grid.size(), count);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(grid[i].key, static_cast<float>(i + 1));
        bool zero = true;
        for (std::size_t i = 3; i < count; ++i) zero = zero && all_zero(grid[i]);
        EXPECT_TRUE(zero) << count << " records";

        velmora::utils::resize_grid(grid, 2);  // shrinking keeps the first records
        ASSERT_EQ(grid.size(), 2u);
        EXPECT_EQ(grid[1].key, 2.0f);
    }
}

// Reuse keeps the storage whenever it is large enough (no new memory, no fill); a grid
// that must grow gets new storage. Idle release keeps the grid usable at its size.
TEST(ReuseGrid, KeepsStorageThatIsLargeEnoughAndGrowsOtherwise) {
    std::vector<PixelRecord> grid;
    velmora::utils::reuse_grid(grid, 300000);
    ASSERT_EQ(grid.size(), 300000u);
    const PixelRecord* storage = grid.data();
    for (const std::size_t count : {std::size_t{300000}, std::size_t{1000}, std::size_t{299999}}) {
        velmora::utils::release_idle(grid);
        velmora::utils::reuse_grid(grid, count);
        ASSERT_EQ(grid.size(), count);
        EXPECT_EQ(grid.data(), storage) << count << " records";
        for (PixelRecord& r : grid) r.key = 2.0f;  // every page writable after the release
        EXPECT_EQ(grid[count - 1].key, 2.0f);
    }
    velmora::utils::reuse_grid(grid, 400000);
    ASSERT_EQ(grid.size(), 400000u);
    EXPECT_GE(grid.capacity(), 400000u);
    grid[399999].key = 3.0f;
    EXPECT_EQ(grid[399999].key, 3.0f);

    std::vector<PixelRecord> empty;
    velmora::utils::release_idle(empty);
    velmora::utils::reuse_grid(empty, 0);
    EXPECT_TRUE(empty.empty());
}
