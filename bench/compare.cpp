// The figures behind compare.sh, printed as key=value lines:
//   velmora_compare image MP OUT.ppm          writes the photo-like test image
//   velmora_compare render IN.ppm [options]   times the vl4_render call alone
//   velmora_compare floor IN.ppm [options]    times the memory floor, the call-shaped floor
//                                             and our two conversions on the same size
//   velmora_compare smoke                     renders a small photo with both settings sets
// Options: --runs K (median of K timed runs, default 3), --warmup W (renders run first and
// not counted, default 0: every render starts on fresh memory, so the first of a process
// is one like any other), --threads N (pin the worker count; 0 = all), --heavy (the heavy
// settings set).
//
// The memory floor is one pass that reads and writes a 60-byte record per pixel on every
// worker, in memory written before the timing: the least that any render holding a record
// per pixel spends once its memory is mapped.
//
// The call-shaped floor is the least that a render of our shape spends, page faults
// included: after the same set-up as a render, (a) one thread turns the host's 4-byte
// pixels into 60-byte records in a grid from new_grid, (b) every worker reads and writes
// each record once, (c) one thread reads the records into a fresh 4-byte-per-pixel buffer
// (a plain allocation, as a host's). The conversions are trivial but write all that ours
// write, and they are serial because the host contract makes ours serial. Our own two
// conversions are timed the same way, each beside the floor's pass (a) or (c).

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "addon/samples.h"
#include "bench/host_render.h"
#include "bench/photo.h"
#include "engine/grid_memory.h"
#include "engine/threads.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int runs = 3;
    int warmup = 0;
    unsigned threads = 0;
    bool heavy = false;
};

Options parse_options(int argc, char** argv, int first) {
    Options o;
    for (int i = first; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            o.runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--warmup" && i + 1 < argc) {
            o.warmup = std::max(0, std::atoi(argv[++i]));
        } else if (arg == "--threads" && i + 1 < argc) {
            o.threads = static_cast<unsigned>(std::max(0, std::atoi(argv[++i])));
        } else if (arg == "--heavy") {
            o.heavy = true;
        } else {
            std::fprintf(stderr, "unknown option %s\n", arg.c_str());
            std::exit(2);
        }
    }
    return o;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

double peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

double resident_mb() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return 0.0;
    long size = 0;
    long resident = 0;
    const int read = std::fscanf(statm, "%ld %ld", &size, &resident);
    std::fclose(statm);
    if (read != 2) return 0.0;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// Runs block(first, last) over [0, count) in one contiguous share per worker, on the
// engine's row workers, so the floors start their threads as the render does.
template <typename Block>
void on_every_worker(std::int64_t count, Block block) {
    if (count < 0 || count > std::numeric_limits<unsigned>::max()) {
        throw std::length_error("too many records for the row workers");
    }
    const bool ran = velmora::utils::run_row_blocks(
        static_cast<unsigned>(count), [&block](unsigned first, unsigned last) {
            block(static_cast<std::int64_t>(first), static_cast<std::int64_t>(last));
        });
    if (!ran) throw std::runtime_error("a worker thread could not start");
}

// Builds the host's call around the photo, read once beforehand: a copy of its pixels in a
// host buffer and the settings object. Every timed pass, a render or a floor, comes right
// after this same short set-up, so each meets the memory the pass before it has just
// freed. (Reading the photo anew before each pass would take a second or two, long
// enough for this virtual machine to hand the freed memory back to the hypervisor; the
// next first touch of it then costs several times as much and varies by as much again,
// a cost of the virtual machine that a host on its own hardware does not pay.)
std::unique_ptr<velmora::bench::HostRender> set_up_call(
    const velmora::bench::Photo& photo, const std::vector<velmora::bench::Setting>& settings) {
    return std::make_unique<velmora::bench::HostRender>(photo, settings);
}

