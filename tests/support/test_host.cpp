/*
 * Implements the add-on's host API table for tests, in process, with every value kept in one State
 * that the env pointer points to and every handle being a value's index plus one. Each slot
 * function first logs itself through State::enter, which may run a test's hook or return an
 * injected failure, then checks its arguments and works on the value store under the State's
 * mutex. The TestHost methods build and read those values, call a function value with callback
 * info, settle promises, run queued work and completions, and read or clear the call log and the
 * failure plan. load_addon opens the built library once per path and returns its two entry points.
 */
#include "tests/support/test_host.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

namespace velmora::testing {

namespace {

// The table is handled as this many pointer-sized slots: fill_unused writes that many entries, and
// counts, fail_at, fail_every and hooks are indexed by slot number, so every number in kSlotNames
// has to stay below 97; the largest is 92.
constexpr int kSlotCount = 97;

// The 29 slots the add-on calls, by number.
struct SlotName {
    const char* name;
    int number;
};
// Read in both directions, by slot_label for log entries and by slot_number for the failure and
// hook setters; numbers absent here, such as 3 or 5, are the unnamed slots.
constexpr SlotName kSlotNames[] = {
    {"create_int32", 0},
    {"get_cb_info", 1},
    {"throw_error", 2},
    {"create_function", 4},
    {"get_null", 7},
    {"get_boolean", 10},
    {"create_object", 11},
    {"create_array", 12},
    {"create_double", 14},
    {"create_string_utf8", 18},
    {"create_error", 21},
    {"type_of", 24},
    {"get_value_double", 25},
    {"get_value_bool", 28},
    {"get_value_string_utf8", 30},
    {"get_property_names", 37},
    {"set_property", 38},
    {"get_property", 40},
    {"set_element", 45},
    {"get_element", 47},
    {"is_array", 50},
    {"get_array_length", 51},
    {"open_handle_scope", 67},
    {"close_handle_scope", 68},
    {"create_arraybuffer", 79},
    {"get_arraybuffer_info", 81},
    {"create_promise", 87},
    {"queue_completion", 91},
    {"queue_work", 92},
};

// A linear search; an unnamed number becomes "slot_" plus the number, e.g. 3 gives "slot_3", which
// is the name a stray call carries in the log and in count().
std::string slot_label(int number) {
    for (const auto& s : kSlotNames) {
        if (s.number == number) return s.name;
    }
    return "slot_" + std::to_string(number);
}

// Turns a misspelt name into an exception, so fail_nth, fail_always and on_call never arm nothing
// without notice.
int checked_slot(std::string_view name) {
    const int n = slot_number(name);
    if (n < 0) throw std::invalid_argument("no host slot named " + std::string(name));
    return n;
}

// The biggest array buffer the host hands out; larger requests fail like a host out of
// memory, so a fuzzer cannot exhaust the machine.
constexpr std::size_t kMaxBufferBytes = std::size_t{1} << 31;

// Array buffer memory taken already zeroed from calloc, its bytes left as they are when
// the vector is sized: a large buffer is then fresh pages from the system, each cleared
// by the kernel on its first touch, wherever that happens (the add-on fills its output on
// all its workers), instead of being written with zeros here, on one thread, first.
template <typename T>
struct ZeroedAllocator {
    using value_type = T;
    ZeroedAllocator() = default;
    // The converting constructor lets the vector rebind the allocator to other element types; the
    // allocator has no state to copy.
    template <typename U>
    ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}

    // A request for zero elements still asks calloc for one, so a null return means only failure,
    // and that failure becomes bad_alloc, which s_create_arraybuffer catches and reports as
    // kInvalidArgument.
    T* allocate(std::size_t n) {
        void* p = std::calloc(n == 0 ? 1 : n, sizeof(T));
        if (p == nullptr) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    // Memory comes from calloc, so it goes back through free.
    void deallocate(T* p, std::size_t) noexcept { std::free(p); }

    // Sizing default-initialises, which for bytes writes nothing: calloc's zeros stay.
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    // Construction with a value does write it, as when array_buffer assigns a test's bytes.
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    // Every instance compares equal, so a vector moved from one Value into the deque hands over
    // its buffer instead of copying, and a pointer taken after the move stays on the same bytes.
    friend bool operator==(const ZeroedAllocator&, const ZeroedAllocator&) { return true; }
};

using Bytes = std::vector<std::uint8_t, ZeroedAllocator<std::uint8_t>>;

// One record for every kind of value; only the fields of its kind are read, e.g. text for a string
// or a function's name, callback and data for a function, state and settled for a promise.
struct Value {
    Kind kind = Kind::null;
    bool boolean = false;
    double number = 0.0;
    std::string text;  // string; function name
    // Kept in insertion order, with no repeated key: set_property and set overwrite a matching key
    // in place.
    std::vector<std::pair<std::string, addon_value>> properties;
    // May hold null handles where set_element skipped indices; get_element answers those with a
    // new null value.
    std::vector<addon_value> elements;
    Bytes bytes;  // sized once at creation, so its memory never moves
    addon_callback callback = nullptr;
    void* data = nullptr;
    addon_value code = nullptr;     // error
    addon_value message = nullptr;  // error
    // A promise starts pending; settle changes state and settled once.
    PromiseState state = PromiseState::pending;
    addon_value settled = nullptr;
};

// fn runs first, then finalize with the same data; finalize may be null.
struct QueueItem {
    addon_queue_fn fn;
    void* data;
    addon_queue_fn finalize;
};

// Built on the stack by call() and handed to the callback as addon_callback_info, so it lives only
// while the callback runs.
struct CallbackInfo {
    std::vector<addon_value> args;
    addon_value receiver;
    void* data;
};

// Adds one so that index 0 still gives a non-null handle; e.g. the first value, at index 0, gets
// handle 1, and find subtracts the one again.
addon_value handle_of(std::size_t index) {
    return reinterpret_cast<addon_value>(static_cast<std::uintptr_t>(index) + 1);
}

// The kinds that can carry properties: the property slots and set accept any of them, so a
// function or an error can hold properties as well.
bool is_object_like(Kind k) {
    return k == Kind::object || k == Kind::array || k == Kind::arraybuffer || k == Kind::function ||
           k == Kind::error || k == Kind::promise;
}

// The first five kinds map to named constants; the other five return the plain integers 7 to 11,
// and -1 is reached only for a Kind value outside these cases.
addon_valuetype type_code(Kind k) {
    switch (k) {
        case Kind::null:
            return addon_null;
        case Kind::boolean:
            return addon_boolean;
        case Kind::number:
            return addon_number;
        case Kind::string:
            return addon_string;
        case Kind::object:
            return addon_object;
        case Kind::function:
            return 7;
        case Kind::array:
            return 8;
        case Kind::arraybuffer:
            return 9;
        case Kind::error:
            return 10;
        case Kind::promise:
            return 11;
    }
    return -1;
}

// %.17g prints enough digits to read any double back exactly, so log details and describe show the
// stored value; e.g. 0.1 prints as 0.10000000000000001.
std::string format_number(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

}  // namespace

// Returns -1 for a name not in kSlotNames; checked_slot turns that into an exception.
int slot_number(std::string_view name) {
    for (const auto& s : kSlotNames) {
        if (name == s.name) return s.number;
    }
    return -1;
}

// Everything here is guarded by mutex. Values are only ever appended, never removed, so a handle
// stays valid for the host's whole life and value_count only grows.
struct TestHost::State {
    mutable std::mutex mutex;
    std::deque<Value> values;  // a deque: references stay valid while it grows
    std::vector<HostCall> log;
    // Counts every entry into a slot, failed ones included; the nth call into a slot sees n here.
    std::array<unsigned, kSlotCount> counts{};
    // Absolute call numbers at which a slot fails; each fires once and is then erased.
    std::array<std::vector<unsigned>, kSlotCount> fail_at;
    // Makes every later call into the slot fail until clear_failures.
    std::array<bool, kSlotCount> fail_every{};
    // Runs on each call into the slot, with the call's number, before any injected failure is
    // returned.
    std::array<std::function<void(unsigned)>, kSlotCount> hooks;
    // Ids of scopes opened and not yet closed; next_scope starts at 0 and is incremented first, so
    // the first id is 1 and no scope handle is null.
    std::set<std::uint64_t> open_scopes;
    std::uint64_t next_scope = 0;
    // Total scopes ever opened, which closing does not lower.
    std::size_t scopes_opened = 0;
    std::vector<std::size_t> deferreds;  // promise index per deferred; npos once settled
    std::deque<QueueItem> work;
    std::deque<QueueItem> completions;
    // Keyed by thread, so a throw on one thread never shows up as the pending error of another.
    std::map<std::thread::id, std::string> pending_errors;
    // Buffers the add-on creates are filled with this byte after allocation, so output it leaves
    // unwritten does not read as zero; nullopt keeps calloc's zeros.
    std::optional<std::uint8_t> new_buffer_fill = std::uint8_t{0xA5};

