#pragma once
// A render runs inside the host's process: an allocation the machine cannot back would
// take the host down (on Linux often as the out-of-memory killer, never as an exception).
// So the render estimates its memory up front and refuses what cannot fit.

#include <cstdint>
#include <string>

#include "engine/info.h"

namespace velmora::addon {

// Bytes a render holds at its peak: the input buffer, the image grid, the working grid
// (a second grid only when it is turned or rescaled: the render moves an untransformed
// one) with the line pass's per-thread copies, and the output buffer. The working grid's
// size comes from the effective layout of params for this image; a layout the engine
// rejects counts no working grid (prepare answers that render).
std::uint64_t estimate_render_bytes(const velmora::utils::Params& params, std::int32_t width,
                                    std::int32_t height, std::int32_t channels,
                                    std::int32_t bit_depth);

// Installed physical memory in bytes, or the override when one is set; 0 when the
// platform does not tell (no limit is applied then).
std::uint64_t physical_memory_bytes();
// Pretends the machine has this much memory; 0 returns to the real amount.
void set_physical_memory_override(std::uint64_t bytes);

// Empty when the render fits into physical memory, else the error text to report.
std::string check_render_memory(const velmora::utils::Params& params, std::int32_t width,
                                std::int32_t height, std::int32_t channels, std::int32_t bit_depth);

}  // namespace velmora::addon
