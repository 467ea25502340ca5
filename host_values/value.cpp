/*
 * Converts between host values and a tree of Value nodes, and frees those trees. Value is a tagged
 * union: flags and numbers are held inline, and strings, arrays and objects are held through owned
 * heap pointers. A move leaves those pointers null, so accessors on a moved-from Value throw
 * "value was moved from". from_host picks a branch by the host's type code and recurses into
 * members and elements; to_host rebuilds the host value. Both count container depth and throw once
 * it passes max_depth. Failures are thrown as bare C strings, and any host status other than
 * addon_ok becomes "error".
 */
#include "host_values/value.h"

#include <cstring>
#include <exception>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

namespace {

constexpr const char* kError = "error";
constexpr const char* kIncorrectKind = "Incorrect value kind";
constexpr const char* kInvalidKind = "invalid kind";
constexpr const char* kUnsupportedType = "unsupported type";
constexpr const char* kUnknownException = "unknown exception";
constexpr const char* kTooDeep = "value nested too deeply";
constexpr const char* kMovedFrom = "value was moved from";

// Every failed host call turns into the same text, so a caller cannot tell which call failed.
void check(addon_status status) {
    if (status != addon_ok) {
        throw kError;
    }
}

}  // namespace

Value::Value() noexcept : kind_(Kind::null) {}

Value::Value(bool flag) noexcept : kind_(Kind::boolean) { data_.flag = flag; }

Value::Value(double number) noexcept : kind_(Kind::number) { data_.number = number; }

// The moved-from argument is cleared, so the caller's string is left empty.
Value::Value(std::string&& text) : kind_(Kind::string) {
    data_.text = new std::string(std::move(text));
    text.clear();
}

// Only array and object kinds can be built empty this way. Any other kind throws "invalid kind"
// before anything is allocated.
Value::Value(Kind kind) : kind_(kind) {
    switch (kind) {
        case Kind::array:
            data_.array = new Array();
            break;
        case Kind::object:
            data_.object = new Object();
            break;
        default:
            throw kInvalidKind;
    }
}

// The source keeps its kind but loses its pointer, so a moved-from string, array or object reads
// as moved-from rather than empty.
Value::Value(Value&& other) noexcept { take_from(other); }

Value& Value::operator=(Value&& other) noexcept {
    if (this == &other) {
        return *this;
    }
    // Take the source's contents before freeing ours: the source may live inside them.
    Value taken(std::move(other));
    release();
    take_from(taken);
    return *this;
}

void Value::take_from(Value& other) noexcept {
    kind_ = other.kind_;
    switch (kind_) {
        case Kind::boolean:
            data_.flag = other.data_.flag;
            break;
        case Kind::number:
            data_.number = other.data_.number;
            break;
        case Kind::string:
        case Kind::array:
        case Kind::object:
            data_.pointer = std::exchange(other.data_.pointer, nullptr);
            break;
        default:
            break;
    }
}

Value::~Value() { release(); }

// A moved-from array or object has a null pointer and counts as holding nothing, so release skips
// it.
bool Value::holds_container() const noexcept {
    return (kind_ == Kind::array || kind_ == Kind::object) && data_.pointer != nullptr;
}

namespace {

// The last element of a container, or null when it is empty.
Value* last_slot(Value::Kind kind, void* container) {
    if (kind == Value::Kind::array) {
        auto& array = *static_cast<Value::Array*>(container);
        return array.empty() ? nullptr : &array.back();
    }
    auto& object = *static_cast<Value::Object*>(container);
    return object.empty() ? nullptr : &std::prev(object.end())->second;
}

void drop_last(Value::Kind kind, void* container) {
    if (kind == Value::Kind::array) {
        static_cast<Value::Array*>(container)->pop_back();
    } else {
        auto& object = *static_cast<Value::Object*>(container);
        object.erase(std::prev(object.end()));
    }
}

void delete_container(Value::Kind kind, void* container) {
    if (kind == Value::Kind::array) {
        delete static_cast<Value::Array*>(container);
    } else {
        delete static_cast<Value::Object*>(container);
    }
}

}  // namespace

