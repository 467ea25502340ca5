// Prints the add-on's settings table as JSON, for the Node tests that hold the render
// command's settings list and the README's settings table to it:
//
//   [{"key": "trigger", "is_bool": false, "type": "int", "default": 7}, ...]
//
// in the order the add-on reads the keys. "type" and "default" come from reading each key
// through read_params: "int", "float" or "bool" when two values of the key change exactly one
// field of the parameter block, else "unread".

#include <cstdio>

#include "addon/host_api.h"
#include "addon/render.h"
#include "tests/support/setting_fields.h"
#include "tests/support/test_host.h"

int main() {
    velmora::testing::TestHost host;
    host_api = host.api();
    const auto settings = velmora::testing::setting_fields(host);
    std::printf("[\n");
    for (std::size_t i = 0; i < settings.size(); ++i) {
        const auto& s = settings[i];
        const bool one_field = s.fields.size() == 1;
        const auto type = one_field ? s.type : velmora::testing::SettingType::kUnread;
        std::printf("  {\"key\": \"%s\", \"is_bool\": %s, \"type\": \"%s\", \"default\": ",
                    s.key.c_str(), s.is_bool ? "true" : "false", velmora::testing::type_name(type));
        if (type == velmora::testing::SettingType::kBool) {
            std::printf("%s", s.default_value != 0.0 ? "true" : "false");
        } else {
            std::printf("%.17g", s.default_value);
        }
        std::printf("}%s\n", i + 1 < settings.size() ? "," : "");
    }
    std::printf("]\n");
    return 0;
}