    // Callers hold mutex. A null handle or one past the end gives null, e.g. handle 3 when two
    // values exist.
    Value* find(addon_value h) {
        const auto i = reinterpret_cast<std::uintptr_t>(h);
        if (i == 0 || i > values.size()) return nullptr;
        return &values[i - 1];
    }
    // The const overload reuses the non-const one; it never writes.
    const Value* find(addon_value h) const { return const_cast<State*>(this)->find(h); }
    // The test-facing readers use this and throw, while the slot functions use find and return
    // kInvalidArgument instead.
    const Value& at(addon_value h) const {
        const Value* v = find(h);
        if (v == nullptr) throw std::invalid_argument("not a value of this host");
        return *v;
    }
    // Caller holds mutex; the new value is last, so its handle is size - 1 + 1.
    addon_value add(Value v) {
        values.push_back(std::move(v));
        return handle_of(values.size() - 1);
    }
    addon_value add_kind(Kind k) {
        Value v;
        v.kind = k;
        return add(std::move(v));
    }
    // A null handle, an unknown one or a non-string all give an empty string, which is what
    // error_code shows for an error created with no code.
    std::string text_of(addon_value h) const {
        const Value* v = find(h);
        return v != nullptr && v->kind == Kind::string ? v->text : std::string();
    }