int render(const std::string& path, const Options& o) {
    velmora::utils::set_worker_count(o.threads);
    const auto settings =
        o.heavy ? velmora::bench::heavy_settings() : velmora::bench::default_settings();
    std::int64_t pixels = 0;
    std::vector<double> times;
    std::vector<double> buffer_times;
    double held_mb = 0.0;
    const velmora::bench::Photo photo = velmora::bench::read_ppm(path);
    pixels = photo.pixels();
    for (int run = 0; run < o.warmup + o.runs; ++run) {
        const double resident_before = resident_mb();
        std::unique_ptr<velmora::bench::HostRender> call = set_up_call(photo, settings);
        const auto start = Clock::now();
        const bool ok = call->run();
        const auto stop = Clock::now();
        if (!ok) {
            std::fprintf(stderr, "render failed: %s\n", call->describe_last().c_str());
            return 1;
        }
        if (run >= o.warmup) {
            times.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
            buffer_times.push_back(call->host_buffer_ms());
        }
        // The host frees the output and the input with its call.
        call.reset();
        held_mb = std::max(held_mb, resident_mb() - resident_before);
    }
    const double ms = median(times);
    std::vector<double> own_times;
    for (std::size_t i = 0; i < times.size(); ++i) own_times.push_back(times[i] - buffer_times[i]);
    std::printf("host_buffer_ms=%.1f\naddon_own_ms=%.1f\n", median(buffer_times),
                median(own_times));
    std::printf("render_runs_ms=");
    for (const double t : times) std::printf(" %.1f", t);
    std::printf("\n");
    // Two grids of 60-byte records, the 4-byte input and output pixels, and 10 percent.
    const double budget_mb = static_cast<double>(pixels) * (2 * 60 + 4 + 4) * 1.1 / 1048576.0;
    std::printf("pixels=%lld\nthreads=%u\nrender_ms=%.1f\nns_per_px=%.3f\n",
                static_cast<long long>(pixels), velmora::utils::worker_count(), ms,
                ms * 1e6 / static_cast<double>(pixels));
    std::printf("peak_rss_mb=%.0f\nmemory_budget_mb=%.0f\n", peak_rss_mb(), budget_mb);
    // The most that one call left resident once the host had freed what it made for it.
    std::printf("held_after_call_mb=%.0f\n", held_mb);
    return 0;
}

struct Record60 {
    float v[15];
};
static_assert(sizeof(Record60) == 60);

double elapsed_ms(Clock::time_point start, Clock::time_point stop) {
    return std::chrono::duration<double, std::milli>(stop - start).count();
}

// Memory as a host hands it out: a plain fresh allocation, no paging hint, not zeroed.
std::unique_ptr<std::uint8_t[]> host_like_buffer(std::size_t bytes) {
    return std::unique_ptr<std::uint8_t[]>(new std::uint8_t[bytes]);
}

// The three passes of the call-shaped floor, and our two conversions timed the same way.
struct CallShape {
    std::vector<double> in;     // one thread: 4-byte pixels into 60-byte records, new grid
    std::vector<double> cores;  // every core: each record read and written once
    std::vector<double> out;    // one thread: records into a fresh 4-byte-per-pixel buffer
    std::vector<double> total;
    std::vector<double> ours_in;   // samples_to_records into a new grid
    std::vector<double> ours_out;  // records_to_samples into a fresh buffer
};

// The least a render of the add-on's shape spends: two serial conversions, on the calling
// thread as the host contract has them, around one pass over the grid on every core, each
// conversion trivial (bytes to floats and back) but writing what ours writes, on memory
// as fresh as the render's.
float call_shaped_floor(const std::uint8_t* input, std::size_t pixels, CallShape& times) {
    const auto start = Clock::now();
    velmora::utils::Grid grid = velmora::utils::new_grid(pixels);
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* p = input + 4 * i;
        velmora::utils::PixelRecord& r = grid[i];
        for (int c = 0; c < 4; ++c) {
            r.color[c] = r.trigger_color[c] = r.key_color[c] = static_cast<float>(p[c]);
        }
        r.position = r.touched = r.key = 0.0f;
    }
    const auto converted = Clock::now();
    on_every_worker(static_cast<std::int64_t>(pixels), [&](std::int64_t first, std::int64_t last) {
        for (std::int64_t i = first; i < last; ++i) {
            auto& record = reinterpret_cast<Record60&>(grid[static_cast<std::size_t>(i)]);
            Record60 r = record;
            for (float& f : r.v) f = f * 0.5f + 0.25f;
            record = r;
        }
    });
    const auto passed = Clock::now();
    const auto out = host_like_buffer(4 * pixels);
    for (std::size_t i = 0; i < pixels; ++i) {
        for (int c = 0; c < 4; ++c) out[4 * i + c] = static_cast<std::uint8_t>(grid[i].color[c]);
    }
    const auto stop = Clock::now();
    times.in.push_back(elapsed_ms(start, converted));
    times.cores.push_back(elapsed_ms(converted, passed));
    times.out.push_back(elapsed_ms(passed, stop));
    times.total.push_back(elapsed_ms(start, stop));
    // Read back, so that no compiler may drop the stores as dead.
    return static_cast<float>(out[2 * pixels + 1]);
}

float our_conversions(const std::uint8_t* input, std::size_t pixels, CallShape& times) {
    const auto n = static_cast<std::int32_t>(pixels);
    const auto start = Clock::now();
    velmora::utils::Grid grid = velmora::utils::new_grid(pixels);
    samples_to_records(input, n, 4, 8, grid.data());
    const auto converted = Clock::now();
    const auto out = host_like_buffer(4 * pixels);
    records_to_samples(grid.data(), n, 8, out.get());
    const auto stop = Clock::now();
    times.ours_in.push_back(elapsed_ms(start, converted));
    times.ours_out.push_back(elapsed_ms(converted, stop));
    return static_cast<float>(out[2 * pixels + 1]);
}

