#pragma once
// A parameter block seen field by field, without naming the fields: the settings tests and
// the key listing find which field a key fills by comparing two reads.

#include <vector>

#include "engine/info.h"

namespace velmora::testing {

// Every field of a block in declaration order, numbers widened to double, flags as 0 or 1.
// The binding names exactly 32 fields: a field added to or taken from Params stops this
// from compiling until the settings table and the tests over it account for the change.
inline std::vector<double> fields_of(const velmora::utils::Params& p) {
    const auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17,
                 f18, f19, f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31] = p;
    return {double(f0),  double(f1),  double(f2),  double(f3),  double(f4),  double(f5),
            double(f6),  double(f7),  double(f8),  double(f9),  double(f10), double(f11),
            double(f12), double(f13), double(f14), double(f15), double(f16), double(f17),
            double(f18), double(f19), double(f20), double(f21), double(f22), double(f23),
            double(f24), double(f25), double(f26), double(f27), double(f28), double(f29),
            double(f30), double(f31)};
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
