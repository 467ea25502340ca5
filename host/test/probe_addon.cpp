// A small add-on that drives every used slot of the host table, so the stand-in host can be
// tested on its own. Loaded by the host like the real add-on, through its two exports.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "addon/host_api.h"

// A test add-on that works the host table's used slots one at a time and hands each result back to
// the script. uxp_addon_init copies the host's table into api and records the calling thread, and
// it must run before any probe, because every helper calls through that copy. Each name in entries
// becomes an export of the same name that wraps its probe. The queue probes share queue_log under
// log_mutex, tag each step with the thread it ran on, and are read back through probe_queue_log.
// uxp_addon_terminate only counts its calls, so the script can see when the host let the add-on
// go.
#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Zero-initialised until uxp_addon_init copies the host's table in, so every slot is null before
// then.
addon_host_api api;
// The thread that ran uxp_addon_init; log_step compares against it to tell main-thread steps from
// pool steps.
std::thread::id main_thread;

addon_value make_string(addon_env env, const std::string& text) {
    addon_value value = nullptr;
    api.create_string_utf8(env, text.data(), text.size(), &value);
    return value;
}

void set(addon_env env, addon_value object, const char* key, addon_value value) {
    api.set_property(env, object, make_string(env, key), value);
}

addon_value make_int(addon_env env, std::int32_t number) {
    addon_value value = nullptr;
    api.create_int32(env, number, &value);
    return value;
}

addon_value make_bool(addon_env env, bool flag) {
    addon_value value = nullptr;
    api.get_boolean(env, flag, &value);
    return value;
}

// Returns an empty vector when get_cb_info fails, otherwise min(argc, capacity) values: with
// capacity 1 and three arguments passed, argc comes back 3 and the vector keeps 1; with none
// passed it is empty.
std::vector<addon_value> arguments(addon_env env, addon_callback_info info,
                                   std::size_t capacity = 4) {
    std::vector<addon_value> argv(capacity, nullptr);
    std::size_t argc = capacity;
    if (api.get_cb_info(env, info, &argc, argv.data(), nullptr, nullptr) != addon_ok) return {};
    argv.resize(argc < capacity ? argc : capacity);
    return argv;
}

// probe_types(...values) -> [argc, type code of each of the first four]
addon_value probe_types(addon_env env, addon_callback_info info) {
    // Reads the arguments directly rather than through arguments(), so the reported count stays
    // the real one: six arguments give [6, t0, t1, t2, t3].
    std::vector<addon_value> argv(4, nullptr);
    std::size_t argc = 4;
    api.get_cb_info(env, info, &argc, argv.data(), nullptr, nullptr);
    addon_value result = nullptr;
    api.create_array(env, &result);
    api.set_element(env, result, 0, make_int(env, static_cast<std::int32_t>(argc)));
    for (std::uint32_t i = 0; i < argc && i < 4; ++i) {
        addon_valuetype type = -1;
        addon_status status = api.type_of(env, argv[i], &type);
        // -100 lies outside every type code, so a failed type_of cannot be mistaken for a type.
        api.set_element(env, result, i + 1, make_int(env, status == addon_ok ? type : -100));
    }
    return result;
}

