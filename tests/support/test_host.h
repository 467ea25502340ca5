#pragma once
// An in-process stand-in for the host application, for tests and the fuzzer.
//
// A TestHost owns a complete host function table (all 97 slots) whose 29 named slots work
// over a small value store, and whose other slots log the stray call and fail. Use it in
// one of two ways:
//   - in-process: copy host.api() into the add-on's host_api (or call the registration
//     code with &host.api()) and call the add-on's functions with host.env();
//   - as a host does: load the built Velmora4.uxpaddon with load_addon() and hand
//     host.env(), an exports object and &host.api() to its uxp_addon_init.
//
// Values. Every host value lives in the store until the TestHost is destroyed: closing a
// handle scope does not free anything, so values the add-on returns after closing its
// scope stay readable. A handle is the value's index + 1; the null handle (nullptr) is no
// value. Kinds: null, boolean, number, string, object (properties kept in the order they
// were first set), array, array buffer, function, error and promise. There is no
// "undefined": a property or element that does not exist reads as a new null value.
//
// Type codes written by type_of: null 0, boolean 2, number 3, string 4, object 6,
// function 7, array 8, array buffer 9, error 10, promise 11. Arrays deliberately do not
// report the object code, so the value helpers take them through is_array.
//
// Log. Every slot call (named or not) is appended to a log: slot name, slot number, the
// calling thread and a short detail (the text of a string being created, the key of a property
// being read or set, the message being thrown, ...), so tests can check the order of calls and
// properties.
//
// Failures. Any named slot can be made to fail on its n-th call from now, on every call,
// or to run a hook (which may throw, to simulate a host that unwinds) before it acts.
// A slot that fails writes no out argument and returns a non-zero status.
//
// Queues. queue_work and queue_completion append to two queues that only run when a test
// drains them with run_work() / run_completions(); each item runs its function and then
// its finaliser. Items still queued when the host is destroyed get their finaliser only.
//
// Lifetime: a TestHost keeps every value and every log entry until it is destroyed, so
// make one per test (or per fuzz input) rather than one for a whole run.
//
// Thread safety: every slot and every public member may be called from several threads
// at once (two renders on two threads share one host).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "addon/host_api.h"

namespace velmora::testing {

// Statuses that the test host returns on failure (the add-on never tells them apart).
inline constexpr addon_status kInjectedFailure = 1;  // a failure asked for by the test
inline constexpr addon_status kInvalidArgument = 2;  // wrong handle, wrong kind, null out
inline constexpr addon_status kUnusedSlot = 3;       // one of the 68 unnamed slots

enum class Kind {
    null,
    boolean,
    number,
    string,
    object,
    array,
    arraybuffer,
    function,
    error,
    promise
};

enum class PromiseState { pending, resolved, rejected };

// One call that reached the host table.
struct HostCall {
    std::string slot;        // the slot's name, or "slot_N" for an unnamed slot
    int number = -1;         // the slot's place in the table
    std::string detail;      // what the call was about (see the slot list in test_host.cpp)
    std::thread::id thread;  // the thread that made the call
};

// What calling a registered function gave back.
struct CallResult {
    addon_value value = nullptr;        // the callback's return value
    std::optional<std::string> thrown;  // the message raised through throw_error, if any
};

// The number of the named slot, or -1.
int slot_number(std::string_view name);

class TestHost {
public:
    TestHost();
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    // The environment handle every slot expects first, and the 97-slot table.
    addon_env env();
    const addon_host_api& api() const;

    // ---- Building values (not logged, never fail) ----
    addon_value null();
    addon_value boolean(bool value);
    addon_value number(double value);
    addon_value string(std::string_view text);
    addon_value object(std::initializer_list<std::pair<std::string, addon_value>> properties = {});
    addon_value array(const std::vector<addon_value>& elements = {});
    addon_value array_buffer(const std::vector<std::uint8_t>& bytes);
    addon_value array_buffer(std::size_t byte_length);  // zero-filled
    // What create_arraybuffer fills a new buffer with: by default every byte is 0xA5, so
    // that a byte the add-on does not write shows; nullopt gives zeros, as a script
    // engine's fresh buffer holds (pages mapped only when first written).
    void set_new_buffer_fill(std::optional<std::uint8_t> byte);
    addon_value function(std::string_view name, addon_callback callback, void* data = nullptr);
    // Sets or replaces a property (a new key goes last).
    void set(addon_value object, std::string_view key, addon_value value);