    // Logs a call and decides its fate: a status to return at once, or nullopt to go on.
    // The hook runs outside the lock so that it may call back into the host.
    std::optional<addon_status> enter(int slot, std::string detail) {
        // Hook, call number and verdict are taken under the lock, then acted on after it is
        // released.
        std::function<void(unsigned)> hook;
        unsigned number = 0;
        bool fail = false;
        {
            std::lock_guard lock(mutex);
            // Logged before the verdict, so calls that are made to fail still appear in the log
            // and in count().
            log.push_back({slot_label(slot), slot, std::move(detail), std::this_thread::get_id()});
            // Call numbers start at 1 for each slot.
            number = ++counts[slot];
            auto& at = fail_at[slot];
            // Only the first matching entry is erased, so the same number scheduled twice fires on
            // a single call and leaves one entry behind that no later call can reach.
            const auto it = std::find(at.begin(), at.end(), number);
            if (it != at.end()) {
                at.erase(it);
                fail = true;
            }
            fail = fail || fail_every[slot];
            // Copied, not referenced, so on_call may replace it while it runs.
            hook = hooks[slot];
        }
        // The hook sees every call, failing or not, and may call other slots because the lock is
        // already released.
        if (hook) hook(number);
        if (fail) return kInjectedFailure;
        return std::nullopt;
    }
};

namespace {

using State = TestHost::State;

// The env handed to the add-on is the State pointer itself; a null env makes every slot return
// before logging.
State* state_of(addon_env env) { return reinterpret_cast<State*>(env); }

// ---- The 29 named slots ----
// Each logs itself first (detail in the comment), then checks its arguments.

// detail: the value
addon_status s_create_int32(addon_env env, std::int32_t value, addon_value* out) {
    State* s = state_of(env);
    if (s == nullptr) return kInvalidArgument;
    // Every slot logs and counts a call before checking arguments, so calls with bad arguments
    // still show up in the log.
    if (auto st = s->enter(0, std::to_string(value))) return *st;
    if (out == nullptr) return kInvalidArgument;
    // Locked only after enter, which takes the same mutex, and a std::mutex cannot be locked twice
    // by one thread.
    std::lock_guard lock(s->mutex);
    Value v;
    v.kind = Kind::number;
    // Stored as a double like every number, so get_value_double reads it back.
    v.number = value;
    *out = s->add(std::move(v));
    return addon_ok;
}

// detail: empty
addon_status s_get_cb_info(addon_env env, addon_callback_info cbinfo, std::size_t* argc,
                           addon_value* argv, addon_value* this_arg, void** data) {
    State* s = state_of(env);
    if (s == nullptr) return kInvalidArgument;
    if (auto st = s->enter(1, "")) return *st;
    if (cbinfo == nullptr) return kInvalidArgument;
    // No lock: the info lives on call()'s stack, not in State.
    const auto* info = reinterpret_cast<const CallbackInfo*>(cbinfo);
    if (argc != nullptr) {
        // On entry *argc is how many argv entries the caller has room for; those past the real
        // arguments get null, e.g. room for 3 and two arguments leaves argv[2] null.
        const std::size_t capacity = *argc;
        if (argv != nullptr) {
            for (std::size_t i = 0; i < capacity; ++i) {
                argv[i] = i < info->args.size() ? info->args[i] : nullptr;
            }
        }
        *argc = info->args.size();
    }
    if (this_arg != nullptr) *this_arg = info->receiver;
    if (data != nullptr) *data = info->data;
    return addon_ok;
}

// detail: the message. A second throw on the same thread before the call returns fails
// and keeps the first message, as a script engine with a pending exception does.
addon_status s_throw_error(addon_env env, const char* code, const char* msg) {
    State* s = state_of(env);
    if (s == nullptr) return kInvalidArgument;
    if (auto st = s->enter(2, msg != nullptr ? msg : "")) return *st;
    (void)code;
    if (msg == nullptr) return kInvalidArgument;
    std::lock_guard lock(s->mutex);
    // emplace leaves an existing entry untouched and reports inserted as false.
    const auto [it, inserted] = s->pending_errors.emplace(std::this_thread::get_id(), msg);
    return inserted ? addon_ok : kInvalidArgument;
}

// detail: the name
addon_status s_create_function(addon_env env, const char* name, std::size_t length,
                               addon_callback cb, void* data, addon_value* out) {
    State* s = state_of(env);
    if (s == nullptr) return kInvalidArgument;
    // A null name is accepted only with length 0, and gives an empty name.
    const bool name_ok = name != nullptr || length == 0;
    if (auto st = s->enter(4, name_ok ? std::string(name ? name : "", length) : "")) return *st;
    if (!name_ok || cb == nullptr || out == nullptr) return kInvalidArgument;
    std::lock_guard lock(s->mutex);
    Value v;
    v.kind = Kind::function;
    v.text.assign(name ? name : "", length);
    v.callback = cb;
    v.data = data;
    *out = s->add(std::move(v));
    return addon_ok;
}

// Shared body of the slots whose value needs nothing beyond a kind and, at most, a boolean or a
// number.
addon_status make_simple(addon_env env, int slot, Kind kind, std::string detail, addon_value* out,
                         bool boolean = false, double number = 0.0) {
    State* s = state_of(env);
    if (s == nullptr) return kInvalidArgument;
    if (auto st = s->enter(slot, std::move(detail))) return *st;
    if (out == nullptr) return kInvalidArgument;
    std::lock_guard lock(s->mutex);
    Value v;
    v.kind = kind;
    v.boolean = boolean;
    v.number = number;
    *out = s->add(std::move(v));
    return addon_ok;
}

addon_status s_get_null(addon_env env, addon_value* out) {
    return make_simple(env, 7, Kind::null, "", out);
}
// detail: "true" or "false"
addon_status s_get_boolean(addon_env env, bool value, addon_value* out) {
    return make_simple(env, 10, Kind::boolean, value ? "true" : "false", out, value);
}
addon_status s_create_object(addon_env env, addon_value* out) {
    return make_simple(env, 11, Kind::object, "", out);
}
addon_status s_create_array(addon_env env, addon_value* out) {
    return make_simple(env, 12, Kind::array, "", out);
}
// detail: the value, %.17g
addon_status s_create_double(addon_env env, double value, addon_value* out) {
    return make_simple(env, 14, Kind::number, format_number(value), out, false, value);
}

// detail: the bytes of the text
addon_status s_create_string_utf8(addon_env env, const char* text, std::size_t length,
                                  addon_value* out) {
    State* s = state_of(env);
    if (s == nullptr) return kInvalidArgument;
    // A null pointer is allowed only for empty text, and lengths past INT32_MAX are rejected, e.g.
    // a length of SIZE_MAX.
    const bool ok = (text != nullptr || length == 0) &&
                    length <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
    if (auto st = s->enter(18, ok ? std::string(text ? text : "", length) : "")) return *st;
    if (!ok || out == nullptr) return kInvalidArgument;
    std::lock_guard lock(s->mutex);
    Value v;
    v.kind = Kind::string;
    v.text.assign(text ? text : "", length);
    *out = s->add(std::move(v));
    return addon_ok;
}

// detail: the message text
addon_status s_create_error(addon_env env, addon_value code, addon_value msg, addon_value* out) {
    State* s = state_of(env);
    if (s == nullptr) return kInvalidArgument;
    std::string detail;
    {
        std::lock_guard lock(s->mutex);
        detail = s->text_of(msg);
    }
    if (auto st = s->enter(21, std::move(detail))) return *st;
    if (out == nullptr) return kInvalidArgument;
    std::lock_guard lock(s->mutex);
    const Value* c = s->find(code);
    const Value* m = s->find(msg);
    // The message must be a string value; a code is optional, but when one is given it must be a
    // string too.
    if (m == nullptr || m->kind != Kind::string) return kInvalidArgument;
    if (code != nullptr && (c == nullptr || c->kind != Kind::string)) return kInvalidArgument;
    Value v;
    v.kind = Kind::error;
    // Holds handles, not text: error_message and error_code read the strings when asked.
    v.code = code;
    v.message = msg;
    *out = s->add(std::move(v));
    return addon_ok;
}

addon_status s_type_of(addon_env env, addon_value value, addon_valuetype* out) {
    State* s = state_of(env);
    if (s == nullptr) return kInvalidArgument;
    if (auto st = s->enter(24, "")) return *st;
    std::lock_guard lock(s->mutex);
    const Value* v = s->find(value);
    // The value is checked before out, and both come after the call is logged.
    if (v == nullptr || out == nullptr) return kInvalidArgument;
    *out = type_code(v->kind);
    return addon_ok;
}

addon_status s_get_value_double(addon_env env, addon_value value, double* out) {
    State* s = state_of(env);
    if (s == nullptr) return kInvalidArgument;
    if (auto st = s->enter(25, "")) return *st;
    std::lock_guard lock(s->mutex);
    const Value* v = s->find(value);
    if (v == nullptr || v->kind != Kind::number || out == nullptr) return kInvalidArgument;
    *out = v->number;
    return addon_ok;
}

addon_status s_get_value_bool(addon_env env, addon_value value, bool* out) {
    State* s = state_of(env);
    if (s == nullptr) return kInvalidArgument;
    if (auto st = s->enter(28, "")) return *st;
    std::lock_guard lock(s->mutex);
    const Value* v = s->find(value);
    if (v == nullptr || v->kind != Kind::boolean || out == nullptr) return kInvalidArgument;
    *out = v->boolean;
    return addon_ok;
}

// With a null buffer: the length in bytes. With a buffer of size n > 0: copies up to n - 1
// bytes, ends them with a zero byte and reports how many text bytes it copied.
addon_status s_get_value_string_utf8(addon_env env, addon_value value, char* buf,
                                     std::size_t bufsize, std::size_t* result) {
    State* s = state_of(env);
    if (s == nullptr) return kInvalidArgument;
    if (auto st = s->enter(30, "")) return *st;
    std::lock_guard lock(s->mutex);
    const Value* v = s->find(value);
    if (v == nullptr || v->kind != Kind::string) return kInvalidArgument;
    if (buf == nullptr) {
        if (result == nullptr) return kInvalidArgument;
        *result = v->text.size();
        return addon_ok;
    }
    // E.g. text "abc" with bufsize 3 copies "ab", writes a zero at buf[2] and reports 2; with
    // bufsize 0 nothing is written and 0 is reported.
    std::size_t copied = 0;
    if (bufsize > 0) {
        copied = std::min(v->text.size(), bufsize - 1);
        std::memcpy(buf, v->text.data(), copied);
        buf[copied] = '\0';
    }
    if (result != nullptr) *result = copied;
    return addon_ok;
}

addon_status s_get_property_names(addon_env env, addon_value object, addon_value* out) {
    State* s = state_of(env);
    if (s == nullptr) return kInvalidArgument;
    if (auto st = s->enter(37, "")) return *st;
    std::lock_guard lock(s->mutex);
    const Value* o = s->find(object);
    if (o == nullptr || !is_object_like(o->kind) || out == nullptr) return kInvalidArgument;
    // Every call adds a fresh string value per key, and one array, in insertion order.
    std::vector<std::string> names;
    for (const auto& p : o->properties) names.push_back(p.first);
    Value array;
    array.kind = Kind::array;
    for (auto& n : names) {
        Value key;
        key.kind = Kind::string;
        key.text = std::move(n);
        array.elements.push_back(s->add(std::move(key)));
    }
    *out = s->add(std::move(array));
    return addon_ok;
}

// detail: the key
addon_status s_set_property(addon_env env, addon_value object, addon_value key, addon_value value) {
    State* s = state_of(env);
    if (s == nullptr) return kInvalidArgument;
    std::string detail;
    {
        std::lock_guard lock(s->mutex);
        detail = s->text_of(key);
    }
    if (auto st = s->enter(38, std::move(detail))) return *st;
    std::lock_guard lock(s->mutex);
    Value* o = s->find(object);
    const Value* k = s->find(key);
    if (o == nullptr || !is_object_like(o->kind) || k == nullptr || k->kind != Kind::string) {
        return kInvalidArgument;
    }
    // A null value handle is stored as such, so a test sees the property that the add-on
    // set after a failed creation.
    if (value != nullptr && s->find(value) == nullptr) return kInvalidArgument;
    // An existing key keeps its place and gets the new handle; a new key goes to the end.
    for (auto& p : o->properties) {
        if (p.first == k->text) {
            p.second = value;
            return addon_ok;
        }
    }
    o->properties.emplace_back(k->text, value);
    return addon_ok;
}

// detail: the key
addon_status s_get_property(addon_env env, addon_value object, addon_value key, addon_value* out) {
    State* s = state_of(env);
    if (s == nullptr) return kInvalidArgument;
    std::string detail;
    {
        std::lock_guard lock(s->mutex);
        detail = s->text_of(key);
    }
    if (auto st = s->enter(40, std::move(detail))) return *st;
    std::lock_guard lock(s->mutex);
    const Value* o = s->find(object);
    const Value* k = s->find(key);
    if (o == nullptr || !is_object_like(o->kind) || k == nullptr || k->kind != Kind::string ||
        out == nullptr) {
        return kInvalidArgument;
    }
    for (const auto& p : o->properties) {
        if (p.first == k->text) {
            *out = p.second;
            return addon_ok;
        }
    }
    *out = s->add_kind(Kind::null);
    return addon_ok;
}

// detail: the index
addon_status s_set_element(addon_env env, addon_value array, std::uint32_t index,
                           addon_value value) {
    State* s = state_of(env);
    if (s == nullptr) return kInvalidArgument;
    if (auto st = s->enter(45, std::to_string(index))) return *st;
    std::lock_guard lock(s->mutex);
    Value* a = s->find(array);
    if (a == nullptr || a->kind != Kind::array) return kInvalidArgument;
    if (value != nullptr && s->find(value) == nullptr) return kInvalidArgument;
    // Writing past the end grows the array with null holes, e.g. index 3 on an empty array gives
    // length 4 with elements 0 to 2 null.
    if (index >= a->elements.size()) a->elements.resize(std::size_t{index} + 1, nullptr);
    a->elements[index] = value;
    return addon_ok;
}

// detail: the index
addon_status s_get_element(addon_env env, addon_value array, std::uint32_t index,
                           addon_value* out) {
    State* s = state_of(env);
    if (s == nullptr) return kInvalidArgument;
    if (auto st = s->enter(47, std::to_string(index))) return *st;
    std::lock_guard lock(s->mutex);
    const Value* a = s->find(array);
    if (a == nullptr || a->kind != Kind::array || out == nullptr) return kInvalidArgument;
    // Holes and indices past the end read as a new null value, never as a null handle.
    if (index < a->elements.size() && a->elements[index] != nullptr) {
        *out = a->elements[index];
    } else {
        *out = s->add_kind(Kind::null);
    }
    return addon_ok;
}

addon_status s_is_array(addon_env env, addon_value value, bool* out) {
    State* s = state_of(env);
    if (s == nullptr) return kInvalidArgument;
    if (auto st = s->enter(50, "")) return *st;
    std::lock_guard lock(s->mutex);
    const Value* v = s->find(value);
    if (v == nullptr || out == nullptr) return kInvalidArgument;
    *out = v->kind == Kind::array;
    return addon_ok;
}

addon_status s_get_array_length(addon_env env, addon_value array, std::uint32_t* out) {
    State* s = state_of(env);
    if (s == nullptr) return kInvalidArgument;
    if (auto st = s->enter(51, "")) return *st;
    std::lock_guard lock(s->mutex);
    const Value* a = s->find(array);
    if (a == nullptr || a->kind != Kind::array || out == nullptr) return kInvalidArgument;
    *out = static_cast<std::uint32_t>(a->elements.size());
    return addon_ok;
}

addon_status s_open_handle_scope(addon_env env, addon_handle_scope* out) {
    State* s = state_of(env);
    if (s == nullptr) return kInvalidArgument;
    if (auto st = s->enter(67, "")) return *st;
    if (out == nullptr) return kInvalidArgument;
    std::lock_guard lock(s->mutex);
    // Ids count up from 1 and are never reused, so a scope closed twice fails the second time.
    const std::uint64_t id = ++s->next_scope;
    s->open_scopes.insert(id);
    ++s->scopes_opened;
    *out = reinterpret_cast<addon_handle_scope>(static_cast<std::uintptr_t>(id));
    return addon_ok;
}

addon_status s_close_handle_scope(addon_env env, addon_handle_scope scope) {
    State* s = state_of(env);
    if (s == nullptr) return kInvalidArgument;
    if (auto st = s->enter(68, "")) return *st;
    std::lock_guard lock(s->mutex);
    const auto id = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(scope));
    // Any open id may be closed, in any order; an unknown or closed id gives kInvalidArgument.
    return s->open_scopes.erase(id) == 1 ? addon_ok : kInvalidArgument;
}

// detail: the byte length
addon_status s_create_arraybuffer(addon_env env, std::size_t byte_length, void** data,
                                  addon_value* out) {
    State* s = state_of(env);
    if (s == nullptr) return kInvalidArgument;
    if (auto st = s->enter(79, std::to_string(byte_length))) return *st;
    // Sizes over kMaxBufferBytes are refused before any allocation, and an allocation that fails
    // is refused the same way.
    if (out == nullptr || byte_length > kMaxBufferBytes) return kInvalidArgument;
    Value v;
    v.kind = Kind::arraybuffer;
    // Allocated without the lock, so a large calloc does not hold up other threads' calls.
    try {
        v.bytes.resize(byte_length);  // zeros, from calloc
    } catch (const std::bad_alloc&) {
        return kInvalidArgument;
    }
    // The fill byte is read under the lock, and the memset, which may cover gigabytes, runs
    // outside it.
    std::optional<std::uint8_t> fill;
    {
        std::lock_guard lock(s->mutex);
        fill = s->new_buffer_fill;
    }
    if (fill) std::memset(v.bytes.data(), *fill, v.bytes.size());
    std::lock_guard lock(s->mutex);
    const addon_value h = s->add(std::move(v));
    // Taken from the stored value, after the move; the bytes are never resized and deque elements
    // do not move, so this pointer holds for the host's life.
    if (data != nullptr) *data = s->find(h)->bytes.data();
    *out = h;
    return addon_ok;
}

addon_status s_get_arraybuffer_info(addon_env env, addon_value buffer, void** data,
                                    std::size_t* byte_length) {
    State* s = state_of(env);
    if (s == nullptr) return kInvalidArgument;
    if (auto st = s->enter(81, "")) return *st;
    std::lock_guard lock(s->mutex);
    Value* b = s->find(buffer);
    if (b == nullptr || b->kind != Kind::arraybuffer) return kInvalidArgument;
    if (data != nullptr) *data = b->bytes.data();
    if (byte_length != nullptr) *byte_length = b->bytes.size();
    return addon_ok;
}

addon_status s_create_promise(addon_env env, addon_deferred* deferred, addon_value* promise) {
    State* s = state_of(env);
    if (s == nullptr) return kInvalidArgument;
    if (auto st = s->enter(87, "")) return *st;
    if (deferred == nullptr || promise == nullptr) return kInvalidArgument;
    std::lock_guard lock(s->mutex);
    const addon_value p = s->add_kind(Kind::promise);
    // Stores the promise's index, its handle minus one, for settle to find.
    s->deferreds.push_back(reinterpret_cast<std::uintptr_t>(p) - 1);
    *deferred = reinterpret_cast<addon_deferred>(static_cast<std::uintptr_t>(s->deferreds.size()));
    *promise = p;
    return addon_ok;
}

addon_status queue_item(addon_env env, int slot, addon_queue_fn fn, void* data,
                        addon_queue_fn finalize) {
    State* s = state_of(env);
    if (s == nullptr) return kInvalidArgument;
    if (auto st = s->enter(slot, "")) return *st;
    if (fn == nullptr) return kInvalidArgument;
    std::lock_guard lock(s->mutex);
    (slot == 91 ? s->completions : s->work).push_back({fn, data, finalize});
    return addon_ok;
}
addon_status s_queue_completion(addon_env env, addon_queue_fn fn, void* data,
                                addon_queue_fn finalize) {
    return queue_item(env, 91, fn, data, finalize);
}
addon_status s_queue_work(addon_env env, addon_queue_fn fn, void* data, addon_queue_fn finalize) {
    return queue_item(env, 92, fn, data, finalize);
}

// The 68 unnamed slots log the stray call and fail. They are stored in slots typed as
// argument-less functions; the add-on never calls them, and a caller that does passes
// the env first, which is all these read.
template <int N>
addon_status s_unused(addon_env env) {
    State* s = state_of(env);
    // A null env gives kUnusedSlot here, not kInvalidArgument as the named slots do.
    if (s == nullptr) return kUnusedSlot;
    if (auto st = s->enter(N, "")) return *st;
    return kUnusedSlot;
}

template <int... N>
void fill_unused(addon_host_api& api, std::integer_sequence<int, N...>) {
    using Unused = addon_status (*)(addon_env);
    // One stub per slot number, so a stray call logs under the slot it came through.
    const Unused fns[] = {&s_unused<N>...};
    static_assert(sizeof(Unused) == sizeof(void*));
    // Writes the table as kSlotCount consecutive pointers, giving slot i the stub s_unused<i>.
    auto* bytes = reinterpret_cast<unsigned char*>(&api);
    for (int i = 0; i < kSlotCount; ++i) {
        std::memcpy(bytes + i * sizeof(void*), &fns[i], sizeof(void*));
    }
}

// Takes one item at a time under the lock and runs it unlocked, so fn or finalize may queue more
// items, which the same drain then runs; returns how many ran.
std::size_t drain(State& s, std::deque<QueueItem> State::*queue) {
    std::size_t ran = 0;
    for (;;) {
        QueueItem item;
        {
            std::lock_guard lock(s.mutex);
            auto& q = s.*queue;
            if (q.empty()) return ran;
            item = q.front();
            q.pop_front();
        }
        item.fn(item.data);
        if (item.finalize != nullptr) item.finalize(item.data);
        ++ran;
    }
}

}  // namespace

// fill_unused has to come first: it overwrites every slot, and the 29 named ones are then set over
// it.
TestHost::TestHost() : state_(std::make_unique<State>()) {
    fill_unused(api_, std::make_integer_sequence<int, kSlotCount>{});
    api_.create_int32 = s_create_int32;
    api_.get_cb_info = s_get_cb_info;
    api_.throw_error = s_throw_error;
    api_.create_function = s_create_function;
    api_.get_null = s_get_null;
    api_.get_boolean = s_get_boolean;
    api_.create_object = s_create_object;
    api_.create_array = s_create_array;
    api_.create_double = s_create_double;
    api_.create_string_utf8 = s_create_string_utf8;
    api_.create_error = s_create_error;
    api_.type_of = s_type_of;
    api_.get_value_double = s_get_value_double;
    api_.get_value_bool = s_get_value_bool;
    api_.get_value_string_utf8 = s_get_value_string_utf8;
    api_.get_property_names = s_get_property_names;
    api_.set_property = s_set_property;
    api_.get_property = s_get_property;
    api_.set_element = s_set_element;
    api_.get_element = s_get_element;
    api_.is_array = s_is_array;
    api_.get_array_length = s_get_array_length;
    api_.open_handle_scope = s_open_handle_scope;
    api_.close_handle_scope = s_close_handle_scope;
    api_.create_arraybuffer = s_create_arraybuffer;
    api_.get_arraybuffer_info = s_get_arraybuffer_info;
    api_.create_promise = s_create_promise;
    api_.queue_completion = s_queue_completion;
    api_.queue_work = s_queue_work;
}

// Only finalize runs for items still queued; fn never does.
TestHost::~TestHost() {
    // Items never run still give their data back, as a host that shuts down does.
    for (auto* q : {&state_->work, &state_->completions}) {
        for (const auto& item : *q) {
            if (item.finalize != nullptr) item.finalize(item.data);
        }
    }
}

// The State pointer is the env, which state_of casts back.
addon_env TestHost::env() { return reinterpret_cast<addon_env>(state_.get()); }
const addon_host_api& TestHost::api() const { return api_; }

// ---- Building values ----

addon_value TestHost::null() {
    std::lock_guard lock(state_->mutex);
    return state_->add_kind(Kind::null);
}

addon_value TestHost::boolean(bool value) {
    std::lock_guard lock(state_->mutex);
    Value v;
    v.kind = Kind::boolean;
    v.boolean = value;
    return state_->add(std::move(v));
}

addon_value TestHost::number(double value) {
    std::lock_guard lock(state_->mutex);
    Value v;
    v.kind = Kind::number;
    v.number = value;
    return state_->add(std::move(v));
}

addon_value TestHost::string(std::string_view text) {
    std::lock_guard lock(state_->mutex);
    Value v;
    v.kind = Kind::string;
    v.text = text;
    return state_->add(std::move(v));
}

addon_value TestHost::object(
    std::initializer_list<std::pair<std::string, addon_value>> properties) {
    // The object is created under the lock, which is dropped before set locks again; a key given
    // twice keeps its first place with the later value.
    addon_value o;
    {
        std::lock_guard lock(state_->mutex);
        o = state_->add_kind(Kind::object);
    }
    for (const auto& p : properties) set(o, p.first, p.second);
    return o;
}

addon_value TestHost::array(const std::vector<addon_value>& elements) {
    std::lock_guard lock(state_->mutex);
    Value v;
    v.kind = Kind::array;
    v.elements = elements;
    return state_->add(std::move(v));
}

// These bytes are copied in as given; new_buffer_fill applies only to buffers the add-on creates.
addon_value TestHost::array_buffer(const std::vector<std::uint8_t>& bytes) {
    std::lock_guard lock(state_->mutex);
    Value v;
    v.kind = Kind::arraybuffer;
    v.bytes.assign(bytes.begin(), bytes.end());
    return state_->add(std::move(v));
}

// All zeros, whatever new_buffer_fill is.
addon_value TestHost::array_buffer(std::size_t byte_length) {
    return array_buffer(std::vector<std::uint8_t>(byte_length, 0));
}

void TestHost::set_new_buffer_fill(std::optional<std::uint8_t> byte) {
    std::lock_guard lock(state_->mutex);
    state_->new_buffer_fill = byte;
}

addon_value TestHost::function(std::string_view name, addon_callback callback, void* data) {
    std::lock_guard lock(state_->mutex);
    Value v;
    v.kind = Kind::function;
    v.text = name;
    v.callback = callback;
    v.data = data;
    return state_->add(std::move(v));
}

// Unlike s_set_property this throws on a bad object and logs nothing; the value handle is stored
// without checking.
void TestHost::set(addon_value object, std::string_view key, addon_value value) {
    std::lock_guard lock(state_->mutex);
    Value* o = state_->find(object);
    if (o == nullptr || !is_object_like(o->kind)) throw std::invalid_argument("not an object");
    for (auto& p : o->properties) {
        if (p.first == key) {
            p.second = value;
            return;
        }
    }
    o->properties.emplace_back(std::string(key), value);
}

// ---- Reading values ----

Kind TestHost::kind(addon_value value) const {
    std::lock_guard lock(state_->mutex);
    return state_->at(value).kind;
}

bool TestHost::is_null(addon_value value) const {
    // A null handle counts as null; a non-null handle the host does not know throws through
    // kind().
    if (value == nullptr) return true;
    return kind(value) == Kind::null;
}

bool TestHost::bool_of(addon_value value) const {
    std::lock_guard lock(state_->mutex);
    const Value& v = state_->at(value);
    if (v.kind != Kind::boolean) throw std::invalid_argument("not a boolean");
    return v.boolean;
}

double TestHost::number_of(addon_value value) const {
    std::lock_guard lock(state_->mutex);
    const Value& v = state_->at(value);
    if (v.kind != Kind::number) throw std::invalid_argument("not a number");
    return v.number;
}

std::string TestHost::string_of(addon_value value) const {
    std::lock_guard lock(state_->mutex);
    const Value& v = state_->at(value);
    // A function value also answers with its name.
    if (v.kind != Kind::string && v.kind != Kind::function) {
        throw std::invalid_argument("not a string");
    }
    return v.text;
}

std::vector<std::uint8_t> TestHost::bytes_of(addon_value array_buffer) const {
    std::lock_guard lock(state_->mutex);
    const Value& v = state_->at(array_buffer);
    if (v.kind != Kind::arraybuffer) throw std::invalid_argument("not an array buffer");
    // A copy; data_of gives the live bytes instead.
    return {v.bytes.begin(), v.bytes.end()};
}

std::uint8_t* TestHost::data_of(addon_value array_buffer) {
    std::lock_guard lock(state_->mutex);
    Value* v = state_->find(array_buffer);
    if (v == nullptr || v->kind != Kind::arraybuffer) {
        throw std::invalid_argument("not an array buffer");
    }
    // Stays valid for the host's life, since buffers are never resized or removed.
    return v->bytes.data();
}

std::vector<std::pair<std::string, addon_value>> TestHost::properties(addon_value object) const {
    std::lock_guard lock(state_->mutex);
    const Value& v = state_->at(object);
    if (!is_object_like(v.kind)) throw std::invalid_argument("not an object");
    return v.properties;
}

std::vector<std::string> TestHost::keys(addon_value object) const {
    std::vector<std::string> out;
    for (const auto& p : properties(object)) out.push_back(p.first);
    return out;
}

std::optional<addon_value> TestHost::property(addon_value object, std::string_view key) const {
    for (const auto& p : properties(object)) {
        // A present key may still map to a null handle, which this returns as a value, unlike a
        // missing key's nullopt.
        if (p.first == key) return p.second;
    }
    return std::nullopt;
}

std::vector<addon_value> TestHost::elements(addon_value array) const {
    std::lock_guard lock(state_->mutex);
    const Value& v = state_->at(array);
    if (v.kind != Kind::array) throw std::invalid_argument("not an array");
    return v.elements;
}

std::string TestHost::error_message(addon_value error) const {
    std::lock_guard lock(state_->mutex);
    const Value& v = state_->at(error);
    if (v.kind != Kind::error) throw std::invalid_argument("not an error");
    // Empty when the message is not a string; error_code likewise gives empty for an error created
    // with no code.
    return state_->text_of(v.message);
}

std::string TestHost::error_code(addon_value error) const {
    std::lock_guard lock(state_->mutex);
    const Value& v = state_->at(error);
    if (v.kind != Kind::error) throw std::invalid_argument("not an error");
    return state_->text_of(v.code);
}

PromiseState TestHost::promise_state(addon_value promise) const {
    std::lock_guard lock(state_->mutex);
    const Value& v = state_->at(promise);
    if (v.kind != Kind::promise) throw std::invalid_argument("not a promise");
    return v.state;
}

addon_value TestHost::promise_result(addon_value promise) const {
    std::lock_guard lock(state_->mutex);
    const Value& v = state_->at(promise);
    if (v.kind != Kind::promise) throw std::invalid_argument("not a promise");
    // Null while the promise is pending.
    return v.settled;
}

std::string TestHost::describe(addon_value value) const {
    if (value == nullptr) return "<no value>";
    std::lock_guard lock(state_->mutex);
    // Runs with the lock held, so it uses find directly, never the locking readers.
    std::function<std::string(addon_value, int)> show = [&](addon_value h,
                                                            int depth) -> std::string {
        if (h == nullptr) return "<no value>";
        const Value* v = state_->find(h);
        if (v == nullptr) return "<bad handle>";
        // Depth 0 is the value itself, so an object that contains itself prints nine nested levels
        // and then "..." instead of recursing forever.
        if (depth > 8) return "...";
        switch (v->kind) {
            case Kind::null:
                return "null";
            case Kind::boolean:
                return v->boolean ? "true" : "false";
            case Kind::number:
                return format_number(v->number);
            case Kind::string:
                return "\"" + v->text + "\"";
            case Kind::array: {
                std::string out = "[";
                for (std::size_t i = 0; i < v->elements.size(); ++i) {
                    out += (i ? ", " : "") + show(v->elements[i], depth + 1);
                }
                return out + "]";
            }
            case Kind::arraybuffer:
                return "ArrayBuffer(" + std::to_string(v->bytes.size()) + ")";
            case Kind::function:
                return "function " + v->text;
            case Kind::error:
                return "Error(" + state_->text_of(v->code) + ", " + state_->text_of(v->message) +
                       ")";
            case Kind::promise:
                return v->state == PromiseState::pending    ? "Promise(pending)"
                       : v->state == PromiseState::resolved ? "Promise(resolved)"
                                                            : "Promise(rejected)";
            // Object falls through to the shared property printer below, in insertion order.
            case Kind::object:
                break;
        }
        std::string out = "{";
        for (std::size_t i = 0; i < v->properties.size(); ++i) {
            out += (i ? ", " : "") + v->properties[i].first + ": " +
                   show(v->properties[i].second, depth + 1);
        }
        return out + "}";
    };
    return show(value, 0);
}

std::size_t TestHost::value_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->values.size();
}

