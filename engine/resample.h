#pragma once
// Nearest-neighbour rotate-and-rescale between the image grid and the working grid,
// and the worker pool that runs a row task over a grid's rows.

#include <functional>

#include "engine/info.h"

namespace velmora::utils {

using RowFunction = std::function<void(Info&, unsigned)>;

bool setup_transform(Info& info);
bool resample_row(Info& info, unsigned row);
bool run_rows(const RowFunction& task, Info& info, unsigned first, unsigned last);
bool for_each_row_threaded(const RowFunction& task, Info& info, unsigned rows);

}  // namespace velmora::utils
