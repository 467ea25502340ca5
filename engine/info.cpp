#include "engine/info.h"

#include <exception>
#include <random>
#include <utility>

namespace velmora::utils {

Info::Info() { reseed_permutation(permutation, 0); }

void set_error(Info& info, const char* text) noexcept {
    try {
        std::lock_guard<std::mutex> lock(info.error_mutex);
        info.error_text = text;
    } catch (const std::exception&) {
        // Out of memory for the text itself: the step still reports false, and the
        // render falls back to its own message.
    }
}

std::uint8_t* reseed_permutation(std::uint8_t* perm, std::uint32_t seed) {
    // Raw generator outputs taken mod i + 1: a distribution adapter would draw or scale
    // differently and change the noise of every seed.
    std::mt19937 generator(seed);
    for (int i = 0; i < 256; ++i) {
        perm[i] = static_cast<std::uint8_t>(i);
    }
    for (std::uint32_t i = 1; i < 256; ++i) {
        const std::uint32_t j = static_cast<std::uint32_t>(generator()) % (i + 1);
        std::swap(perm[i], perm[j]);
    }
    return perm;
}

}  // namespace velmora::utils
