/*
 * Tests for Value, the held tree of null, boolean, number, string, array and object, and for its
 * conversion to and from host handles. ValueHost is a fixture around a test host that logs each
 * API call by name, can fail the nth call of a chosen slot, and offers helpers to build and
 * inspect host values. Most tests clear the log just before the step they measure, then compare
 * call names or counts. Some swap slots of the host_api table for scripted static functions
 * (ScriptedStrings, ForcedTypes) to get answers the test host would not give. Others cover
 * accessor refusal, moved-from values, the max_depth bound, self-containing host values and
 * teardown of very deep trees.
 */
#include "host_values/value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/host_values/host_fixture.h"

namespace velmora::testing {
namespace {

using namespace std::string_literals;

using ValueHost = HostFixture;

// Lists an object's keys in as_object's iteration order, so tests can check the order the keys are
// held in. Any other kind makes as_object throw.
std::vector<std::string> keys_of(const Value& object) {
    std::vector<std::string> keys;
    for (const auto& [key, member] : object.as_object()) {
        keys.push_back(key);
    }
    return keys;
}

// Reading an empty string takes only the length query. Any non-empty string takes a second call to
// fill the buffer. Bytes after the first zero are dropped, so "ab\0cd" reads as "ab" and "\0ab" as
// "".
TEST_F(ValueHost, StringsComeInCutAtTheFirstZeroByteAndEmptyOnesInOneCall) {
    struct Case {
        std::string host_text;
        std::string expected;
        std::size_t host_calls;
    };
    const std::vector<Case> cases = {
        {"", "", 1},
        {"abc", "abc", 2},
        {"ab\0cd"s, "ab", 2},
        {"\0ab"s, "", 2},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.host_text));
        const addon_value handle = host.string(c.host_text);
        // Cleared after the handle is made, so host.string's own calls stay out of the count
        // checked below.
        host.clear_log();
        Value value = Value::from_host(env(), handle);
        EXPECT_EQ(value.kind(), Value::Kind::string);
        EXPECT_EQ(value.as_string(), c.expected);
        EXPECT_EQ(host.count("get_value_string_utf8"), c.host_calls);

        // string_from_host reads through the table it is handed, not host_api.
        const addon_host_api installed = host_api;
        // A value-initialised table has every slot null, so any use of host_api during this call
        // would fail. Passing host.api() explicitly must still give the text.
        host_api = addon_host_api{};
        EXPECT_EQ(string_from_host(&host.api(), env(), handle), c.expected);
        // Restored before the next case, whose Value::from_host reads through host_api.
        host_api = installed;
    }
}

// A host whose string answers are scripted: the length it reports, what it writes into
// the buffer (at most the size it is given) and the count it reports.
struct ScriptedStrings {
    // Answer to the length query, which is the call with a null buffer.
    static inline std::size_t length = 0;
    static inline std::string written;
    static inline std::size_t copied = 0;
    // Stands in for get_value_string_utf8. It copies at most size bytes of written but reports
    // copied whatever was really copied, so a case can claim none, fewer or more bytes than it
    // wrote.
    static addon_status get(addon_env, addon_value, char* buf, std::size_t size,
                            std::size_t* result) {
        if (buf == nullptr) {
            *result = length;
            return addon_ok;
        }
        std::memcpy(buf, written.data(), std::min(size, written.size()));
        *result = copied;
        return addon_ok;
    }
};

