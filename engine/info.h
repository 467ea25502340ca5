#pragma once
// The state of one render and the two value types every engine step works on.

#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace velmora::utils {

// The codes of the selector settings, numbered as the settings number them. Params keeps
// each as the int32 the host handed over, so any value can arrive: every reader casts it
// to its enum (all int32 values are valid there) and gives the codes outside the list
// the fallback named here.

// trigger: what the trigger value reads off a colour. Any other code reads the luma.
enum class TriggerMode : std::int32_t {
    red = 1,
    green = 2,
    blue = 3,
    alpha = 4,
    minimum = 5,  // the darkest channel
    maximum = 6,  // the brightest channel
    luma = 7,
    saturation = 8,
    hue = 9,
};

// sortby: the sort key. Any other code sorts by the luma.
enum class SortBy : std::int32_t {
    red = 1,
    green = 2,
    blue = 3,
    alpha = 4,
    minimum = 5,
    maximum = 6,
    parity = 7,  // which channels lie above one half
    luma = 8,
    saturation = 9,
    hue = 10,
};

// affect: where spans run. Any other code runs them inside the range.
enum class AffectMode : std::int32_t {
    inside = 1,   // threshold <= value < threshold_out
    outside = 2,  // the rest
};

// output: what a span becomes. Any other code leaves its records where they are, but the
// span is still reshaped, marked and handed to the span passes.
enum class OutputMode : std::int32_t {
    sorted = 1,
    gradient = 2,     // from its start colour to its end colour
    start_color = 3,  // filled with the colour of its first record
    end_color = 4,    // filled with the colour of the record just after it
    positions = 7,    // left as it is, but every record gets its position along the span
};

// stretch_priority: what the stretch pass repeats. Any other code has no source: the
// length changes, the colours stay.
enum class StretchSource : std::int32_t {
    sorted = 1,    // the span as it stands
    unsorted = 2,  // the span as it stood before the sort
};

// pop_where: how the pop boost is weighted along a span. Any other code is even.
enum class PopWhere : std::int32_t {
    evenly = 1,
    towards_end = 2,    // by the position
    towards_start = 3,  // by one minus the position
};

// Which way a resample pass runs: image grid to working grid, or back.
enum class TransformPass : std::int32_t {
    none = 0,
    forward = 1,
    inverse = 2,
};

// The 32 effect settings, named after their params keys. Nothing else lives here:
// the render fills one block from the host and the engine derives a second from it.
struct Params {
    std::int32_t affect = 1;
    std::int32_t trigger = 7;
    std::int32_t sortby = 8;
    std::int32_t output = 1;
    std::int32_t stretch_priority = 2;
    float rotation = 0.0f;
    float threshold = 0.0f;
    float threshold_out = 0.5f;
    float feather_start = 0.0f;
    float feather_end = 0.0f;
    float resolution = 1.0f;
    float growth = 1.0f;
    float offset = 0.0f;
    float offset_random = 0.0f;
    float cycle = 0.0f;
    float pop = 0.0f;
    std::int32_t pop_where = 1;
    float block_height = 0.0f;
    float block_width = 1.0f;
    float stretch_factor = 2.0f;
    float noise_scale = 0.1f;
    float noise = 0.0f;
    std::int32_t noise_octaves = 4;
    std::int32_t noise_seed = 0;
    std::int32_t random_seed = 0;
    std::int32_t blur = 0;
    bool invert = false;
    bool fill = true;
    bool preserve_alpha = false;
    bool affect_background = true;
    bool mirror = false;
    bool stretch = false;
};

// Channel slots of every colour in a record: alpha first.
enum Channel : int { kAlpha = 0, kRed = 1, kGreen = 2, kBlue = 3 };

// One pixel of a grid. Fifteen floats, copied and sorted as a plain value; the trigger
// and key colours are the input colour and travel with the record when it moves.
struct PixelRecord {
    float color[4];
    float trigger_color[4];
    float key_color[4];
    float position;
    float touched;
    float key;
};
static_assert(sizeof(PixelRecord) == 15 * sizeof(float));

// The standard allocator, except that a record added without a value (resize, the count
// constructor) is left unset instead of zeroed. A grid is written whole, by the sample
// conversion or a resample pass on the worker threads, before anything reads it; zeroing
// it first would be a serial pass over camera-size memory that the first write then
// repeats. A grid that needs defined records asks for them: resize(n, PixelRecord{}).
template <typename T>
struct UnsetRecordAllocator : std::allocator<T> {
    using value_type = T;
    template <typename U>
    struct rebind {
        using other = UnsetRecordAllocator<U>;
    };
    UnsetRecordAllocator() noexcept = default;
    template <typename U>
    UnsetRecordAllocator(const UnsetRecordAllocator<U>&) noexcept {}

    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// The image grid and the working grid.
using Grid = std::vector<PixelRecord, UnsetRecordAllocator<PixelRecord>>;

class Info {
public:
    Info();
    Info(const Info&) = delete;
    Info& operator=(const Info&) = delete;

    Grid image;
    std::int32_t width = 0;
    std::int32_t height = 0;
    Grid working_buffer;
    std::int32_t line_length = 0;
    std::int32_t line_count = 0;
    std::int32_t working_size = 0;
    std::int32_t last_index = 0;
    Params params;
    Params effective;
    std::uint8_t permutation[256];
    std::int32_t max_span = 0;
    std::int32_t block_rows = 1;
    std::int32_t scan_limit = 0;
    bool needs_copy = false;
    bool needs_blur = false;
    bool needs_pop = false;
    bool needs_position = false;
    bool needs_feather_start = false;
    bool needs_feather_end = false;
    bool needs_stretch = false;
    TransformPass transform_pass = TransformPass::none;
    float transform_angle = 0.0f;
    float transform_scale = 0.0f;
    std::int32_t src_width = 0;
    std::int32_t src_height = 0;
    std::int32_t dst_width = 0;
    std::int32_t dst_height = 0;
    std::int32_t dst_center_x = 0;
    std::int32_t dst_center_y = 0;
    std::int32_t src_center_x = 0;
    std::int32_t src_center_y = 0;
    std::string error_text;

    // The first record of every working line as it stood before the line pass, taken by
    // a parallel pass so that a span ending at its line's end reads the next line's
    // first record unchanged, as the serial order would. Empty: read the grid itself.
    std::vector<PixelRecord> line_heads;

    // Set by a caller that reads neither the image grid between prepare and
    // takeout_pixels nor the working grid after it, and keeps nothing of a failed step,
    // as the render does. An untransformed grid then changes hands between the two
    // vectors instead of being copied each way: the same records, without a second grid's
    // memory and two full copies.
    bool move_grids = false;

    // Serialises the stores into error_text made by the threads of one step
    // (the lines of the line pass, the workers of a resample pass).
    std::mutex error_mutex;
};

// Stores a failure message from any thread of a step. Never throws: it runs inside catch
// blocks and on worker threads, where a second exception would end the process.
void set_error(Info& info, const char* text) noexcept;

// Fills the 256 entries with the MT19937 shuffle of seed; returns perm.
std::uint8_t* reseed_permutation(std::uint8_t* perm, std::uint32_t seed);

}  // namespace velmora::utils
