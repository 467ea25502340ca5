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

// Makes grid hold `count` records for a caller that writes every one of them before it
// reads any: the values they hold are unspecified. Storage the grid already has is used
// again when it is large enough, without a page fault or a zero-fill; otherwise it is
// given back before the new allocation, so that the two are never held at once.
void reuse_grid(std::vector<PixelRecord>& grid, std::size_t count);

// For a buffer about to be written whole: asks for large pages and maps the pages on
// every worker at once. Contents are unchanged, so any writable memory may be passed.
void prepare_for_writing(void* memory, std::size_t bytes);

// Lets the system take an idle grid's pages back when it needs memory: the grid keeps its
// size and capacity, pages still there cost nothing when next written, and the values
// it holds become unspecified (zero where a page was taken back).
void release_idle(std::vector<PixelRecord>& grid);

}  // namespace velmora::utils