// The reported count decides the text, not the buffer contents: copied 0 gives "" although "abc"
// was written. In the third case the count 4 exceeds the length 3 and the result is still cut to
// "xxx". A length of SIZE_MAX would make the buffer size length + 1 wrap to 0, so it is refused
// with the thrown text "error". SIZE_MAX - 2 does not wrap, so the attempt to allocate fails.
TEST_F(ValueHost, StringLengthsFromTheHostAreNotTrustedBeyondTheBuffer) {
    struct Case {
        const char* name;
        std::size_t length;
        std::string written;
        std::size_t copied;
        std::string outcome;  // the text, or what was thrown
    };
    const std::vector<Case> cases = {
        {"nothing copied, though bytes were written", 3, "abc", 0, ""},
        {"fewer bytes than reported", 3, "ab\0"s, 2, "ab"},
        // Every byte of the buffer written and no zero among them: cut at the length.
        {"no terminating zero", 3, "xxxxxxxx", 4, "xxx"},
        {"a length that would wrap the buffer size", SIZE_MAX, "", 0, "error"},
        {"the largest length that does not wrap", SIZE_MAX - 2, "", 0, "alloc"},
    };
    // string_from_host gets this table explicitly below. host.string("unused") only supplies a
    // handle, which the scripted get ignores.
    host_api.get_value_string_utf8 = ScriptedStrings::get;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedStrings::length = c.length;
        ScriptedStrings::written = c.written;
        ScriptedStrings::copied = c.copied;
        std::string outcome;
        try {
            outcome = string_from_host(&host_api, env(), host.string("unused"));
        } catch (const char* text) {
            outcome = text;
        } catch (const std::bad_alloc&) {
            outcome = "alloc";
        } catch (const std::length_error&) {
            outcome = "alloc";
        }
        EXPECT_EQ(outcome, c.outcome);
    }
}

// Writing passes the whole byte length, so embedded and lone zeros survive. The log shows exactly
// one create_string_utf8 carrying the full text. string_to_host with an explicit table gives the
// same result.
TEST_F(ValueHost, StringsGoOutWholeWithTheirByteLength) {
    for (const std::string& text : {""s, "abc"s, "ab\0cd"s, "\0"s, "\xc3\xa9"s}) {
        SCOPED_TRACE(::testing::PrintToString(text));
        host.clear_log();
        // Built from a copy because the string constructor empties its argument, and text is still
        // needed for the checks.
        const addon_value handle = Value(std::string(text)).to_host(env());
        EXPECT_EQ(host.string_of(handle), text);
        EXPECT_EQ(host.details("create_string_utf8"), std::vector<std::string>{text});
        EXPECT_EQ(host.string_of(string_to_host(&host.api(), env(), text)), text);
    }
}

TEST_F(ValueHost, ObjectKeysAreHeldAndWrittenInUnsignedByteOrder) {
    // Read in the host's order; held and written with the first differing byte deciding
    // as an unsigned value (so 0xC3 follows 'z') and a prefix before its extensions.
    const std::vector<std::string> host_order = {"b", "a", "ab", "z", "\xc3\xa9", "A", ""};
    // Traced: "" is a prefix of every other key and comes first. 'A' (0x41) precedes 'a' (0x61).
    // "a" precedes its extension "ab". 'z' (0x7A) precedes the 0xC3 lead byte.
    const std::vector<std::string> byte_order = {"", "A", "a", "ab", "b", "z", "\xc3\xa9"};
    const addon_value object = host.object();
    for (std::size_t i = 0; i < host_order.size(); ++i) {
        // Each member's number is its position in the host's order, so the check below shows the
        // members moved with their keys when the keys were reordered.
        host.set(object, host_order[i], host.number(static_cast<double>(i)));
    }

    Value value = Value::from_host(env(), object);
    EXPECT_EQ(keys_of(value), byte_order);
    for (std::size_t i = 0; i < host_order.size(); ++i) {
        EXPECT_EQ(value.as_object().at(host_order[i]).as_number(), static_cast<double>(i));
    }

    // Writing issues one set_property per key, in byte order, and the new host object lists its
    // keys in that order.
    host.clear_log();
    const addon_value written = value.to_host(env());
    EXPECT_EQ(host.keys(written), byte_order);
    EXPECT_EQ(host.details("set_property"), byte_order);
}

// Names that differ only after an embedded zero are cut to the same text, and the member the host
// lists first is kept. For example, "k\0two" then "k\0one" keeps 2.0, and "k" then "k\0x" keeps
// 3.0.
TEST_F(ValueHost, NamesThatReadAsTheSameTextKeepTheFirstMember) {
    struct Case {
        std::vector<std::pair<std::string, double>> properties;  // in the host's order
        double kept;
    };
    const std::vector<Case> cases = {
        {{{"k\0one"s, 1.0}, {"k\0two"s, 2.0}}, 1.0},
        {{{"k\0two"s, 2.0}, {"k\0one"s, 1.0}}, 2.0},
        {{{"k"s, 3.0}, {"k\0x"s, 4.0}}, 3.0},
    };
    for (const Case& c : cases) {
        const addon_value object = host.object();
        for (const auto& [key, number] : c.properties) {
            host.set(object, key, host.number(number));
        }
        Value value = Value::from_host(env(), object);
        // An assertion, because with any other key set at("k") below would throw.
        ASSERT_EQ(keys_of(value), std::vector<std::string>{"k"});
        EXPECT_EQ(value.as_object().at("k").as_number(), c.kept);
    }
}

