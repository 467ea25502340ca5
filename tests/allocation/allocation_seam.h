#pragma once
// A countdown on the program's allocations, for tests that refuse one allocation of a
// render and check what the render makes of it. The program replaces the global
// operator new (allocation_seam.cpp), so it counts every allocation made through it on
// any thread: the add-on's, its workers' and the standard library's on their behalf.
// Allocations that a host call makes (the test host building its values) are the host's
// own and are never counted: wrap the host's table with count_only_the_addon.

#include <cstddef>
#include <cstdint>

#include "addon/host_api.h"

namespace velmora::testing::allocation {

// From now on, counts the allocations of size_min to size_max bytes and refuses the
// refuse_at-th of them (1 the first) with std::bad_alloc; 0 refuses none.
void arm(std::uint64_t refuse_at, std::size_t size_min = 0,
         std::size_t size_max = static_cast<std::size_t>(-1));
// Stops counting; returns how many allocations were counted since arm().
std::uint64_t disarm();
// Whether the armed allocation was refused.
bool refused();

// A copy of the host table whose calls do not count: each runs with the countdown paused
// on the calling thread.
addon_host_api count_only_the_addon(const addon_host_api& host);

}  // namespace velmora::testing::allocation
