#pragma once
// The engine's thread count pinned for one scope, so that results can be compared across
// counts; back to one worker per hardware thread when the scope ends.

#include "engine/threads.h"

namespace velmora::testing {

class PinnedWorkers {
public:
    explicit PinnedWorkers(unsigned count) { velmora::utils::set_worker_count(count); }
    ~PinnedWorkers() { velmora::utils::set_worker_count(0); }
    PinnedWorkers(const PinnedWorkers&) = delete;
    PinnedWorkers& operator=(const PinnedWorkers&) = delete;
};

}  // namespace velmora::testing
