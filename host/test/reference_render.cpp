// Renders raw samples through the built add-on on the in-process test host, so the Node tests
// can check that the stand-in host gives the same bytes.
//
//   velmora_reference_render ADDON INPUT WIDTH HEIGHT CHANNELS BITDEPTH OUTPUT [key=value ...]
//
// INPUT holds the interleaved samples, OUTPUT receives the result's pixel bytes. A value
// "true" or "false" is passed as a boolean, anything else as a number. Prints the error text
// and exits with 1 when the render reports an error.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/test_host.h"

namespace {

std::vector<std::uint8_t> read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot read ") + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int run(int argc, char** argv) {
    if (argc < 8) {
        std::cerr << "usage: " << argv[0]
                  << " ADDON INPUT WIDTH HEIGHT CHANNELS BITDEPTH OUTPUT [key=value ...]\n";
        return 2;
    }
    velmora::testing::TestHost host;
    velmora::testing::LoadedAddon addon = velmora::testing::load_addon(argv[1]);
    addon_value exports = addon.init(host.env(), host.object(), &host.api());
    if (!exports) throw std::runtime_error("uxp_addon_init returned no value");
    auto render = host.property(exports, "vl4_render");
    if (!render) throw std::runtime_error("vl4_render is not registered");

    addon_value params = host.object();
    for (int i = 8; i < argc; ++i) {
        std::string setting = argv[i];
        auto at = setting.find('=');
        if (at == std::string::npos) throw std::runtime_error("not key=value: " + setting);
        std::string key = setting.substr(0, at), text = setting.substr(at + 1);
        if (text == "true" || text == "false")
            host.set(params, key, host.boolean(text == "true"));
        else
            host.set(params, key, host.number(std::strtod(text.c_str(), nullptr)));
    }

    velmora::testing::CallResult result =
        host.call(*render, {host.array_buffer(read_file(argv[2])), host.number(std::atof(argv[3])),
                            host.number(std::atof(argv[4])), host.number(std::atof(argv[5])),
                            host.number(std::atof(argv[6])), params});
    if (result.thrown) throw std::runtime_error("vl4_render raised " + *result.thrown);
    auto pixels = host.property(result.value, "pixels");
    if (!pixels) {
        auto error = host.property(result.value, "error");
        std::cerr << (error ? host.string_of(*error) : host.describe(result.value)) << "\n";
        return 1;
    }
    std::vector<std::uint8_t> bytes = host.bytes_of(*pixels);
    std::ofstream out(argv[7], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error(std::string("cannot write ") + argv[7]);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "reference render: " << e.what() << "\n";
        return 1;
    }
}
