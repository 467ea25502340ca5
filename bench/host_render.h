#pragma once
// One vl4_render call through the in-process test host, set up ahead so that only the
// call itself is timed.

#include <cstdint>
#include <vector>

#include "addon/host_api.h"
#include "bench/photo.h"
#include "tests/support/test_host.h"

namespace velmora::bench {

class HostRender {
public:
    // Copies the photo into a host buffer and builds the params object. The add-on's
    // host_api is pointed at this host's table.
    HostRender(const Photo& photo, const std::vector<Setting>& settings);
    HostRender(const HostRender&) = delete;
    HostRender& operator=(const HostRender&) = delete;

    // Calls vl4_render once; false when it returned an error result. Each call leaves its
    // output buffer in the host, so a new HostRender per call keeps memory flat.
    bool run();
    // The host's input buffer, 8-bit RGBA, as the call hands it to the add-on.
    const std::uint8_t* input() { return host_.data_of(args_.front()); }
    // The "pixels" of the last successful call.
    std::vector<std::uint8_t> output() const;
    std::string describe_last() const;
    // How long the host took, inside the last call, to make the output buffer: the host's
    // own cost (the test host zero-fills a new vector), timed around its table slot.
    double host_buffer_ms() const { return host_buffer_ms_; }

private:
    testing::TestHost host_;
    addon_value function_ = nullptr;
    std::vector<addon_value> args_;
    addon_value last_ = nullptr;
    double host_buffer_ms_ = 0.0;
};

}  // namespace velmora::bench