// ---- Calling ----

CallResult TestHost::call(addon_value function, const std::vector<addon_value>& args,
                          addon_value receiver) {
    addon_callback callback;
    CallbackInfo info;
    {
        std::lock_guard lock(state_->mutex);
        const Value& f = state_->at(function);
        if (f.kind != Kind::function) throw std::invalid_argument("not a function");
        callback = f.callback;
        info = {args, receiver, f.data};
        // A throw left by an earlier call on this thread is dropped, so only throws made during
        // this call reach result.thrown.
        state_->pending_errors.erase(std::this_thread::get_id());
    }
    CallResult result;
    // The lock is released first, as the callback calls the slots, which lock themselves.
    result.value = callback(env(), reinterpret_cast<addon_callback_info>(&info));
    std::lock_guard lock(state_->mutex);
    // A throw made on this thread during the call moves into the result and is cleared.
    const auto it = state_->pending_errors.find(std::this_thread::get_id());
    if (it != state_->pending_errors.end()) {
        result.thrown = std::move(it->second);
        state_->pending_errors.erase(it);
    }
    return result;
}

// Collects a throw made outside call() on this thread, e.g. from a completion run by
// run_completions; nullopt when there is none.
std::optional<std::string> TestHost::take_thrown() {
    std::lock_guard lock(state_->mutex);
    const auto it = state_->pending_errors.find(std::this_thread::get_id());
    if (it == state_->pending_errors.end()) return std::nullopt;
    std::string message = std::move(it->second);
    state_->pending_errors.erase(it);
    return message;
}

