#pragma once
// A typed script value (null, boolean, number, string, array, object) that owns what it
// holds, and its conversion to and from host values. Failures are thrown as bare C
// strings (const char*), never as exception objects.

#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "addon/host_api.h"

class Value {
public:
    enum class Kind : std::int32_t {
        null = 0,
        boolean = 1,
        number = 2,
        string = 3,
        array = 4,
        object = 5,
    };

    using Array = std::deque<Value>;
    // std::string compares through char_traits<char>, which orders bytes as unsigned char:
    // the first differing byte decides and a prefix comes before its extensions.
    using Object = std::map<std::string, Value>;

    // How deep host values may nest, on the way in and on the way out. The conversions
    // recurse once per level; deeper values (and host values that contain themselves)
    // fail with "value nested too deeply" long before the stack runs out.
    static constexpr int max_depth = 1000;

    Value() noexcept;
    explicit Value(bool flag) noexcept;
    explicit Value(double number) noexcept;
    explicit Value(std::string&& text);
    // A string literal would otherwise pick the bool constructor.
    Value(const char*) = delete;
    // Array and object only: an empty sequence or map. Any other kind throws "invalid kind".
    explicit Value(Kind kind);

    // A boolean or number source keeps its datum; a string, array or object source keeps
    // its kind but hands over its contents and may afterwards only be destroyed.
    Value(Value&& other) noexcept;
    Value& operator=(Value&& other) noexcept;
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;

    // Tears nested containers down without recursion, so any depth is safe to destroy.
    ~Value();

    Kind kind() const noexcept { return kind_; }

    // Returns when the value is of that kind, else throws "Incorrect value kind".
    void expect_kind(Kind kind) const;

    // Each checks the kind first ("Incorrect value kind"); a moved-from string, array or
    // object throws "value was moved from" instead of reaching freed contents.

    bool as_bool() const;
    double as_number() const;
    std::string as_string() const;
    Array& as_array();
    const Array& as_array() const;
    Object& as_object();
    const Object& as_object() const;

    // Reads a host value through host_api. Any failing host call throws "error"; a type
    // code that is neither mapped nor an array throws "unsupported type". Nothing built
    // before a failure survives it.
    static Value from_host(addon_env env, addon_value value);

    // Builds a new host value through host_api, in the caller's handle scope. Object
    // properties are created in ascending byte order of their keys.
    addon_value to_host(addon_env env) const;
    static addon_value to_host(addon_env env, const Value& value);

private:
    union Data {
        bool flag;
        double number;
        std::string* text;
        Array* array;
        Object* object;
        void* pointer;
    };

    static Value from_host_at(addon_env env, addon_value value, int depth);
    static addon_value to_host_at(addon_env env, const Value& value, int depth);
    bool holds_container() const noexcept;
    void take_from(Value& other) noexcept;
    void release() noexcept;

    Kind kind_;
    Data data_;
};

// The host string's bytes, cut at the first zero byte. Throws "error" on a failing call.
std::string string_from_host(const addon_host_api* api, addon_env env, addon_value value);

// A host string of exactly the text's bytes, zero bytes included. Throws "error" on a
// failing call.
addon_value string_to_host(const addon_host_api* api, addon_env env, const std::string& text);

// A host error with code "-1" and the message of the exception being handled: what() of a
// std::exception, "unknown exception" for anything else. Call it inside a handler; it
// never throws.
addon_value current_exception_to_error(addon_env env) noexcept;
