/*
 * Declares the C-linkage interface between the host and the add-on. Every value crosses the
 * boundary as an opaque pointer handle. Every host call is a function pointer in addon_host_api
 * that returns an addon_status and hands its result back through an out-parameter. The table means
 * something only by slot position, so it is laid out as one pointer per slot. Unnamed runs fill
 * the gaps, and compile-time assertions pin each named slot and the total count.
 */
#pragma once
// The host's add-on interface as the add-on sees it: opaque handles, status and type
// codes, and the table of 97 host functions handed to uxp_addon_init. Only the slots
// the add-on calls have names; the rest are placeholders that keep the numbering.

#include <atomic>
#include <cstddef>
#include <cstdint>

extern "C" {

// Each handle is a pointer to its own incomplete struct, so the compiler rejects an addon_value
// where an addon_env is expected, while the contents are never defined or read here.
typedef struct addon_env__* addon_env;
typedef struct addon_value__* addon_value;
typedef struct addon_callback_info__* addon_callback_info;
typedef struct addon_handle_scope__* addon_handle_scope;
typedef struct addon_deferred__* addon_deferred;

typedef std::int32_t addon_status;  // 0 = success, anything else = failure
// Only success has a name; a test against addon_ok treats every nonzero code alike as failure.
enum : addon_status { addon_ok = 0 };

typedef std::int32_t addon_valuetype;
// These are the host's own numbers and are not contiguous; a type_of result that matches none of
// them fails every equality test against them.
enum : addon_valuetype {
    addon_null = 0,
    addon_boolean = 2,
    addon_number = 3,
    addon_string = 4,
    addon_object = 6,
};

// The shape of every function registered on the exports object: it receives the call's info handle
// and returns a value handle.
typedef addon_value (*addon_callback)(addon_env env, addon_callback_info info);
// Serves as both the work function and its finalizer in queue_work and queue_completion; the void*
// is the data pointer passed alongside them.
typedef void (*addon_queue_fn)(void* data);

// A bare function pointer keeps each unused slot pointer-sized, so the slots after it stay at
// their numbered offsets.
typedef void (*addon_unused_slot)();

struct addon_host_api {
    addon_status (*create_int32)(addon_env, std::int32_t, addon_value*);  // 0
    addon_status (*get_cb_info)(addon_env, addon_callback_info, std::size_t* argc,
                                addon_value* argv, addon_value* this_arg, void** data);  // 1
    addon_status (*throw_error)(addon_env, const char* code, const char* msg);           // 2
    addon_unused_slot slot_3;
    addon_status (*create_function)(addon_env, const char* name, std::size_t length,
                                    addon_callback cb, void* data, addon_value*);  // 4
    addon_unused_slot slots_5_6[2];
    addon_status (*get_null)(addon_env, addon_value*);  // 7
    addon_unused_slot slots_8_9[2];
    addon_status (*get_boolean)(addon_env, bool, addon_value*);  // 10
    addon_status (*create_object)(addon_env, addon_value*);      // 11
    addon_status (*create_array)(addon_env, addon_value*);       // 12
    addon_unused_slot slot_13;
    addon_status (*create_double)(addon_env, double, addon_value*);  // 14
    addon_unused_slot slots_15_17[3];
    addon_status (*create_string_utf8)(addon_env, const char* text, std::size_t length,
                                       addon_value*);  // 18
    addon_unused_slot slots_19_20[2];
    addon_status (*create_error)(addon_env, addon_value code, addon_value msg,
                                 addon_value*);  // 21
    addon_unused_slot slots_22_23[2];
    addon_status (*type_of)(addon_env, addon_value, addon_valuetype*);  // 24
    addon_status (*get_value_double)(addon_env, addon_value, double*);  // 25
    addon_unused_slot slots_26_27[2];
    addon_status (*get_value_bool)(addon_env, addon_value, bool*);  // 28
    addon_unused_slot slot_29;
    addon_status (*get_value_string_utf8)(addon_env, addon_value, char* buf, std::size_t bufsize,
                                          std::size_t* result);  // 30
    addon_unused_slot slots_31_36[6];
    addon_status (*get_property_names)(addon_env, addon_value object, addon_value*);  // 37
    addon_status (*set_property)(addon_env, addon_value object, addon_value key,
                                 addon_value value);  // 38
    addon_unused_slot slot_39;
    addon_status (*get_property)(addon_env, addon_value object, addon_value key,
                                 addon_value*);  // 40
    addon_unused_slot slots_41_44[4];
    addon_status (*set_element)(addon_env, addon_value array, std::uint32_t index,
                                addon_value value);  // 45
    addon_unused_slot slot_46;
    addon_status (*get_element)(addon_env, addon_value array, std::uint32_t index,
                                addon_value*);  // 47
    addon_unused_slot slots_48_49[2];
    addon_status (*is_array)(addon_env, addon_value, bool*);                   // 50
    addon_status (*get_array_length)(addon_env, addon_value, std::uint32_t*);  // 51
    // Each placeholder array covers the inclusive range in its name: 52 to 66 is 15 slots, which
    // puts open_handle_scope at 67.
    addon_unused_slot slots_52_66[15];
    addon_status (*open_handle_scope)(addon_env, addon_handle_scope*);  // 67
    addon_status (*close_handle_scope)(addon_env, addon_handle_scope);  // 68
    addon_unused_slot slots_69_78[10];
    addon_status (*create_arraybuffer)(addon_env, std::size_t byte_length, void** data,
                                       addon_value*);  // 79
    addon_unused_slot slot_80;
    addon_status (*get_arraybuffer_info)(addon_env, addon_value, void** data,
                                         std::size_t* byte_length);  // 81
    addon_unused_slot slots_82_86[5];
    addon_status (*create_promise)(addon_env, addon_deferred*, addon_value* promise);  // 87
    addon_unused_slot slots_88_90[3];
    addon_status (*queue_completion)(addon_env, addon_queue_fn fn, void* data,
                                     addon_queue_fn finalize);  // 91
    addon_status (*queue_work)(addon_env, addon_queue_fn fn, void* data,
                               addon_queue_fn finalize);  // 92
    addon_unused_slot slots_93_96[4];
};

// Compares a member's byte offset with its index times the pointer size, for example
// create_function at slot 4 sits 32 bytes in on a 64-bit build. A miscounted placeholder array
// then fails the build instead of calling the wrong host function.
#define ADDON_SLOT_AT(name, n) \
    static_assert(offsetof(addon_host_api, name) == (n) * sizeof(void*), #name " is slot " #n)
ADDON_SLOT_AT(create_int32, 0);
ADDON_SLOT_AT(get_cb_info, 1);
ADDON_SLOT_AT(throw_error, 2);
ADDON_SLOT_AT(create_function, 4);
ADDON_SLOT_AT(get_null, 7);
ADDON_SLOT_AT(get_boolean, 10);
ADDON_SLOT_AT(create_object, 11);
ADDON_SLOT_AT(create_array, 12);
ADDON_SLOT_AT(create_double, 14);
ADDON_SLOT_AT(create_string_utf8, 18);
ADDON_SLOT_AT(create_error, 21);
ADDON_SLOT_AT(type_of, 24);
ADDON_SLOT_AT(get_value_double, 25);
ADDON_SLOT_AT(get_value_bool, 28);
ADDON_SLOT_AT(get_value_string_utf8, 30);
ADDON_SLOT_AT(get_property_names, 37);
ADDON_SLOT_AT(set_property, 38);
ADDON_SLOT_AT(get_property, 40);
ADDON_SLOT_AT(set_element, 45);
ADDON_SLOT_AT(get_element, 47);
ADDON_SLOT_AT(is_array, 50);
ADDON_SLOT_AT(get_array_length, 51);
ADDON_SLOT_AT(open_handle_scope, 67);
ADDON_SLOT_AT(close_handle_scope, 68);
ADDON_SLOT_AT(create_arraybuffer, 79);
ADDON_SLOT_AT(get_arraybuffer_info, 81);
ADDON_SLOT_AT(create_promise, 87);
ADDON_SLOT_AT(queue_completion, 91);
ADDON_SLOT_AT(queue_work, 92);
// This holds only if function pointers are the size of void* and the struct has no padding; 97
// slots come to 776 bytes on a 64-bit build.
static_assert(sizeof(addon_host_api) == 97 * sizeof(void*), "the host table has 97 slots");
#undef ADDON_SLOT_AT

}  // extern "C"

// The add-on's copy of the host's table, filled by uxp_addon_init; every host call goes
// through it. It lives until the library is unloaded.
extern addon_host_api host_api;

// Set by vl4_init, cleared by uxp_addon_terminate; nothing else depends on it.
extern std::atomic<bool> initialized;
