#include "engine/grid_memory.h"

#include <gtest/gtest.h>

#include <cstddef>

using velmora::utils::Grid;
using velmora::utils::PixelRecord;

// Small grids and those large enough to ask for large pages: the size asked for, every
// record writable, and records given a value keep it through a later resize.
TEST(NewGrid, HoldsTheCountAskedForAndEveryRecordIsWritable) {
    for (const std::size_t count : {std::size_t{0}, std::size_t{5}, std::size_t{300000}}) {
        Grid grid = velmora::utils::new_grid(count);
        ASSERT_EQ(grid.size(), count);
        for (std::size_t i = 0; i < count; ++i) grid[i].key = static_cast<float>(i);
        for (std::size_t i = 0; i < count; i += 997) {
            EXPECT_EQ(grid[i].key, static_cast<float>(i)) << count << " records";
        }
        // A grid that needs defined records asks for them.
        grid.resize(count + 2, PixelRecord{});
        EXPECT_EQ(grid[count + 1].key, 0.0f);
        EXPECT_EQ(grid[count + 1].color[0], 0.0f);
        if (count > 0) {
            EXPECT_EQ(grid[count - 1].key, static_cast<float>(count - 1));
        }
    }
}