// A deep copy through the table's readers and writers: null, booleans, numbers, strings,
// arrays and plain objects. Anything else becomes the string "<code N>".
addon_value copy_value(addon_env env, addon_value value) {
    addon_valuetype type = -1;
    if (api.type_of(env, value, &type) != addon_ok) return make_string(env, "<type_of failed>");
    addon_value result = nullptr;
    switch (type) {
        case addon_null:
            api.get_null(env, &result);
            return result;
        case addon_boolean: {
            bool flag = false;
            api.get_value_bool(env, value, &flag);
            return make_bool(env, flag);
        }
        case addon_number: {
            double number = 0;
            api.get_value_double(env, value, &number);
            api.create_double(env, number, &result);
            return result;
        }
        case addon_string: {
            std::size_t length = 0;
            // The first call passes no buffer and only measures; the second copies with room for
            // the terminator. For "abc" the length is 3, the buffer 4, and copied 3, so the resize
            // drops the terminator.
            api.get_value_string_utf8(env, value, nullptr, 0, &length);
            std::string text(length + 1, '\0');
            std::size_t copied = 0;
            api.get_value_string_utf8(env, value, text.data(), length + 1, &copied);
            text.resize(copied);
            return make_string(env, text);
        }
        // Arrays have their own code and go to default, so this branch copies code-6 values (plain
        // objects, array buffers, errors) by their property names, recursing into each member.
        case addon_object: {
            api.create_object(env, &result);
            addon_value names = nullptr;
            std::uint32_t count = 0;
            api.get_property_names(env, value, &names);
            api.get_array_length(env, names, &count);
            for (std::uint32_t i = 0; i < count; ++i) {
                addon_value name = nullptr, member = nullptr;
                api.get_element(env, names, i, &name);
                api.get_property(env, value, name, &member);
                api.set_property(env, result, name, copy_value(env, member));
            }
            return result;
        }
        // Anything that is neither an array nor one of the cases above becomes a label; a
        // function, for example, comes back as "<code 7>".
        default: {
            bool array = false;
            api.is_array(env, value, &array);
            if (!array) return make_string(env, "<code " + std::to_string(type) + ">");
            api.create_array(env, &result);
            std::uint32_t count = 0;
            api.get_array_length(env, value, &count);
            for (std::uint32_t i = 0; i < count; ++i) {
                addon_value element = nullptr;
                api.get_element(env, value, i, &element);
                api.set_element(env, result, i, copy_value(env, element));
            }
            return result;
        }
    }
}

addon_value probe_copy(addon_env env, addon_callback_info info) {
    auto argv = arguments(env, info, 1);
    // With no argument, or when get_cb_info fails, nothing is returned.
    if (argv.empty()) return nullptr;
    return copy_value(env, argv[0]);
}

// probe_scoped() -> a string made inside a scope that is closed before it is returned,
// the way the add-on's registered functions hand back their results.
addon_value probe_scoped(addon_env env, addon_callback_info) {
    addon_handle_scope scope = nullptr;
    if (api.open_handle_scope(env, &scope) != addon_ok) return nullptr;
    addon_value object = nullptr;
    // The object and its 1000-character string are made inside the scope and returned after it
    // closes, which works only while the host's scope closing does nothing.
    api.create_object(env, &object);
    set(env, object, "text", make_string(env, std::string(1000, 'x')));
    if (api.close_handle_scope(env, scope) != addon_ok) return nullptr;
    return object;
}

// probe_throw(message) -> raises the message with the code "PROBE"
addon_value probe_throw(addon_env env, addon_callback_info info) {
    auto argv = arguments(env, info, 1);
    // Messages longer than 63 bytes are cut to fit the 64-byte buffer with its terminator; with no
    // argument the message is empty.
    char text[64] = {};
    std::size_t length = 0;
    if (!argv.empty()) api.get_value_string_utf8(env, argv[0], text, sizeof text, &length);
    api.throw_error(env, "PROBE", text);
    return nullptr;
}

// probe_error(code, message) -> an error value, not thrown
addon_value probe_error(addon_env env, addon_callback_info info) {
    auto argv = arguments(env, info, 2);
    // Fewer than two arguments returns nothing rather than an error.
    if (argv.size() < 2) return nullptr;
    addon_value error = nullptr;
    api.create_error(env, argv[0], argv[1], &error);
    return error;
}