// Reports chosen type codes for chosen handles and passes every other question on to
// the test host, which itself never reports the codes 1 and 5.
struct ForcedTypes {
    // Handles whose type code is overridden. real is the test host's own type_of, which must be
    // set before the slot is replaced.
    static inline std::map<addon_value, addon_valuetype> codes;
    static inline addon_status (*real)(addon_env, addon_value, addon_valuetype*) = nullptr;
    // Asks the real host first and overrides only on success, so failed calls pass through
    // unchanged.
    static addon_status type_of(addon_env env, addon_value value, addon_valuetype* out) {
        const addon_status status = real(env, value, out);
        if (const auto it = codes.find(value); status == addon_ok && it != codes.end()) {
            *out = it->second;
        }
        return status;
    }
};

// Each case records the kind read, or the text thrown, and the exact call sequence. Null, boolean
// and number go from type_of straight to their reader. The array code 8, the forced codes 1, 5 and
// -3, and a function's code all lead to is_array. A true answer then leads to get_array_length. A
// false one throws "unsupported type" with no further call, even for a number or an object
// reported under a forced code.
TEST_F(ValueHost, TypeCodesMapToKindsAndTheRestGoThroughIsArray) {
    struct Case {
        const char* name;
        std::function<addon_value(TestHost&)> make;
        std::optional<addon_valuetype> forced;
        std::string outcome;  // a kind's name or the text thrown
        std::vector<std::string> first_calls;
    };
    const std::vector<Case> cases = {
        {"null", [](TestHost& h) { return h.null(); }, {}, "null", {"type_of"}},
        {"boolean",
         [](TestHost& h) { return h.boolean(true); },
         {},
         "boolean",
         {"type_of", "get_value_bool"}},
        {"number",
         [](TestHost& h) { return h.number(4); },
         {},
         "number",
         {"type_of", "get_value_double"}},
        {"array reported as 8",
         [](TestHost& h) { return h.array(); },
         {},
         "array",
         {"type_of", "is_array", "get_array_length"}},
        {"array reported as 1",
         [](TestHost& h) { return h.array(); },
         1,
         "array",
         {"type_of", "is_array", "get_array_length"}},
        {"array reported as 5",
         [](TestHost& h) { return h.array(); },
         5,
         "array",
         {"type_of", "is_array", "get_array_length"}},
        {"array reported as -3",
         [](TestHost& h) { return h.array(); },
         -3,
         "array",
         {"type_of", "is_array", "get_array_length"}},
        {"number reported as 1",
         [](TestHost& h) { return h.number(1); },
         1,
         "unsupported type",
         {"type_of", "is_array"}},
        {"object reported as 5",
         [](TestHost& h) { return h.object(); },
         5,
         "unsupported type",
         {"type_of", "is_array"}},
        {"function",
         [](TestHost& h) { return h.function("f", nullptr); },
         {},
         "unsupported type",
         {"type_of", "is_array"}},
    };
    // Taken from host.api(), which keeps the test host's slot after host_api's slot is replaced.
    ForcedTypes::real = host.api().type_of;
    host_api.type_of = ForcedTypes::type_of;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const addon_value handle = c.make(host);
        // Cleared on every case, so a code forced for an earlier handle cannot carry over.
        ForcedTypes::codes.clear();
        if (c.forced) {
            ForcedTypes::codes[handle] = *c.forced;
        }
        // Cleared after make(), so building the handle is not part of call_names.
        host.clear_log();
        std::string outcome;
        try {
            const Value value = Value::from_host(env(), handle);
            // Indexed by the kind's integer, which assumes Kind's values run from 0 to 5 in this
            // order.
            const char* names[] = {"null", "boolean", "number", "string", "array", "object"};
            outcome = names[static_cast<int>(value.kind())];
        } catch (const char* text) {
            outcome = text;
        }
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(host.call_names(), c.first_calls);
    }
    // Leaves no forced code in the static map for later tests.
    ForcedTypes::codes.clear();
}

