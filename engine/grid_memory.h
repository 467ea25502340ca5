#pragma once
// Memory for grids of camera size.

#include <cstddef>

#include "engine/info.h"

namespace velmora::utils {

// A new grid of `count` records whose values are unset, for a caller that writes every
// record before it reads any. Its storage is one allocation that the system is asked,
// where it can, to back with large pages; no page is touched here, so each is mapped by
// the thread that first writes it. The first touch of fresh memory costs one page fault
// per page, and a 24-megapixel grid spans 350,000 small pages but only 700 large ones.
Grid new_grid(std::size_t count);

}  // namespace velmora::utils