    // ---- Reading values (not logged) ----
    // Throws std::invalid_argument for a handle the store does not hold.
    Kind kind(addon_value value) const;
    bool is_null(addon_value value) const;  // the null handle or a null value
    bool bool_of(addon_value value) const;
    double number_of(addon_value value) const;
    std::string string_of(addon_value value) const;  // string text or function name
    std::vector<std::uint8_t> bytes_of(addon_value array_buffer) const;
    std::uint8_t* data_of(addon_value array_buffer);  // the buffer's own memory
    // Properties in order; values may be null handles (set_property with a null value).
    std::vector<std::pair<std::string, addon_value>> properties(addon_value object) const;
    std::vector<std::string> keys(addon_value object) const;
    // The property's value; nullopt when the object has no such key.
    std::optional<addon_value> property(addon_value object, std::string_view key) const;
    std::vector<addon_value> elements(addon_value array) const;
    std::string error_message(addon_value error) const;
    std::string error_code(addon_value error) const;
    PromiseState promise_state(addon_value promise) const;
    addon_value promise_result(addon_value promise) const;  // settled value, or nullptr
    // A short readable form: {success: false, error: "Invalid dimensions"}.
    std::string describe(addon_value value) const;
    // Values in the store so far; a test compares counts to see whether any was made.
    std::size_t value_count() const;

    // ---- Calling functions ----
    // Runs a function value's callback as the script side would, with a fresh callback
    // info carrying the arguments. A message raised through throw_error during the call
    // (on this thread) is returned in `thrown`.
    CallResult call(addon_value function, const std::vector<addon_value>& args = {},
                    addon_value receiver = nullptr);
    // The message raised through throw_error on this thread outside call() (by
    // uxp_addon_init, say), taken so that the next one can be raised; nullopt if none.
    std::optional<std::string> take_thrown();

    // ---- Promises ----
    bool resolve(addon_deferred deferred, addon_value value);
    bool reject(addon_deferred deferred, addon_value value);

    // ---- Handle scopes ----
    std::size_t open_scope_count() const;  // scopes opened and not yet closed
    std::size_t scopes_opened() const;     // scopes ever opened

    // ---- Queues ----
    std::size_t pending_work() const;
    std::size_t pending_completions() const;
    // Run queued items (also those queued while draining) until the queue is empty;
    // returns how many ran.
    std::size_t run_work();
    std::size_t run_completions();

    // ---- Log ----
    std::vector<HostCall> calls() const;
    std::vector<std::string> call_names() const;  // just the slot names, in order
    // The details of the calls of one slot, in order.
    std::vector<std::string> details(std::string_view slot) const;
    std::size_t count(std::string_view slot) const;
    void clear_log();

    // ---- Failure injection (slot names as in the host table; unknown names throw) ----
    // The n-th call of the slot from now on (n >= 1) fails.
    void fail_nth(std::string_view slot, unsigned n);
    // Every call of the slot fails.
    void fail_always(std::string_view slot);
    // Runs hook(call number, counted from 1 since the host was made) before the slot
    // acts; it may throw, and the exception leaves the slot.
    void on_call(std::string_view slot, std::function<void(unsigned)> hook);
    // Removes every failure rule and hook.
    void clear_failures();

    struct State;  // the store; public only for the slot functions in test_host.cpp

private:
    std::unique_ptr<State> state_;
    addon_host_api api_{};
};

// The two exports of a built add-on, looked up in a shared library loaded with dlopen.
// The library stays loaded until the process ends, like a host keeps its add-ons.
struct LoadedAddon {
    addon_value (*init)(addon_env, addon_value exports, const addon_host_api*) = nullptr;
    void (*terminate)() = nullptr;
};

// Loads the library at path (once per path) and looks up uxp_addon_init and
// uxp_addon_terminate (dlopen, or LoadLibrary on Windows); throws std::runtime_error on failure.
LoadedAddon load_addon(const std::string& path);

}  // namespace velmora::testing