// A host array of length 0 reads without any get_element call. An empty Value array is written
// without any set_element call.
TEST_F(ValueHost, EmptyArraysConvertWithoutElementCalls) {
    Value value = Value::from_host(env(), host.array());
    EXPECT_TRUE(value.as_array().empty());
    EXPECT_EQ(host.count("get_element"), 0u);

    const addon_value written = Value(Value::Kind::array).to_host(env());
    EXPECT_EQ(host.kind(written), Kind::array);
    EXPECT_TRUE(host.elements(written).empty());
    EXPECT_EQ(host.count("set_element"), 0u);
}

TEST_F(ValueHost, NumbersAlwaysGoOutThroughCreateDouble) {
    // Integral values included: nothing is narrowed to int32 on the way.
    for (double number : {0.0, -0.0, 7.0, -1.0, 0.5, 2147483648.0, 1e300}) {
        SCOPED_TRACE(number);
        const Value value = Value::from_host(env(), host.number(number));
        host.clear_log();
        const addon_value written = value.to_host(env());
        EXPECT_EQ(host.call_names(), std::vector<std::string>{"create_double"});
        // Bit patterns are compared so that -0.0 stays distinct from 0.0, which == would treat as
        // equal.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(host.number_of(written)),
                  std::bit_cast<std::uint64_t>(number));
    }
}

// Null and true each take one call, through get_null and get_boolean, in the order written.
TEST_F(ValueHost, ScalarsGoOutThroughTheirOwnSlots) {
    host.clear_log();
    const addon_value null = Value().to_host(env());
    const addon_value flag = Value(true).to_host(env());
    EXPECT_EQ(host.call_names(), (std::vector<std::string>{"get_null", "get_boolean"}));
    EXPECT_EQ(host.kind(null), Kind::null);
    EXPECT_TRUE(host.bool_of(flag));
}

// One value per kind. Containers come from the kind constructor, which accepts only array and
// object. Null and any other kind fall to the default constructor.
Value make_of_kind(Value::Kind kind) {
    switch (kind) {
        case Value::Kind::boolean:
            return Value(false);
        case Value::Kind::number:
            return Value(1.5);
        case Value::Kind::string:
            return Value("text"s);
        case Value::Kind::array:
        case Value::Kind::object:
            return Value(kind);
        default:
            return Value();
    }
}

// Each accessor succeeds only for its own kind, and expect_kind likewise. thrown_by yields
// "<nothing>" when the call returns normally, otherwise the text thrown.
TEST(Value, EveryAccessorRefusesEveryOtherKind) {
    using K = Value::Kind;
    const std::vector<K> kinds = {K::null, K::boolean, K::number, K::string, K::array, K::object};
    struct Accessor {
        K kind;
        std::function<void(Value&)> call;
    };
    const std::vector<Accessor> accessors = {
        {K::boolean, [](Value& v) { (void)v.as_bool(); }},
        {K::number, [](Value& v) { (void)v.as_number(); }},
        {K::string, [](Value& v) { (void)v.as_string(); }},
        {K::array, [](Value& v) { (void)v.as_array(); }},
        {K::object, [](Value& v) { (void)v.as_object(); }},
    };
    for (K held : kinds) {
        Value value = make_of_kind(held);
        ASSERT_EQ(value.kind(), held);
        for (const Accessor& accessor : accessors) {
            SCOPED_TRACE(::testing::Message() << "held " << static_cast<int>(held) << ", asked "
                                              << static_cast<int>(accessor.kind));
            EXPECT_EQ(thrown_by([&] { accessor.call(value); }),
                      held == accessor.kind ? "<nothing>" : "Incorrect value kind");
        }
        for (K asked : kinds) {
            EXPECT_EQ(thrown_by([&] { value.expect_kind(asked); }),
                      held == asked ? "<nothing>" : "Incorrect value kind");
        }
    }
}

