/*
 * Replaces the program's global operator new with a counting allocator that, while armed, numbers
 * each allocation within a size window and throws std::bad_alloc on one chosen number. A
 * thread_local depth, raised by the HostCall guard, keeps allocations made inside host calls out
 * of the count. count_only_the_addon installs that guard by copying the host table and replacing
 * the listed slots with Paused wrappers, which forward to the copy kept in wrapped_host.
 * Allocation goes through malloc and every delete form through free, so the two always pair.
 * Callers arm before the work they measure and disarm after it to read the count.
 */
#include "tests/allocation/allocation_seam.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace velmora::testing::allocation {

namespace {

// These are atomics because the add-on's worker threads allocate through the same operator new
// while the test thread arms and disarms.
std::atomic<bool> armed{false};
std::atomic<std::uint64_t> counted{0};
// Numbers given out start at 1, so a refuse_at of 0 is never reached and no allocation is refused.
std::atomic<std::uint64_t> refuse_at_count{0};
std::atomic<bool> was_refused{false};
std::atomic<std::size_t> min_size{0};
// The window is inclusive at both ends; the defaults in arm (0 to the largest size_t) count every
// size.
std::atomic<std::size_t> max_size{0};
// Above zero while this thread runs a host call.
thread_local int in_host = 0;

void* allocate(std::size_t size) {
    if (armed.load(std::memory_order_relaxed) && in_host == 0 &&
        size >= min_size.load(std::memory_order_relaxed) &&
        size <= max_size.load(std::memory_order_relaxed)) {
        // The count runs from 1. With arm(3), the first three allocations in the window get 1, 2
        // and 3, and the third one throws.
        const std::uint64_t n = counted.fetch_add(1) + 1;
        if (n == refuse_at_count.load()) {
            was_refused = true;
            throw std::bad_alloc();
        }
    }
    // For a request of 0 bytes, 1 byte is asked for instead, because operator new must return a
    // unique non-null pointer even for size 0.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

// Each live guard raises the thread's depth by one, so nested host calls keep counting paused
// until the outermost one returns. Copying is deleted so that every increment has exactly one
// matching decrement.
struct HostCall {
    HostCall() { ++in_host; }
    ~HostCall() { --in_host; }
    HostCall(const HostCall&) = delete;
    HostCall& operator=(const HostCall&) = delete;
};

// Holds the unwrapped table that every Paused wrapper forwards to; a later call to
// count_only_the_addon replaces it for all of them.
addon_host_api wrapped_host;

// The slot's host function, called with the countdown paused on this thread.
template <auto Slot>
struct Paused;
// The partial specialisation takes the parameter types from the slot's member-pointer type, so
// call has exactly the signature of the slot it is stored in.
template <typename... Args, addon_status (*addon_host_api::*Slot)(Args...)>
struct Paused<Slot> {
    static addon_status call(Args... args) {
        HostCall host;
        return (wrapped_host.*Slot)(args...);
    }
};

}  // namespace

// Clears the count and the refused flag before setting armed, so the numbering for this run starts
// again at 1.
void arm(std::uint64_t refuse_at, std::size_t size_min, std::size_t size_max) {
    counted = 0;
    was_refused = false;
    refuse_at_count = refuse_at;
    min_size = size_min;
    max_size = size_max;
    armed = true;
}

std::uint64_t disarm() {
    armed = false;
    return counted.load();
}

bool refused() { return was_refused.load(); }

// The whole table is copied first, so any slot not listed below keeps the host's own function and
// its allocations are counted.
addon_host_api count_only_the_addon(const addon_host_api& host) {
    wrapped_host = host;
    addon_host_api api = host;
#define VELMORA_PAUSED(slot) api.slot = &Paused<&addon_host_api::slot>::call
    VELMORA_PAUSED(create_int32);
    VELMORA_PAUSED(get_cb_info);
    VELMORA_PAUSED(throw_error);
    VELMORA_PAUSED(create_function);
    VELMORA_PAUSED(get_null);
    VELMORA_PAUSED(get_boolean);
    VELMORA_PAUSED(create_object);
    VELMORA_PAUSED(create_array);
    VELMORA_PAUSED(create_double);
    VELMORA_PAUSED(create_string_utf8);
    VELMORA_PAUSED(create_error);
    VELMORA_PAUSED(type_of);
    VELMORA_PAUSED(get_value_double);
    VELMORA_PAUSED(get_value_bool);
    VELMORA_PAUSED(get_value_string_utf8);
    VELMORA_PAUSED(get_property_names);
    VELMORA_PAUSED(set_property);
    VELMORA_PAUSED(get_property);
    VELMORA_PAUSED(set_element);
    VELMORA_PAUSED(get_element);
    VELMORA_PAUSED(is_array);
    VELMORA_PAUSED(get_array_length);
    VELMORA_PAUSED(open_handle_scope);
    VELMORA_PAUSED(close_handle_scope);
    VELMORA_PAUSED(create_arraybuffer);
    VELMORA_PAUSED(get_arraybuffer_info);
    VELMORA_PAUSED(create_promise);
    VELMORA_PAUSED(queue_completion);
    VELMORA_PAUSED(queue_work);
#undef VELMORA_PAUSED
    return api;
}

}  // namespace velmora::testing::allocation

// The program's allocation functions. The aligned forms keep the library's own (nothing
// here allocates over-aligned types).
void* operator new(std::size_t size) { return velmora::testing::allocation::allocate(size); }
// Array allocations take the same counted path as single objects.
void* operator new[](std::size_t size) { return velmora::testing::allocation::allocate(size); }
// The nothrow forms turn both a refused allocation and real exhaustion into nullptr instead of an
// exception.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return velmora::testing::allocation::allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return velmora::testing::allocation::allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
// Memory comes from malloc in allocate, so each delete form releases it with free, whether or not
// a size is passed.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
