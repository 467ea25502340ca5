// Google Benchmark programs for every stage of a render and for the whole render through
// the add-on, on generated photo-like 8-bit RGBA images of 1, 6, 24 and 48 megapixels,
// with the default settings (heavy=0) and with a heavy set (heavy=1).
//
// Grids are large (60 bytes a pixel: 2.9 GB per grid at 48 MP, more when turned), so run
// one size at a time on a busy machine, e.g. --benchmark_filter='/MP:24/'.

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "addon/line_loop.h"
#include "addon/samples.h"
#include "bench/host_render.h"
#include "bench/photo.h"
#include "engine/grid_memory.h"
#include "engine/info.h"
#include "engine/line_order.h"
#include "engine/prepare.h"
#include "engine/resample.h"

namespace {

using velmora::bench::Photo;
using velmora::utils::Grid;
using velmora::utils::Info;
using velmora::utils::PixelRecord;
using velmora::utils::TransformPass;

// The last photo made, kept between benchmarks of the same size.
const Photo& photo(double megapixels) {
    static std::unique_ptr<Photo> cached;
    static double cached_size = 0.0;
    if (!cached || cached_size != megapixels) {
        cached.reset();
        cached = std::make_unique<Photo>(velmora::bench::make_photo(megapixels));
        cached_size = megapixels;
    }
    return *cached;
}

std::vector<velmora::bench::Setting> settings(std::int64_t heavy) {
    return heavy != 0 ? velmora::bench::heavy_settings() : velmora::bench::default_settings();
}

// A new Info holding the photo's records and the settings, ready for prepare.
std::unique_ptr<Info> loaded_info(const Photo& p, std::int64_t heavy) {
    auto info = std::make_unique<Info>();
    info->move_grids = true;  // as the render does
    info->params = velmora::bench::to_params(settings(heavy));
    info->image = velmora::utils::new_grid(static_cast<std::size_t>(p.pixels()));
    samples_to_records(p.rgba.data(), static_cast<std::int32_t>(p.pixels()), 4, 8,
                       info->image.data());
    return info;
}

void set_pixels(benchmark::State& state, const Photo& p) {
    state.SetItemsProcessed(state.iterations() * p.pixels());
    state.counters["ns_per_px"] = benchmark::Counter(
        static_cast<double>(p.pixels()) * 1e-9,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Both conversions run on one thread, the calling one, as the render runs them. With
// fresh=1 each pass meets memory as the render does: a new grid from new_grid for the
// records, a plain fresh allocation (the host's, no paging hint) for the samples, page
// faults included. With fresh=0 the memory was written before, which leaves the
// conversion's own work.
void BM_SamplesToRecords(benchmark::State& state) {
    const Photo& p = photo(static_cast<double>(state.range(0)));
    const bool fresh = state.range(1) != 0;
    const auto count = static_cast<std::size_t>(p.pixels());
    Grid records;
    if (!fresh) {
        records = velmora::utils::new_grid(count);
        samples_to_records(p.rgba.data(), static_cast<std::int32_t>(p.pixels()), 4, 8,
                           records.data());
    }
    for (auto _ : state) {
        if (fresh) records = velmora::utils::new_grid(count);
        samples_to_records(p.rgba.data(), static_cast<std::int32_t>(p.pixels()), 4, 8,
                           records.data());
        benchmark::ClobberMemory();
        if (fresh) {
            state.PauseTiming();
            Grid().swap(records);
            state.ResumeTiming();
        }
    }
    set_pixels(state, p);
}

void BM_RecordsToSamples(benchmark::State& state) {
    const Photo& p = photo(static_cast<double>(state.range(0)));
    const bool fresh = state.range(1) != 0;
    Grid records = velmora::utils::new_grid(static_cast<std::size_t>(p.pixels()));
    samples_to_records(p.rgba.data(), static_cast<std::int32_t>(p.pixels()), 4, 8, records.data());
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[p.rgba.size()]);
    if (!fresh) std::memset(out.get(), 0, p.rgba.size());
    for (auto _ : state) {
        if (fresh) out.reset(new std::uint8_t[p.rgba.size()]);  // not zeroed: no page touched
        records_to_samples(records.data(), static_cast<std::int32_t>(p.pixels()), 8, out.get());
        benchmark::ClobberMemory();
        if (fresh) {
            state.PauseTiming();
            out.reset();
            state.ResumeTiming();
        }
    }
    set_pixels(state, p);
}

// The working grid built from the image: a copy (or less) by default, the forward
// resample into a new grid when turned.
void BM_Prepare(benchmark::State& state) {
    const Photo& p = photo(static_cast<double>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<Info> info = loaded_info(p, state.range(1));
        state.ResumeTiming();
        if (!velmora::utils::prepare(*info, p.width, p.height)) state.SkipWithError("prepare");
        state.PauseTiming();
        info.reset();
        state.ResumeTiming();
    }
    set_pixels(state, p);
}

// A prepared Info and a saved copy of its working grid, restored before every pass.
struct Prepared {
    std::unique_ptr<Info> info;
    Grid working;
    Grid image;
};

Prepared prepared(const Photo& p, std::int64_t heavy) {
    Prepared result{loaded_info(p, heavy), {}, {}};
    velmora::utils::prepare(*result.info, p.width, p.height);
    result.working = result.info->working_buffer;
    result.image = result.info->image;
    return result;
}

void BM_LinePass(benchmark::State& state) {
    const Photo& p = photo(static_cast<double>(state.range(0)));
    Prepared ready = prepared(p, state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        ready.info->working_buffer = ready.working;
        state.ResumeTiming();
        velmora::utils::run_line_pass(*ready.info, parallel_for_lines);
    }
    set_pixels(state, p);
}

// The way back into the image grid after the line pass: a copy (or less) by default, the
// inverse resample when turned.
void BM_Takeout(benchmark::State& state) {
    const Photo& p = photo(static_cast<double>(state.range(0)));
    Prepared ready = prepared(p, state.range(1));
    velmora::utils::run_line_pass(*ready.info, parallel_for_lines);
    ready.working = ready.info->working_buffer;
    for (auto _ : state) {
        state.PauseTiming();
        ready.info->working_buffer = ready.working;
        // A fresh vector, as the render has it: assigning into the old one would keep its
        // storage, and the take-out would then time freeing it.
        Grid(ready.image).swap(ready.info->image);
        state.ResumeTiming();
        if (!velmora::utils::takeout_pixels(*ready.info)) state.SkipWithError("takeout");
    }
    set_pixels(state, p);
}

// The two resample passes alone, on grids that already exist, with the heavy set's
// rotation: forward (image to working grid) and inverse (back).
void BM_Resample(benchmark::State& state) {
    const Photo& p = photo(static_cast<double>(state.range(0)));
    Prepared ready = prepared(p, 1);
    Info& info = *ready.info;
    const bool forward = state.range(1) == 0;
    info.transform_pass = forward ? TransformPass::forward : TransformPass::inverse;
    velmora::utils::setup_transform(info);
    const unsigned rows = static_cast<unsigned>(forward ? info.line_count : info.height);
    const velmora::utils::RowFunction task = [](Info& target, unsigned row) {
        velmora::utils::resample_row(target, row);
    };
    for (auto _ : state) {
        if (!velmora::utils::for_each_row_threaded(task, info, rows)) state.SkipWithError("rows");
    }
    set_pixels(state, p);
}

// The whole render as the script side sees it: one vl4_render call, from the host's
// input buffer to the result object.
void BM_Render(benchmark::State& state) {
    const Photo& p = photo(static_cast<double>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto call = std::make_unique<velmora::bench::HostRender>(p, settings(state.range(1)));
        state.ResumeTiming();
        if (!call->run()) state.SkipWithError("render failed");
        state.PauseTiming();
        call.reset();
        state.ResumeTiming();
    }
    set_pixels(state, p);
}

void sizes(benchmark::internal::Benchmark* b, const char* second) {
    b->ArgNames({"MP", second})
        ->ArgsProduct({{1, 6, 24, 48}, {0, 1}})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

// A fixed count for the stages whose untimed set-up rebuilds a grid each iteration: a
// stage that takes almost nothing (an untransformed grid only changes hands) would
// otherwise be run until the timed part alone adds up to the minimum time.
void sizes_with_setup(benchmark::internal::Benchmark* b) {
    sizes(b, "heavy");
    b->Iterations(5);
}

// A fixed count, like the stages with set-up: a fresh pass frees its memory untimed.
void conversion_sizes(benchmark::internal::Benchmark* b) {
    sizes(b, "fresh");
    b->Iterations(5);
}

BENCHMARK(BM_SamplesToRecords)->Apply(conversion_sizes);
BENCHMARK(BM_RecordsToSamples)->Apply(conversion_sizes);
BENCHMARK(BM_Prepare)->Apply(sizes_with_setup);
BENCHMARK(BM_LinePass)->Apply(sizes_with_setup);
BENCHMARK(BM_Takeout)->Apply(sizes_with_setup);
BENCHMARK(BM_Resample)->Apply([](auto* b) { sizes(b, "inverse"); });
BENCHMARK(BM_Render)->Apply(sizes_with_setup);

}  // namespace

BENCHMARK_MAIN();