// ---- Promises ----

namespace {
// Returns false for a null or unknown deferred and for one already settled; a second settle keeps
// the first state and value.
bool settle(State& s, addon_deferred deferred, addon_value value, PromiseState state) {
    std::lock_guard lock(s.mutex);
    const auto d = reinterpret_cast<std::uintptr_t>(deferred);
    if (d == 0 || d > s.deferreds.size()) return false;
    std::size_t& index = s.deferreds[d - 1];
    if (index == static_cast<std::size_t>(-1)) return false;
    Value& p = s.values[index];
    p.state = state;
    p.settled = value;
    // Marking the entry settled is what makes a later resolve or reject return false.
    index = static_cast<std::size_t>(-1);
    return true;
}
}  // namespace

bool TestHost::resolve(addon_deferred deferred, addon_value value) {
    return settle(*state_, deferred, value, PromiseState::resolved);
}

bool TestHost::reject(addon_deferred deferred, addon_value value) {
    return settle(*state_, deferred, value, PromiseState::rejected);
}

// ---- Scopes and queues ----

std::size_t TestHost::open_scope_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->open_scopes.size();
}

std::size_t TestHost::scopes_opened() const {
    std::lock_guard lock(state_->mutex);
    return state_->scopes_opened;
}

std::size_t TestHost::pending_work() const {
    std::lock_guard lock(state_->mutex);
    return state_->work.size();
}