// probe_invert(arrayBuffer) -> a new array buffer with every byte inverted, or false when the
// argument is not an array buffer
addon_value probe_invert(addon_env env, addon_callback_info info) {
    auto argv = arguments(env, info, 1);
    void* data = nullptr;
    std::size_t length = 0;
    // A failing get_arraybuffer_info is what marks the argument as not an array buffer.
    if (argv.empty() || api.get_arraybuffer_info(env, argv[0], &data, &length) != addon_ok)
        return make_bool(env, false);
    void* out_data = nullptr;
    addon_value out = nullptr;
    if (api.create_arraybuffer(env, length, &out_data, &out) != addon_ok) return nullptr;
    for (std::size_t i = 0; i < length; ++i)
        static_cast<std::uint8_t*>(out_data)[i] = ~static_cast<const std::uint8_t*>(data)[i];
    return out;
}

// probe_function() -> a function whose callback reads back the data pointer it was made with
int function_tag = 1234;
// Asks only for the data pointer, passing argc 0 and no argv; it returns 1234 only when the host
// hands back &function_tag, otherwise -1.
addon_value tagged(addon_env env, addon_callback_info info) {
    void* data = nullptr;
    std::size_t argc = 0;
    api.get_cb_info(env, info, &argc, nullptr, nullptr, &data);
    return make_int(env, data == &function_tag ? function_tag : -1);
}
addon_value probe_function(addon_env env, addon_callback_info) {
    addon_value function = nullptr;
    // The length 6 is the length of "tagged".
    api.create_function(env, "tagged", 6, tagged, &function_tag, &function);
    return function;
}

addon_value probe_promise(addon_env env, addon_callback_info) {
    addon_deferred deferred = nullptr;
    addon_value promise = nullptr;
    // The deferred is never resolved or rejected, so the promise handed back stays pending.
    if (api.create_promise(env, &deferred, &promise) != addon_ok || !deferred) return nullptr;
    return promise;
}

// probe_unused() -> [slot, status] of every slot the probe does not name
addon_value probe_unused(addon_env env, addon_callback_info) {
    // The table is read as 97 pointer slots; the named list holds the 29 slots the probe uses, and
    // every other slot is called with no arguments, a null slot being reported as status 0 without
    // a call.
    void* slots[97];
    std::memcpy(slots, &api, sizeof slots);
    std::vector<int> named = {0,  1,  2,  4,  7,  10, 11, 12, 14, 18, 21, 24, 25, 28, 30,
                              37, 38, 40, 45, 47, 50, 51, 67, 68, 79, 81, 87, 91, 92};
    addon_value result = nullptr;
    api.create_array(env, &result);
    std::uint32_t out = 0;
    for (int slot = 0; slot < 97; ++slot) {
        bool is_named = false;
        for (int n : named) is_named |= n == slot;
        if (is_named) continue;
        auto function =
            reinterpret_cast<addon_status (*)()>(reinterpret_cast<std::uintptr_t>(slots[slot]));
        addon_value pair = nullptr;
        api.create_array(env, &pair);
        api.set_element(env, pair, 0, make_int(env, slot));
        api.set_element(env, pair, 1, make_int(env, function ? function() : 0));
        api.set_element(env, result, out++, pair);
    }
    return result;
}

// Queues: a work item that queues a completion from its worker thread. The log records, in
// order, each step and whether it ran on the main thread.
std::mutex log_mutex;
// Written from both the main thread and pool threads, so every access takes log_mutex.
std::vector<std::string> queue_log;
// Set by probe_queue so the worker thread has an environment to queue its completion on.
addon_env queue_env = nullptr;

// Appends the step with "@main" or "@pool", e.g. "work@pool" when run from a worker.
void log_step(const char* step) {
    std::lock_guard lock(log_mutex);
    queue_log.push_back(std::string(step) +
                        (std::this_thread::get_id() == main_thread ? "@main" : "@pool"));
}

// The data is the label string passed to queue_completion, so the log shows which completion ran.
void completion(void* data) { log_step(static_cast<const char*>(data)); }
void completion_done(void* data) {
    log_step((std::string(static_cast<const char*>(data)) + "-final").c_str());
}

