#pragma once
// What each key of the add-on's settings table does to a parameter block, found by reading
// it through read_params on the in-process test host: which field it fills and with which
// type. The caller points the add-on's host_api at the host first.

#include <cstddef>
#include <string>
#include <vector>

#include "addon/render.h"
#include "tests/support/params_fields.h"
#include "tests/support/test_host.h"

namespace velmora::testing {

enum class SettingType { kInt, kFloat, kBool, kUnread };

inline const char* type_name(SettingType type) {
    switch (type) {
        case SettingType::kInt:
            return "int";
        case SettingType::kFloat:
            return "float";
        case SettingType::kBool:
            return "bool";
        case SettingType::kUnread:
            break;
    }
    return "unread";
}

struct SettingField {
    std::string key;
    bool is_bool = false;
    SettingType type = SettingType::kUnread;
    std::vector<std::size_t> fields;  // the fields two different values of the key change
    double default_value = 0.0;       // the field's value when the key is missing
};

// A boolean key fills its field with true and false alike; a number key fills a float field
// with 1.25 and 1.5 apart and an int32 field with both truncated to 1, so only 1 and 2 tell
// the int32 field's index.
inline std::vector<SettingField> setting_fields(TestHost& host) {
    using velmora::utils::Params;
    const std::vector<double> defaults = fields_of(read_params(host.env(), host.object()));
    auto read = [&host](const char* key, addon_value value) {
        return fields_of(read_params(host.env(), host.object({{key, value}})));
    };
    std::vector<SettingField> out;
    for (const SettingKey& k : setting_keys()) {
        SettingField s;
        s.key = k.key;
        s.is_bool = k.is_bool;
        if (k.is_bool) {
            s.fields =
                differing_fields(read(k.key, host.boolean(true)), read(k.key, host.boolean(false)));
            if (!s.fields.empty()) s.type = SettingType::kBool;
        } else {
            s.fields =
                differing_fields(read(k.key, host.number(1.25)), read(k.key, host.number(1.5)));
            if (!s.fields.empty()) {
                s.type = SettingType::kFloat;
            } else {
                s.fields =
                    differing_fields(read(k.key, host.number(1.0)), read(k.key, host.number(2.0)));
                if (!s.fields.empty()) s.type = SettingType::kInt;
            }
        }
        if (s.fields.size() == 1) s.default_value = defaults[s.fields[0]];
        out.push_back(s);
    }
    return out;
}

}  // namespace velmora::testing