std::size_t TestHost::pending_completions() const {
    std::lock_guard lock(state_->mutex);
    return state_->completions.size();
}

std::size_t TestHost::run_work() { return drain(*state_, &State::work); }
std::size_t TestHost::run_completions() { return drain(*state_, &State::completions); }

// ---- Log ----

std::vector<HostCall> TestHost::calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->log;
}

std::vector<std::string> TestHost::call_names() const {
    std::vector<std::string> out;
    for (const auto& c : calls()) out.push_back(c.slot);
    return out;
}

std::vector<std::string> TestHost::details(std::string_view slot) const {
    std::vector<std::string> out;
    for (const auto& c : calls()) {
        if (c.slot == slot) out.push_back(c.detail);
    }
    return out;
}

std::size_t TestHost::count(std::string_view slot) const {
    std::size_t n = 0;
    for (const auto& c : calls()) n += c.slot == slot ? 1 : 0;
    return n;
}

void TestHost::clear_log() {
    std::lock_guard lock(state_->mutex);
    state_->log.clear();
}

// ---- Failure injection ----

void TestHost::fail_nth(std::string_view slot, unsigned n) {
    const int s = checked_slot(slot);
    if (n == 0) throw std::invalid_argument("calls are counted from 1");
    std::lock_guard lock(state_->mutex);
    // Counted from the calls made so far: with 5 calls already logged in the slot, n = 2 fails
    // call number 7.
    state_->fail_at[s].push_back(state_->counts[s] + n);
}