// Scalar kinds and the out-of-range values 6 and -1 are all refused with "invalid kind".
TEST(Value, KindConstructorMakesOnlyEmptyContainers) {
    using K = Value::Kind;
    for (K refused :
         {K::null, K::boolean, K::number, K::string, static_cast<K>(6), static_cast<K>(-1)}) {
        EXPECT_EQ(thrown_by([&] { Value value(refused); }), "invalid kind")
            << static_cast<int>(refused);
    }
    EXPECT_TRUE(Value(K::array).as_array().empty());
    EXPECT_TRUE(Value(K::object).as_object().empty());
}

// A moved-from value keeps its kind. Booleans and numbers still read their datum, while strings
// and containers hand over their contents.
TEST(Value, MovedFromValuesKeepKindAndScalarsKeepTheirDatum) {
    Value flag(true);
    Value flag_to(std::move(flag));
    EXPECT_EQ(flag.kind(), Value::Kind::boolean);
    EXPECT_TRUE(flag.as_bool());
    EXPECT_TRUE(flag_to.as_bool());

    Value number(2.5);
    Value number_to(std::move(number));
    EXPECT_EQ(number.kind(), Value::Kind::number);
    EXPECT_EQ(number.as_number(), 2.5);
    EXPECT_EQ(number_to.as_number(), 2.5);

    std::string text = "text";
    Value string(std::move(text));
    EXPECT_TRUE(text.empty());  // the constructor leaves its argument empty
    Value string_to(std::move(string));
    EXPECT_EQ(string.kind(), Value::Kind::string);
    EXPECT_EQ(string_to.as_string(), "text");

    Value array(Value::Kind::array);
    array.as_array().emplace_back(1.0);
    Value array_to(std::move(array));
    EXPECT_EQ(array.kind(), Value::Kind::array);
    ASSERT_EQ(array_to.as_array().size(), 1u);

    Value object(Value::Kind::object);
    object.as_object().emplace("k", Value(true));
    Value object_to(std::move(object));
    EXPECT_EQ(object.kind(), Value::Kind::object);
    EXPECT_EQ(object_to.as_object().count("k"), 1u);

    // A moved-from container holds nothing: reaching for it is refused, not a crash.
    EXPECT_EQ(thrown_by([&] { (void)string.as_string(); }), "value was moved from");
    EXPECT_EQ(thrown_by([&] { (void)array.as_array(); }), "value was moved from");
    EXPECT_EQ(thrown_by([&] { (void)object.as_object(); }), "value was moved from");
}

TEST_F(ValueHost, MovedFromContainersAreRefusedOnTheWayOut) {
    Value outer(Value::Kind::array);
    outer.as_array().emplace_back("inner"s);
    // outer's only element is emptied by this move, while outer itself stays an array of one.
    Value taken(std::move(outer.as_array()[0]));
    host.clear_log();
    EXPECT_EQ(thrown_by([&] { outer.to_host(env()); }), "value was moved from");
    // Only create_array ran: writing stopped at the moved-from element before any string was
    // created or element set.
    EXPECT_EQ(host.call_names(), std::vector<std::string>{"create_array"});
}

TEST(Value, MoveAssignmentFromInsideItself) {
    // root = [[1.5, "x"]]; assigning its own element must take the element before freeing.
    Value root(Value::Kind::array);
    Value inner(Value::Kind::array);
    inner.as_array().emplace_back(1.5);
    inner.as_array().emplace_back("x"s);
    root.as_array().push_back(std::move(inner));
    // The source lives inside root's own array. The checks below read its two members through
    // root, so they fail if they were freed along with root's old array.
    root = std::move(root.as_array()[0]);
    ASSERT_EQ(root.as_array().size(), 2u);
    EXPECT_EQ(root.as_array()[0].as_number(), 1.5);
    EXPECT_EQ(root.as_array()[1].as_string(), "x");
}

// Whatever is in flight becomes a host error with code "-1". A std::exception gives its what()
// text, and anything else, such as a C string or an int, gives "unknown exception". This takes two
// string creations (code and message) and then create_error.
TEST_F(ValueHost, ErrorValueCarriesCodeMinusOneAndTheHandledMessage) {
    struct Case {
        const char* name;
        std::function<void()> thrower;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"std::runtime_error", [] { throw std::runtime_error("boom"); }, "boom"},
        {"std::bad_alloc", [] { throw std::bad_alloc(); }, std::bad_alloc().what()},
        {"bare C string", [] { throw "error"; }, "unknown exception"},
        {"int", [] { throw 7; }, "unknown exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.clear_log();
        addon_value error = nullptr;
        try {
            c.thrower();
        } catch (...) {
            error = current_exception_to_error(env());
        }
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(host.kind(error), Kind::error);
        EXPECT_EQ(host.error_code(error), "-1");
        EXPECT_EQ(host.error_message(error), c.message);
        EXPECT_EQ(
            host.call_names(),
            (std::vector<std::string>{"create_string_utf8", "create_string_utf8", "create_error"}));
    }
}