// Frees a tree of containers depth first without recursion and without allocating. The
// way back up is threaded through the tree itself: on descending from a container into
// its last element, that element's slot (whose contents are now being freed) is
// rewritten to point at the container's own parent. Elements are only ever dropped from
// the back, so on returning the link is always the container's last element.
void Value::release() noexcept {
    if (kind_ == Kind::string) {
        delete data_.text;
        data_.text = nullptr;
        return;
    }
    if (!holds_container()) {
        return;
    }
    Kind current_kind = kind_;
    void* current = std::exchange(data_.pointer, nullptr);
    Kind parent_kind = Kind::null;
    void* parent = nullptr;
    for (;;) {
        // Example, the array [ [1] ]: the outer array's last slot holds the inner array, so that
        // slot is rewritten to null kind with no parent and the inner array becomes current. Its
        // element 1 is dropped and the empty inner array is deleted. Back in the outer array, the
        // link slot yields the null parent, is reset and dropped. The outer array is then empty
        // and is deleted with no parent, which ends the loop.
        if (Value* last = last_slot(current_kind, current)) {
            if (last->holds_container()) {
                const Kind child_kind = last->kind_;
                void* child = last->data_.pointer;
                last->kind_ = parent_kind;
                last->data_.pointer = parent;
                parent_kind = current_kind;
                parent = current;
                current_kind = child_kind;
                current = child;
            } else {
                drop_last(current_kind, current);  // frees at most one text
            }
            continue;
        }
        delete_container(current_kind, current);
        if (parent == nullptr) {
            return;
        }
        current_kind = parent_kind;
        current = parent;
        Value* link = last_slot(current_kind, current);
        parent_kind = link->kind_;
        parent = link->data_.pointer;
        // The kind is reset before the slot is dropped; otherwise its destructor would see a
        // container and free the parent being walked.
        link->kind_ = Kind::null;
        drop_last(current_kind, current);
    }
}

void Value::expect_kind(Kind kind) const {
    if (kind_ != kind) {
        throw kIncorrectKind;
    }
}

bool Value::as_bool() const {
    expect_kind(Kind::boolean);
    return data_.flag;
}

double Value::as_number() const {
    expect_kind(Kind::number);
    return data_.number;
}

std::string Value::as_string() const {
    expect_kind(Kind::string);
    if (data_.text == nullptr) {
        throw kMovedFrom;
    }
    return *data_.text;
}

Value::Array& Value::as_array() {
    // The non-const forms reuse the const checks and then cast the reference back; the Value they
    // are called on is itself non-const.
    return const_cast<Array&>(static_cast<const Value*>(this)->as_array());
}

const Value::Array& Value::as_array() const {
    expect_kind(Kind::array);
    if (data_.array == nullptr) {
        throw kMovedFrom;
    }
    return *data_.array;
}

Value::Object& Value::as_object() {
    return const_cast<Object&>(static_cast<const Value*>(this)->as_object());
}

const Value::Object& Value::as_object() const {
    expect_kind(Kind::object);
    if (data_.object == nullptr) {
        throw kMovedFrom;
    }
    return *data_.object;
}

// The outermost value counts as depth 1, so with a max_depth of N, containers nested N deep are
// read and one nested N+1 deep throws.
Value Value::from_host(addon_env env, addon_value value) { return from_host_at(env, value, 1); }

// depth counts the containers from the outermost value down to this one.
Value Value::from_host_at(addon_env env, addon_value value, int depth) {
    addon_valuetype code = 0;
    check(host_api.type_of(env, value, &code));
    switch (code) {
        case addon_null:
            return Value();
        case addon_boolean: {
            bool flag = false;
            check(host_api.get_value_bool(env, value, &flag));
            return Value(flag);
        }
        case addon_number: {
            double number = 0.0;
            check(host_api.get_value_double(env, value, &number));
            return Value(number);
        }
        case addon_string:
            return Value(string_from_host(&host_api, env, value));
        case addon_object: {
            // Depth is checked before anything is read or allocated for this object.
            if (depth > max_depth) {
                throw kTooDeep;
            }
            Value result(Kind::object);
            Object& members = *result.data_.object;
            addon_value names = nullptr;
            check(host_api.get_property_names(env, value, &names));
            std::uint32_t count = 0;
            check(host_api.get_array_length(env, names, &count));
            // Names come from the host's property-name list. Each is converted to text for the
            // key, while the property is read with the original name value.
            for (std::uint32_t i = 0; i < count; ++i) {
                addon_value name = nullptr;
                check(host_api.get_element(env, names, i, &name));
                std::string key = string_from_host(&host_api, env, name);
                addon_value property = nullptr;
                check(host_api.get_property(env, value, name, &property));
                Value member = from_host_at(env, property, depth + 1);
                // Names that read as the same text keep the first one's member.
                members.try_emplace(std::move(key), std::move(member));
            }
            return result;
        }
        // Every type code not named above lands here. Only a value the host reports as an array is
        // read; anything else throws "unsupported type".
        default: {
            bool is_array = false;
            check(host_api.is_array(env, value, &is_array));
            if (!is_array) {
                throw kUnsupportedType;
            }
            if (depth > max_depth) {
                throw kTooDeep;
            }
            Value result(Kind::array);
            Array& elements = *result.data_.array;
            std::uint32_t count = 0;
            check(host_api.get_array_length(env, value, &count));
            for (std::uint32_t i = 0; i < count; ++i) {
                addon_value element = nullptr;
                check(host_api.get_element(env, value, i, &element));
                // Each element is converted fully, nested containers included, before it is
                // appended, so the array keeps the host's index order.
                elements.push_back(from_host_at(env, element, depth + 1));
            }
            return result;
        }
    }
}

