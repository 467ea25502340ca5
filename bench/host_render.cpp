/*
 * Runs one vl4_render call through an in-process test host so that only the call is timed. The
 * constructor registers the function, copies the photo into a host array buffer, builds the params
 * object and stores the six arguments. run() points the add-on's host_api table at this host,
 * swaps its create_arraybuffer slot for a timing wrapper, makes the call and keeps the result in
 * last_. output() and describe_last() then read that result. The file-scope slot and timer are
 * shared by every instance, so the steps are construct, then run, then read.
 */
#include "bench/host_render.h"

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "addon/render.h"

namespace velmora::bench {

namespace {

using CreateArraybuffer = decltype(addon_host_api::create_arraybuffer);
// One render at a time (the add-on's own lock), so one slot and one timer suffice.
CreateArraybuffer host_create_arraybuffer = nullptr;
// Sums the time of every create_arraybuffer call made during one run(). run() sets it to zero
// before the call and copies it out afterwards.
double buffer_ms = 0.0;

// Forwards to the slot that run() saved just before the call and adds the elapsed steady-clock
// time to buffer_ms, even when the host returns an error status.
addon_status timed_create_arraybuffer(addon_env env, std::size_t length, void** data,
                                      addon_value* result) {
    const auto start = std::chrono::steady_clock::now();
    const addon_status status = host_create_arraybuffer(env, length, data, result);
    buffer_ms +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return status;
}

}  // namespace

HostRender::HostRender(const Photo& photo, const std::vector<Setting>& settings) {
    // The add-on's table must point at this host before any value is made, because the values
    // below are built through it.
    host_api = host_.api();
    // A script engine's new buffer is zeros whose pages are mapped when first written.
    host_.set_new_buffer_fill(std::nullopt);
    function_ = host_.function("vl4_render", vl4_render);
    const addon_value buffer = host_.array_buffer(photo.rgba.size());
    std::memcpy(host_.data_of(buffer), photo.rgba.data(), photo.rgba.size());
    const addon_value params = host_.object();
    for (const Setting& s : settings) {
        host_.set(params, s.key, s.is_bool ? host_.boolean(s.flag) : host_.number(s.number));
    }
    args_ = {buffer,          host_.number(photo.width), host_.number(photo.height),
             host_.number(4), host_.number(8),           params};
}

bool HostRender::run() {
    // Reloading the table from host_.api() means the saved slot comes from the host itself, not
    // from an earlier run's wrapper.
    host_api = host_.api();
    host_create_arraybuffer = host_api.create_arraybuffer;
    host_api.create_arraybuffer = timed_create_arraybuffer;
    buffer_ms = 0.0;
    last_ = host_.call(function_, args_).value;
    host_buffer_ms_ = buffer_ms;
    // Success means the call returned an object that has a "pixels" property. A null value or any
    // other kind counts as an error result.
    return last_ != nullptr && host_.kind(last_) == testing::Kind::object &&
           host_.property(last_, "pixels").has_value();
}

std::vector<std::uint8_t> HostRender::output() const {
    const auto pixels = host_.property(last_, "pixels");
    // This also covers a run() that returned false: the message carries the host's description of
    // what came back.
    if (!pixels) throw std::runtime_error("the render returned " + host_.describe(last_));
    return host_.bytes_of(*pixels);
}

std::string HostRender::describe_last() const { return host_.describe(last_); }

}  // namespace velmora::bench