TEST_F(ValueHost, ErrorValueNeverThrows) {
    // With no exception in flight there is nothing to rethrow.
    const addon_value outside = current_exception_to_error(env());
    EXPECT_EQ(host.error_message(outside), "unknown exception");

    // Failed host calls pass their null handles on.
    host.fail_always("create_error");
    // Preset to a non-null handle, so the null seen afterwards must be the result returned from
    // the failed create_error.
    addon_value error = reinterpret_cast<addon_value>(1);
    try {
        throw std::runtime_error("x");
    } catch (...) {
        error = current_exception_to_error(env());
    }
    EXPECT_EQ(error, nullptr);
}

// {"name": "n", "list": [1, "two", true, null, {"deep": [false, "x", {}]}]}
addon_value nested_sample(TestHost& h) {
    // Inner containers are built first because the host builders take finished handles.
    const addon_value deep = h.array({h.boolean(false), h.string("x"), h.object()});
    const addon_value list = h.array(
        {h.number(1), h.string("two"), h.boolean(true), h.null(), h.object({{"deep", deep}})});
    return h.object({{"name", h.string("n")}, {"list", list}});
}

// A clean read first counts how often the sample uses each slot. Then each of those calls is
// failed in turn, top level and deep members alike, and every one must end the read with "error".
// The assertion ensures each slot is really exercised, since otherwise the inner loop would check
// nothing.
TEST_F(ValueHost, AFailingHostCallAtAnyDepthEndsTheWholeReadingWithError) {
    const addon_value sample = nested_sample(host);
    const std::vector<std::string> slots = {"type_of",
                                            "get_value_bool",
                                            "get_value_double",
                                            "get_value_string_utf8",
                                            "get_property_names",
                                            "get_property",
                                            "get_element",
                                            "is_array",
                                            "get_array_length"};
    for (const std::string& slot : slots) {
        host.clear_log();
        (void)Value::from_host(env(), sample);
        const std::size_t calls = host.count(slot);
        ASSERT_GT(calls, 0u) << slot;
        for (unsigned n = 1; n <= calls; ++n) {
            SCOPED_TRACE(::testing::Message() << slot << " call " << n);
            host.fail_nth(slot, n);
            EXPECT_EQ(thrown_by([&] { (void)Value::from_host(env(), sample); }), "error");
            host.clear_failures();
        }
    }
}

// The same for writing. The sample's null, booleans and empty object make every listed slot appear
// at least once.
TEST_F(ValueHost, AFailingHostCallAtAnyDepthEndsTheWholeWritingWithError) {
    const Value value = Value::from_host(env(), nested_sample(host));
    const std::vector<std::string> slots = {"get_null",           "get_boolean",  "create_double",
                                            "create_string_utf8", "create_array", "create_object",
                                            "set_element",        "set_property"};
    for (const std::string& slot : slots) {
        host.clear_log();
        (void)value.to_host(env());
        const std::size_t calls = host.count(slot);
        ASSERT_GT(calls, 0u) << slot;
        for (unsigned n = 1; n <= calls; ++n) {
            SCOPED_TRACE(::testing::Message() << slot << " call " << n);
            host.fail_nth(slot, n);
            EXPECT_EQ(thrown_by([&] { (void)value.to_host(env()); }), "error");
            host.clear_failures();
        }
    }
}

// A read followed by a write must reproduce the whole tree, with only the key order changed.
TEST_F(ValueHost, RoundTripKeepsEveryKind) {
    const Value value = Value::from_host(env(), nested_sample(host));
    const addon_value written = value.to_host(env());
    // Keys come out in byte order: "list" before "name".
    EXPECT_EQ(host.describe(written),
              R"({list: [1, "two", true, null, {deep: [false, "x", {}]}], name: "n"})");
}