// Runs on the worker side; after a 20 ms sleep it queues a completion, whose steps probe_queue_log
// later shows along with the thread each ran on.
void work(void*) {
    log_step("work");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    api.queue_completion(queue_env, completion, const_cast<char*>("completion"), completion_done);
}
void work_done(void*) { log_step("work-final"); }

// Clearing first makes each probe's log hold only its own steps.
addon_value probe_queue(addon_env env, addon_callback_info) {
    {
        std::lock_guard lock(log_mutex);
        queue_log.clear();
    }
    queue_env = env;
    // The status of queue_work is returned to the script as a number.
    addon_status status = api.queue_work(env, work, nullptr, work_done);
    return make_int(env, status);
}

// probe_queue_throwing() queues work that throws; its finaliser must still run
void throwing_work(void*) { throw std::runtime_error("work failed"); }
// Logs a step so the script can see the finaliser ran even though its work threw.
void throwing_done(void*) { log_step("throwing-final"); }

addon_value probe_queue_throwing(addon_env env, addon_callback_info) {
    {
        std::lock_guard lock(log_mutex);
        queue_log.clear();
    }
    return make_int(env, api.queue_work(env, throwing_work, nullptr, throwing_done));
}

// probe_complete_here() queues a completion from the main thread
addon_value probe_complete_here(addon_env env, addon_callback_info) {
    {
        std::lock_guard lock(log_mutex);
        queue_log.clear();
    }
    // Called from a script call on the main thread, so the log shows where the host ran the
    // completion.
    addon_status status =
        api.queue_completion(env, completion, const_cast<char*>("direct"), completion_done);
    return make_int(env, status);
}

addon_value probe_queue_log(addon_env env, addon_callback_info) {
    // The lock is held while the array is built, so a worker cannot append partway through the
    // copy.
    std::lock_guard lock(log_mutex);
    addon_value result = nullptr;
    api.create_array(env, &result);
    for (std::uint32_t i = 0; i < queue_log.size(); ++i)
        api.set_element(env, result, i, make_string(env, queue_log[i]));
    return result;
}

// Atomic because the host may call uxp_addon_terminate from a cleanup hook or from its terminate
// export.
std::atomic<int> terminations{0};
addon_value probe_terminations(addon_env env, addon_callback_info) {
    return make_int(env, terminations.load());
}

struct Entry {
    const char* name;
    addon_callback callback;
};
// Each entry is registered under its own name with null data, so only probe_function's inner
// function carries a data pointer.
const Entry entries[] = {
    {"probe_types", probe_types},
    {"probe_copy", probe_copy},
    {"probe_scoped", probe_scoped},
    {"probe_throw", probe_throw},
    {"probe_error", probe_error},
    {"probe_invert", probe_invert},
    {"probe_function", probe_function},
    {"probe_promise", probe_promise},
    {"probe_unused", probe_unused},
    {"probe_queue", probe_queue},
    {"probe_complete_here", probe_complete_here},
    {"probe_queue_throwing", probe_queue_throwing},
    {"probe_queue_log", probe_queue_log},
    {"probe_terminations", probe_terminations},
};

}  // namespace

PROBE_EXPORT addon_value uxp_addon_init(addon_env env, addon_value exports,
                                        const addon_host_api* host) {
    // The table is copied by value, so the probe keeps its own copy of the host's slots.
    api = *host;
    main_thread = std::this_thread::get_id();
    for (const Entry& entry : entries) {
        addon_value function = nullptr;
        api.create_function(env, entry.name, std::strlen(entry.name), entry.callback, nullptr,
                            &function);
        set(env, exports, entry.name, function);
    }
    // The host treats a null return from init as a failure.
    return exports;
}

// Only counts; probe_terminations reports the total.
PROBE_EXPORT void uxp_addon_terminate() { terminations.fetch_add(1); }