void TestHost::fail_always(std::string_view slot) {
    const int s = checked_slot(slot);
    std::lock_guard lock(state_->mutex);
    state_->fail_every[s] = true;
}

void TestHost::on_call(std::string_view slot, std::function<void(unsigned)> hook) {
    const int s = checked_slot(slot);
    std::lock_guard lock(state_->mutex);
    // Replaces any earlier hook; an empty function disables it.
    state_->hooks[s] = std::move(hook);
}

void TestHost::clear_failures() {
    std::lock_guard lock(state_->mutex);
    for (auto& f : state_->fail_at) f.clear();
    state_->fail_every.fill(false);
    // Call counts and the log are kept, so numbers given to fail_nth afterwards still count on
    // from earlier calls.
    for (auto& h : state_->hooks) h = nullptr;
}

// ---- Loading the built add-on ----

namespace {

#if defined(_WIN32)
void* open_library(const std::string& path) { return LoadLibraryA(path.c_str()); }
void* find_symbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
std::string load_error() {
    return "LoadLibrary failed with error " + std::to_string(GetLastError());
}
#else
// RTLD_NOW resolves every symbol while opening, so an unresolved one fails here rather than at a
// later call.
void* open_library(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
void* find_symbol(void* library, const char* name) { return dlsym(library, name); }
std::string load_error() {
    const char* e = dlerror();
    return e != nullptr ? e : "dlopen failed";
}
#endif

}  // namespace

LoadedAddon load_addon(const std::string& path) {
    // Each path is opened once and never closed, so every load of the same path returns the same
    // library, whose static state carries over between tests.
    static std::mutex mutex;
    static std::map<std::string, void*> libraries;
    std::lock_guard lock(mutex);
    void*& handle = libraries[path];
    if (handle == nullptr) {
        handle = open_library(path);
        if (handle == nullptr) {
            // A failed open leaves no entry, so a later call tries again.
            libraries.erase(path);
            throw std::runtime_error(load_error());
        }
    }
    LoadedAddon addon;
    // Both entry points are looked up on every load, and a library without either one is refused.
    addon.init = reinterpret_cast<decltype(addon.init)>(find_symbol(handle, "uxp_addon_init"));
    addon.terminate =
        reinterpret_cast<decltype(addon.terminate)>(find_symbol(handle, "uxp_addon_terminate"));
    if (addon.init == nullptr || addon.terminate == nullptr) {
        throw std::runtime_error("the add-on lacks uxp_addon_init or uxp_addon_terminate");
    }
    return addon;
}

}  // namespace velmora::testing