// Wraps "core" in the given number of containers, each holding the previous one as its only
// member: key "k" for objects, index 0 for arrays. Zero levels gives the bare string.
addon_value host_nest(TestHost& h, int levels, bool objects) {
    addon_value value = h.string("core");
    for (int i = 0; i < levels; ++i) {
        value = objects ? h.object({{"k", value}}) : h.array({value});
    }
    return value;
}

TEST_F(ValueHost, HostValuesNestedPastTheBoundFailCleanly) {
    for (bool objects : {false, true}) {
        SCOPED_TRACE(objects ? "objects" : "arrays");
        // Exactly max_depth containers read in full. The walk below descends max_depth times and
        // must land on "core".
        Value held = Value::from_host(env(), host_nest(host, Value::max_depth, objects));
        const Value* level = &held;
        for (int i = 0; i < Value::max_depth; ++i) {
            level = objects ? &level->as_object().at("k") : &level->as_array().at(0);
        }
        EXPECT_EQ(level->as_string(), "core");

        EXPECT_EQ(thrown_by([&] {
                      (void)Value::from_host(env(), host_nest(host, Value::max_depth + 1, objects));
                  }),
                  "value nested too deeply");
    }
}

// A value that contains itself never bottoms out, so reading descends until the depth bound stops
// it with the same error as deep nesting. The cases are an object holding itself, an array holding
// itself at index 1, and a two-object cycle.
TEST_F(ValueHost, HostValuesThatContainThemselvesFailCleanly) {
    const addon_value object = host.object({{"a", host.number(1)}});
    host.set(object, "self", object);

    const addon_value array = host.array({host.string("x")});
    // Set through the API directly, since the array helper only builds from a list of finished
    // handles.
    ASSERT_EQ(host.api().set_element(env(), array, 1, array), addon_ok);

    const addon_value first = host.object();
    const addon_value second = host.object({{"back", first}});
    host.set(first, "next", second);

    for (addon_value cyclic : {object, array, first}) {
        EXPECT_EQ(thrown_by([&] { (void)Value::from_host(env(), cyclic); }),
                  "value nested too deeply");
    }
}

// levels containers deep, alternating arrays and objects, with scalar and string siblings
// on both sides of each nested container.
Value hand_nest(int levels) {
    // Even steps wrap in ["before", inner, 3, "after"] and odd steps in {a: "before", m: inner, z:
    // []}, so siblings sit on both sides of each nested container. For example, two levels give
    // {a: "before", m: ["before", "core", 3, "after"], z: []}.
    Value value("core"s);
    for (int i = 0; i < levels; ++i) {
        if (i % 2 == 0) {
            Value outer(Value::Kind::array);
            outer.as_array().emplace_back("before"s);
            outer.as_array().push_back(std::move(value));
            outer.as_array().emplace_back(3.0);
            outer.as_array().emplace_back("after"s);
            value = std::move(outer);
        } else {
            Value outer(Value::Kind::object);
            outer.as_object().emplace("a", Value("before"s));
            outer.as_object().emplace("m", std::move(value));
            outer.as_object().emplace("z", Value(Value::Kind::array));
            value = std::move(outer);
        }
    }
    return value;
}

// Writing keeps the same bound as reading: max_depth levels are written, and one more is refused.
TEST_F(ValueHost, HandBuiltValuesPastTheBoundAreRefusedOnTheWayOut) {
    const addon_value written = hand_nest(Value::max_depth).to_host(env());
    EXPECT_NE(written, nullptr);
    EXPECT_EQ(thrown_by([&] { (void)hand_nest(Value::max_depth + 1).to_host(env()); }),
              "value nested too deeply");
}

TEST(Value, DestroyingAVeryDeepValueStaysWithinTheStack) {
    // Far deeper than any stack would allow a recursive teardown; the address sanitizer
    // checks that every text and container is freed.
    { Value deep = hand_nest(300'000); }
    Value moved_over = hand_nest(50'000);
    // Move assignment must also free the old deep tree it replaces without running out of stack.
    moved_over = hand_nest(50'000);
    // Reaching this line without a crash is the check.
    SUCCEED();
}

}  // namespace
}  // namespace velmora::testing
