#pragma once
// Memory for grids of camera size.

#include <cstddef>
#include <vector>

#include "engine/info.h"

namespace velmora::utils {

// Makes grid hold `count` records, the ones it held first kept and every added record
// zero, as resize does; a grid that must grow is given its storage in one allocation that
// the system is asked, where it can, to back with large pages. The first touch of fresh
// memory costs one page fault per page, and a 24-megapixel grid spans 350,000 small pages
// but only 700 large ones: on a virtual machine that difference is most of a render.
void resize_grid(std::vector<PixelRecord>& grid, std::size_t count);

}  // namespace velmora::utils