int floor_pass(const std::string& path, const Options& o) {
    velmora::utils::set_worker_count(o.threads);
    const velmora::bench::Photo photo = velmora::bench::read_ppm(path);
    const std::int64_t pixels = photo.pixels();
    if (pixels > std::numeric_limits<std::int32_t>::max()) {
        throw std::length_error("too many pixels for one call");
    }

    // Written once before timing, so no page is faulted in during the pass.
    std::vector<Record60> records(static_cast<std::size_t>(pixels), Record60{{1.0f}});
    std::vector<double> times;
    for (int run = 0; run < o.runs; ++run) {
        const auto start = Clock::now();
        on_every_worker(pixels, [&](std::int64_t first, std::int64_t last) {
            for (std::int64_t i = first; i < last; ++i) {
                Record60 r = records[static_cast<std::size_t>(i)];
                for (float& f : r.v) f = f * 0.5f + 0.25f;
                records[static_cast<std::size_t>(i)] = r;
            }
        });
        times.push_back(elapsed_ms(start, Clock::now()));
    }
    float check = records[records.size() / 2].v[7];
    records = {};

    // Each timed run after the same set-up as a render, the floor and ours in turn, so
    // both meet memory in the same states.
    CallShape shape;
    for (int run = 0; run < o.runs; ++run) {
        // Alternate which goes first, so that neither is always the one to meet memory
        // freed by the pass over already-written records above.
        for (int turn = 0; turn < 2; ++turn) {
            auto call = set_up_call(photo, velmora::bench::default_settings());
            const auto n = static_cast<std::size_t>(pixels);
            check += (turn + run) % 2 == 0 ? call_shaped_floor(call->input(), n, shape)
                                           : our_conversions(call->input(), n, shape);
        }
    }

    auto print_runs = [](const char* key, const std::vector<double>& runs) {
        std::printf("%s=", key);
        for (const double t : runs) std::printf(" %.1f", t);
        std::printf("\n");
    };
    print_runs("call_floor_runs_ms", shape.total);
    print_runs("call_floor_in_runs_ms", shape.in);
    print_runs("ours_to_records_runs_ms", shape.ours_in);
    print_runs("call_floor_out_runs_ms", shape.out);
    print_runs("ours_to_samples_runs_ms", shape.ours_out);
    std::printf("floor_check=%g\n", static_cast<double>(check));
    std::printf("pixels=%lld\nthreads=%u\nfloor_ms=%.1f\nns_per_px=%.3f\n",
                static_cast<long long>(pixels), velmora::utils::worker_count(), median(times),
                median(times) * 1e6 / static_cast<double>(pixels));
    std::printf("call_floor_in_ms=%.1f\ncall_floor_cores_ms=%.1f\ncall_floor_out_ms=%.1f\n",
                median(shape.in), median(shape.cores), median(shape.out));
    std::printf("call_floor_ms=%.1f\n", median(shape.total));
    std::printf("ours_to_records_ms=%.1f\nours_to_samples_ms=%.1f\n", median(shape.ours_in),
                median(shape.ours_out));
    return 0;
}

// A few milliseconds: both settings sets render a small photo through the host, so the
// test command catches a harness that no longer runs.
int smoke() {
    const velmora::bench::Photo photo = velmora::bench::make_photo(0.02);
    for (const auto& settings :
         {velmora::bench::default_settings(), velmora::bench::heavy_settings()}) {
        velmora::bench::HostRender call(photo, settings);
        if (!call.run() || call.output().size() != photo.rgba.size()) {
            std::fprintf(stderr, "smoke render failed: %s\n", call.describe_last().c_str());
            return 1;
        }
    }
    std::printf("smoke=ok\n");
    return 0;
}

void usage() {
    std::fprintf(
        stderr,
        "usage: velmora_compare image MP OUT.ppm\n"
        "       velmora_compare render IN.ppm [--runs K] [--warmup W] [--threads N] [--heavy]\n"
        "       velmora_compare floor IN.ppm [--runs K] [--threads N]\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "smoke") return smoke();
    if (argc < 3) {
        usage();
        return 2;
    }
    const std::string command = argv[1];
    try {
        if (command == "image" && argc == 4) {
            velmora::bench::write_ppm(velmora::bench::make_photo(std::atof(argv[2])), argv[3]);
            return 0;
        }
        if (command == "render") return render(argv[2], parse_options(argc, argv, 3));
        if (command == "floor") return floor_pass(argv[2], parse_options(argc, argv, 3));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    usage();
    return 2;
}
