#pragma once
// A parameter block seen field by field, without naming the fields: the settings tests and
// the key listing find which field a key fills by comparing two reads.

#include <cstddef>
#include <type_traits>
#include <vector>

#include "engine/info.h"

namespace velmora::testing {

// A field as a number: an enumeration by its code.
template <typename T>
double field_value(T v) {
    if constexpr (std::is_enum_v<T>) {
        return static_cast<double>(static_cast<std::underlying_type_t<T>>(v));
    } else {
        return static_cast<double>(v);
    }
}

// Every field of a block in declaration order, numbers widened to double, flags as 0 or 1.
// The binding names exactly 32 fields: a field added to or taken from Params stops this
// from compiling until the settings table and the tests over it account for the change.
inline std::vector<double> fields_of(const velmora::utils::Params& p) {
    const auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17,
                 f18, f19, f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31] = p;
    return {field_value(f0),  field_value(f1),  field_value(f2),  field_value(f3),
            field_value(f4),  field_value(f5),  field_value(f6),  field_value(f7),
            field_value(f8),  field_value(f9),  field_value(f10), field_value(f11),
            field_value(f12), field_value(f13), field_value(f14), field_value(f15),
            field_value(f16), field_value(f17), field_value(f18), field_value(f19),
            field_value(f20), field_value(f21), field_value(f22), field_value(f23),
            field_value(f24), field_value(f25), field_value(f26), field_value(f27),
            field_value(f28), field_value(f29), field_value(f30), field_value(f31)};
}

// The indices at which two field lists differ.
inline std::vector<std::size_t> differing_fields(const std::vector<double>& a,
                                                 const std::vector<double>& b) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (!(a[i] == b[i])) out.push_back(i);
    }
    return out;
}

}  // namespace velmora::testing
