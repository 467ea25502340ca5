#include "host/host_table.h"

#include <array>
#include <atomic>
#include <bitset>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

namespace velmora::host {
namespace {

// Handles are the Node-API ones under another name.
napi_env to_napi(addon_env env) { return reinterpret_cast<napi_env>(env); }
napi_value to_napi(addon_value value) { return reinterpret_cast<napi_value>(value); }
napi_value* to_napi(addon_value* value) { return reinterpret_cast<napi_value*>(value); }
napi_callback_info to_napi(addon_callback_info info) {
    return reinterpret_cast<napi_callback_info>(info);
}
addon_env to_addon(napi_env env) { return reinterpret_cast<addon_env>(env); }
addon_value to_addon(napi_value value) { return reinterpret_cast<addon_value>(value); }
addon_callback_info to_addon(napi_callback_info info) {
    return reinterpret_cast<addon_callback_info>(info);
}

bool exception_pending(napi_env env) {
    bool pending = false;
    return napi_is_exception_pending(env, &pending) == napi_ok && pending;
}

// A slot reports failure through its status only. Node-API calls that run script code
// (getters, setters, proxies, the object conversion of null) can fail with a script
// exception pending; left pending, it would surface when the registered function returns,
// although the add-on has handled the failure (a setting it cannot read keeps its default).
// An error the add-on raised itself before the call stays pending.
template <typename Call>
addon_status settle(napi_env env, Call call) {
    bool pending_before = exception_pending(env);
    napi_status status = call();
    if (status != napi_ok && !pending_before && exception_pending(env)) {
        napi_value ignored = nullptr;
        napi_get_and_clear_last_exception(env, &ignored);
    }
    return status;
}

// Property access on null or undefined throws in the engine; report it as a status instead.
bool has_properties(napi_env env, napi_value value) {
    napi_valuetype type = napi_undefined;
    return value && napi_typeof(env, value, &type) == napi_ok && type != napi_undefined &&
           type != napi_null;
}

// One per environment. Completions reach the main thread through a thread-safe function.
// It is unreferenced while nothing waits, so an idle host never keeps Node alive; while
// completions are pending it holds the loop open until they have run.
struct Environment {
    napi_threadsafe_function completions = nullptr;
    std::thread::id main_thread;
    std::atomic<int> pending_completions{0};
    bool referenced = false;
    napi_ref object_keys = nullptr;  // the Object.keys of the environment's start
};

Environment* environment_of(napi_env env) {
    void* data = nullptr;
    if (napi_get_instance_data(env, &data) != napi_ok) return nullptr;
    return static_cast<Environment*>(data);
}

// ---- unused slots --------------------------------------------------------------------------

std::mutex unused_mutex;
std::bitset<97> unused_seen;
std::vector<std::int32_t> unused_order;

template <int N>
addon_status unused_slot() {
    std::lock_guard lock(unused_mutex);
    if (!unused_seen.test(N)) {
        unused_seen.set(N);
        unused_order.push_back(N);
    }
    return unused_slot_status;
}

template <int... N>
std::array<addon_unused_slot, sizeof...(N)> make_unused_slots(std::integer_sequence<int, N...>) {
    // void (*)() is the one function pointer type any other converts to without a warning;
    // the add-on never calls these slots, so the signature they are called with is moot.
    return {reinterpret_cast<addon_unused_slot>(&unused_slot<N>)...};
}

// ---- functions and calls -------------------------------------------------------------------

// What a registered function keeps: the add-on's callback and its own data pointer.
struct FunctionData {
    addon_callback callback;
    void* data;
};

napi_value trampoline(napi_env env, napi_callback_info info) {
    void* raw = nullptr;
    if (napi_get_cb_info(env, info, nullptr, nullptr, nullptr, &raw) != napi_ok || !raw) {
        napi_throw_error(env, nullptr, "host function without its callback");
        return nullptr;
    }
    auto* function = static_cast<FunctionData*>(raw);
    try {
        return to_napi(function->callback(to_addon(env), to_addon(info)));
    } catch (const std::exception& e) {
        napi_throw_error(env, nullptr, e.what());
    } catch (...) {
        napi_throw_error(env, nullptr, "the add-on let an exception escape");
    }
    return nullptr;
}

void free_function_data(napi_env, void* data, void*) { delete static_cast<FunctionData*>(data); }

addon_status create_int32(addon_env env, std::int32_t value, addon_value* result) {
    return napi_create_int32(to_napi(env), value, to_napi(result));
}

addon_status get_cb_info(addon_env env, addon_callback_info info, std::size_t* argc,
                         addon_value* argv, addon_value* this_arg, void** data) {
    void* raw = nullptr;
    napi_status status =
        napi_get_cb_info(to_napi(env), to_napi(info), argc, argv ? to_napi(argv) : nullptr,
                         this_arg ? to_napi(this_arg) : nullptr, &raw);
    if (status != napi_ok) return status;
    if (data) *data = raw ? static_cast<FunctionData*>(raw)->data : nullptr;
    return napi_ok;
}

addon_status throw_error(addon_env env, const char* code, const char* message) {
    return napi_throw_error(to_napi(env), code, message ? message : "");
}

addon_status create_function(addon_env env, const char* name, std::size_t length,
                             addon_callback callback, void* data, addon_value* result) {
    if (!callback || !result) return napi_invalid_arg;
    auto* function = new (std::nothrow) FunctionData{callback, data};
    if (!function) return napi_generic_failure;
    napi_value value = nullptr;
    napi_status status =
        napi_create_function(to_napi(env), name, length, trampoline, function, &value);
    if (status == napi_ok)
        status =
            napi_add_finalizer(to_napi(env), value, function, free_function_data, nullptr, nullptr);
    if (status != napi_ok) {
        // Without a finaliser the function (if any) must never reach the callback data.
        delete function;
        return status;
    }
    *result = to_addon(value);
    return napi_ok;
}

addon_status get_null(addon_env env, addon_value* result) {
    return napi_get_null(to_napi(env), to_napi(result));
}

addon_status get_boolean(addon_env env, bool value, addon_value* result) {
    return napi_get_boolean(to_napi(env), value, to_napi(result));
}

addon_status create_object(addon_env env, addon_value* result) {
    return napi_create_object(to_napi(env), to_napi(result));
}

addon_status create_array(addon_env env, addon_value* result) {
    return napi_create_array(to_napi(env), to_napi(result));
}

addon_status create_double(addon_env env, double value, addon_value* result) {
    return napi_create_double(to_napi(env), value, to_napi(result));
}

addon_status create_string_utf8(addon_env env, const char* text, std::size_t length,
                                addon_value* result) {
    // The add-on always passes a byte count; NAPI_AUTO_LENGTH would read up to a NUL instead.
    if (length == NAPI_AUTO_LENGTH) return napi_invalid_arg;
    return napi_create_string_utf8(to_napi(env), text, length, to_napi(result));
}

addon_status create_error(addon_env env, addon_value code, addon_value message,
                          addon_value* result) {
    return napi_create_error(to_napi(env), to_napi(code), to_napi(message), to_napi(result));
}

addon_status type_of(addon_env env, addon_value value, addon_valuetype* result) {
    if (!result) return napi_invalid_arg;
    napi_valuetype type;
    napi_status status = napi_typeof(to_napi(env), to_napi(value), &type);
    if (status != napi_ok) return status;
    switch (type) {
        case napi_undefined:
        case napi_null:
            *result = addon_null;
            break;
        case napi_boolean:
            *result = addon_boolean;
            break;
        case napi_number:
            *result = addon_number;
            break;
        case napi_string:
            *result = addon_string;
            break;
        case napi_symbol:
            *result = type_code_symbol;
            break;
        case napi_function:
            *result = type_code_function;
            break;
        case napi_external:
            *result = type_code_external;
            break;
        case napi_bigint:
            *result = type_code_bigint;
            break;
        case napi_object: {
            bool array = false;
            status = napi_is_array(to_napi(env), to_napi(value), &array);
            if (status != napi_ok) return status;
            *result = array ? addon_valuetype{type_code_array} : addon_valuetype{addon_object};
            break;
        }
        default:
            return napi_generic_failure;
    }
    return napi_ok;
}

addon_status get_value_double(addon_env env, addon_value value, double* result) {
    return napi_get_value_double(to_napi(env), to_napi(value), result);
}

addon_status get_value_bool(addon_env env, addon_value value, bool* result) {
    return napi_get_value_bool(to_napi(env), to_napi(value), result);
}

addon_status get_value_string_utf8(addon_env env, addon_value value, char* buffer, std::size_t size,
                                   std::size_t* result) {
    return napi_get_value_string_utf8(to_napi(env), to_napi(value), buffer, size, result);
}

addon_status get_property_names(addon_env env, addon_value object, addon_value* result) {
    // What a script's Object.keys gives: own enumerable string keys, index keys as strings,
    // each one a key get_property accepts. Called as a script function, so that a proxy that
    // throws leaves a status and an exception this host can clear.
    napi_env node_env = to_napi(env);
    if (!has_properties(node_env, to_napi(object))) return napi_object_expected;
    Environment* state = environment_of(node_env);
    if (!state || !state->object_keys) return napi_generic_failure;
    napi_value keys = nullptr, receiver = nullptr;
    napi_status status = napi_get_reference_value(node_env, state->object_keys, &keys);
    if (status == napi_ok) status = napi_get_undefined(node_env, &receiver);
    if (status != napi_ok) return status;
    napi_value argv[1] = {to_napi(object)};
    return settle(node_env, [&] {
        return napi_call_function(node_env, receiver, keys, 1, argv, to_napi(result));
    });
}

addon_status set_property(addon_env env, addon_value object, addon_value key, addon_value value) {
    if (!has_properties(to_napi(env), to_napi(object))) return napi_object_expected;
    return settle(to_napi(env), [&] {
        return napi_set_property(to_napi(env), to_napi(object), to_napi(key), to_napi(value));
    });
}

addon_status get_property(addon_env env, addon_value object, addon_value key, addon_value* result) {
    if (!has_properties(to_napi(env), to_napi(object))) return napi_object_expected;
    return settle(to_napi(env), [&] {
        return napi_get_property(to_napi(env), to_napi(object), to_napi(key), to_napi(result));
    });
}

addon_status set_element(addon_env env, addon_value array, std::uint32_t index, addon_value value) {
    if (!has_properties(to_napi(env), to_napi(array))) return napi_object_expected;
    return settle(to_napi(env), [&] {
        return napi_set_element(to_napi(env), to_napi(array), index, to_napi(value));
    });
}

addon_status get_element(addon_env env, addon_value array, std::uint32_t index,
                         addon_value* result) {
    if (!has_properties(to_napi(env), to_napi(array))) return napi_object_expected;
    return settle(to_napi(env), [&] {
        return napi_get_element(to_napi(env), to_napi(array), index, to_napi(result));
    });
}

addon_status is_array(addon_env env, addon_value value, bool* result) {
    return napi_is_array(to_napi(env), to_napi(value), result);
}

addon_status get_array_length(addon_env env, addon_value array, std::uint32_t* result) {
    return napi_get_array_length(to_napi(env), to_napi(array), result);
}

// The add-on closes its scope before it returns the values made inside it, so a real scope
// would free them under the caller. Node-API already holds a scope around every call into
// native code (registered functions, init, queue callbacks), and that scope ends only after
// the returned value is safe on the script side: the add-on's scopes nest into it.
char scope_token;

addon_status open_handle_scope(addon_env, addon_handle_scope* result) {
    if (!result) return napi_invalid_arg;
    *result = reinterpret_cast<addon_handle_scope>(&scope_token);
    return napi_ok;
}

addon_status close_handle_scope(addon_env, addon_handle_scope scope) {
    return scope == reinterpret_cast<addon_handle_scope>(&scope_token) ? napi_ok : napi_invalid_arg;
}

addon_status create_arraybuffer(addon_env env, std::size_t byte_length, void** data,
                                addon_value* result) {
    return settle(to_napi(env), [&] {
        return napi_create_arraybuffer(to_napi(env), byte_length, data, to_napi(result));
    });
}

addon_status get_arraybuffer_info(addon_env env, addon_value value, void** data,
                                  std::size_t* byte_length) {
    return napi_get_arraybuffer_info(to_napi(env), to_napi(value), data, byte_length);
}

addon_status create_promise(addon_env env, addon_deferred* deferred, addon_value* promise) {
    return napi_create_promise(to_napi(env), reinterpret_cast<napi_deferred*>(deferred),
                               to_napi(promise));
}

// ---- queues --------------------------------------------------------------------------------

struct QueuedCall {
    addon_queue_fn function;
    void* data;
    addon_queue_fn finalize;
    napi_async_work work = nullptr;
};

// Queued functions run under Node's C frames, which no exception may cross; one that escapes
// the add-on is dropped here.
void run_guarded(addon_queue_fn function, void* data) {
    if (!function) return;
    try {
        function(data);
    } catch (...) {
    }
}

// Main thread only.
void keep_loop_alive(napi_env env, Environment& state) {
    bool wanted = state.pending_completions.load() > 0;
    if (wanted == state.referenced) return;
    if (wanted)
        napi_ref_threadsafe_function(env, state.completions);
    else
        napi_unref_threadsafe_function(env, state.completions);
    state.referenced = wanted;
}

void run_completion(napi_env env, napi_value, void* context, void* data) {
    auto* call = static_cast<QueuedCall*>(data);
    auto* state = static_cast<Environment*>(context);
    // With no env the environment is going away: the function is dropped, but the finaliser
    // still runs, since it owns the data.
    if (env) run_guarded(call->function, call->data);
    run_guarded(call->finalize, call->data);
    delete call;
    state->pending_completions.fetch_sub(1);
    if (env) keep_loop_alive(env, *state);
}

addon_status queue_completion(addon_env env, addon_queue_fn function, void* data,
                              addon_queue_fn finalize) {
    if (!function) return napi_invalid_arg;
    Environment* state = environment_of(to_napi(env));
    if (!state || !state->completions) return napi_generic_failure;
    auto* call = new (std::nothrow) QueuedCall{function, data, finalize};
    if (!call) return napi_generic_failure;
    state->pending_completions.fetch_add(1);
    napi_status status =
        napi_call_threadsafe_function(state->completions, call, napi_tsfn_nonblocking);
    if (status != napi_ok) {
        state->pending_completions.fetch_sub(1);
        delete call;
        return status;
    }
    if (std::this_thread::get_id() == state->main_thread) keep_loop_alive(to_napi(env), *state);
    return napi_ok;
}

void run_work(napi_env, void* data) {
    auto* call = static_cast<QueuedCall*>(data);
    run_guarded(call->function, call->data);
}

void finish_work(napi_env env, napi_status, void* data) {
    auto* call = static_cast<QueuedCall*>(data);
    // Runs after run_work has returned, or in its place when the work was cancelled.
    run_guarded(call->finalize, call->data);
    napi_delete_async_work(env, call->work);
    delete call;
    // The work may have queued completions from the pool thread; hold the loop open for them.
    if (Environment* state = environment_of(env)) keep_loop_alive(env, *state);
}

addon_status queue_work(addon_env env, addon_queue_fn function, void* data,
                        addon_queue_fn finalize) {
    if (!function) return napi_invalid_arg;
    auto* call = new (std::nothrow) QueuedCall{function, data, finalize};
    if (!call) return napi_generic_failure;
    napi_env node_env = to_napi(env);
    napi_value name = nullptr;
    napi_status status =
        napi_create_string_utf8(node_env, "velmora.queue_work", NAPI_AUTO_LENGTH, &name);
    if (status == napi_ok)
        status = napi_create_async_work(node_env, nullptr, name, run_work, finish_work, call,
                                        &call->work);
    if (status == napi_ok) status = napi_queue_async_work(node_env, call->work);
    if (status != napi_ok) {
        if (call->work) napi_delete_async_work(node_env, call->work);
        delete call;
    }
    return status;
}

// The state lives as long as its thread-safe function, which Node-API finalises when the
// environment ends; the queue callbacks still use it until then.
void free_environment(napi_env, void* data, void*) { delete static_cast<Environment*>(data); }

addon_host_api make_table() {
    addon_host_api table{};
    static const auto unused = make_unused_slots(std::make_integer_sequence<int, 97>{});
    static_assert(sizeof(table) == sizeof(unused));
    std::memcpy(&table, unused.data(), sizeof(table));

    table.create_int32 = create_int32;
    table.get_cb_info = get_cb_info;
    table.throw_error = throw_error;
    table.create_function = create_function;
    table.get_null = get_null;
    table.get_boolean = get_boolean;
    table.create_object = create_object;
    table.create_array = create_array;
    table.create_double = create_double;
    table.create_string_utf8 = create_string_utf8;
    table.create_error = create_error;
    table.type_of = type_of;
    table.get_value_double = get_value_double;
    table.get_value_bool = get_value_bool;
    table.get_value_string_utf8 = get_value_string_utf8;
    table.get_property_names = get_property_names;
    table.set_property = set_property;
    table.get_property = get_property;
    table.set_element = set_element;
    table.get_element = get_element;
    table.is_array = is_array;
    table.get_array_length = get_array_length;
    table.open_handle_scope = open_handle_scope;
    table.close_handle_scope = close_handle_scope;
    table.create_arraybuffer = create_arraybuffer;
    table.get_arraybuffer_info = get_arraybuffer_info;
    table.create_promise = create_promise;
    table.queue_completion = queue_completion;
    table.queue_work = queue_work;
    return table;
}

}  // namespace

const addon_host_api& host_table() {
    static const addon_host_api table = make_table();
    return table;
}

napi_status attach_environment(napi_env env) {
    if (environment_of(env)) return napi_ok;
    auto* state = new (std::nothrow) Environment;
    if (!state) return napi_generic_failure;
    state->main_thread = std::this_thread::get_id();
    napi_value global = nullptr, object_constructor = nullptr, keys = nullptr, name = nullptr;
    napi_status status = napi_get_global(env, &global);
    if (status == napi_ok)
        status = napi_get_named_property(env, global, "Object", &object_constructor);
    if (status == napi_ok) status = napi_get_named_property(env, object_constructor, "keys", &keys);
    if (status == napi_ok) status = napi_create_reference(env, keys, 1, &state->object_keys);
    if (status == napi_ok)
        status = napi_create_string_utf8(env, "velmora.queue_completion", NAPI_AUTO_LENGTH, &name);
    if (status == napi_ok)
        status = napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, state,
                                                 free_environment, state, run_completion,
                                                 &state->completions);
    if (status != napi_ok) {
        delete state;
        return status;
    }
    // From here on the thread-safe function owns the state.
    status = napi_unref_threadsafe_function(env, state->completions);
    if (status == napi_ok) status = napi_set_instance_data(env, state, nullptr, nullptr);
    if (status != napi_ok) napi_release_threadsafe_function(state->completions, napi_tsfn_abort);
    return status;
}

std::vector<std::int32_t> unused_slot_calls() {
    std::lock_guard lock(unused_mutex);
    return unused_order;
}

}  // namespace velmora::host