addon_value Value::to_host(addon_env env) const { return to_host(env, *this); }

addon_value Value::to_host(addon_env env, const Value& value) { return to_host_at(env, value, 1); }

addon_value Value::to_host_at(addon_env env, const Value& value, int depth) {
    addon_value result = nullptr;
    switch (value.kind_) {
        case Kind::null:
            check(host_api.get_null(env, &result));
            return result;
        case Kind::boolean:
            check(host_api.get_boolean(env, value.data_.flag, &result));
            return result;
        case Kind::number:
            check(host_api.create_double(env, value.data_.number, &result));
            return result;
        case Kind::string:
            if (value.data_.text == nullptr) {
                throw kMovedFrom;
            }
            return string_to_host(&host_api, env, *value.data_.text);
        case Kind::array: {
            // as_array runs before the depth check, so a moved-from container throws "value was
            // moved from" even when it is too deep.
            const Array& elements = value.as_array();
            if (depth > max_depth) {
                throw kTooDeep;
            }
            check(host_api.create_array(env, &result));
            std::uint32_t index = 0;
            for (const Value& element : elements) {
                addon_value item = to_host_at(env, element, depth + 1);
                check(host_api.set_element(env, result, index, item));
                ++index;
            }
            return result;
        }
        case Kind::object: {
            const Object& members = value.as_object();
            if (depth > max_depth) {
                throw kTooDeep;
            }
            check(host_api.create_object(env, &result));
            for (const auto& [key, member] : members) {
                addon_value name = string_to_host(&host_api, env, key);
                addon_value item = to_host_at(env, member, depth + 1);
                check(host_api.set_property(env, result, name, item));
            }
            return result;
        }
    }
    // Reached only if kind_ holds a value none of the cases above name.
    return nullptr;
}

// Asks the host for the length first with no buffer, then copies into a buffer two bytes longer. A
// zero length or a copy of zero bytes gives empty text.
std::string string_from_host(const addon_host_api* api, addon_env env, addon_value value) {
    std::size_t length = 0;
    check(api->get_value_string_utf8(env, value, nullptr, 0, &length));
    if (length == 0) {
        return {};
    }
    // The buffer holds length + 2 bytes; a length near the top of size_t would wrap.
    if (length > std::numeric_limits<std::size_t>::max() - 2) {
        throw kError;
    }
    std::vector<char> buffer(length + 2, '\0');
    std::size_t copied = 0;
    // The copy is limited to length + 1 bytes, room for the text and its terminator.
    check(api->get_value_string_utf8(env, value, buffer.data(), length + 1, &copied));
    if (copied == 0) {
        return {};
    }
    // The terminator is written at length whether or not the host wrote one. The std::string is
    // built up to the first NUL, so text holding an embedded NUL ends there.
    buffer[length] = '\0';
    return std::string(buffer.data());
}

addon_value string_to_host(const addon_host_api* api, addon_env env, const std::string& text) {
    addon_value result = nullptr;
    check(api->create_string_utf8(env, text.data(), text.size(), &result));
    return result;
}

// Turns the exception being handled into a host error object with code "-1" and the exception's
// text. Non-standard exceptions, or no exception in flight, give "unknown exception".
addon_value current_exception_to_error(addon_env env) noexcept {
    const char* message = kUnknownException;
    // Rethrowing with no exception in flight would terminate the process.
    if (std::current_exception()) {
        try {
            throw;
        } catch (const std::exception& e) {
            // The object stays alive: the caller's handler still holds it.
            message = e.what() != nullptr ? e.what() : "";
        } catch (...) {
        }
    }
    addon_value code = nullptr;
    addon_value text = nullptr;
    addon_value result = nullptr;
    // Statuses are not checked here, because check would throw and this function is noexcept.
    host_api.create_string_utf8(env, "-1", 2, &code);
    host_api.create_string_utf8(env, message, std::strlen(message), &text);
    host_api.create_error(env, code, text, &result);
    return result;
}
