// The real add-on in Node through the stand-in host, as a script sees it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setFlagsFromString } from 'node:v8';
import { Worker } from 'node:worker_threads';
import { runInNewContext } from 'node:vm';
import { load_addon, load_host, default_paths, repo_root } from '../velmora.mjs';
import { settings, default_settings } from '../settings.mjs';
import { decode_png, encode_png_codes, read_png } from '../png_io.mjs';
import { run } from '../render.mjs';

const paths = default_paths();
const velmora = load_addon(paths);
const temp = mkdtempSync(join(tmpdir(), 'velmora-e2e-'));

// A small seeded generator for test images.
function random_from(seed) {
    return () => {
        seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
        return seed / 4294967296;
    };
}

// Samples for an image of the given size and format: smooth bands with noise, so that spans
// of different lengths form.
function make_samples(width, height, channels, bit_depth, seed = 1) {
    const random = random_from(seed);
    const count = width * height * channels;
    const max = bit_depth === 8 ? 255 : bit_depth === 16 ? 32768 : 1;
    const Samples = bit_depth === 8 ? Uint8Array : bit_depth === 16 ? Uint16Array : Float32Array;
    const out = new Samples(count);
    for (let i = 0; i < count; ++i) {
        const pixel = Math.floor(i / channels);
        const x = pixel % width;
        const y = Math.floor(pixel / width);
        const wave = 0.5 + 0.45 * Math.sin(x * 0.3 + y * 0.11 + (i % channels));
        const v = Math.min(1, Math.max(0, wave + (random() - 0.5) * 0.3));
        out[i] = bit_depth === 32 ? v : Math.round(v * max);
    }
    return out;
}

function render(samples, width, height, channels, bit_depth, params = {}) {
    return velmora.vl4_render(samples.buffer, width, height, channels, bit_depth, params);
}

function bytes_of(result) {
    assert.ok(result.pixels instanceof ArrayBuffer, `a render result, got ${JSON.stringify(result)}`);
    return Buffer.from(result.pixels);
}

// The in-process test host's render of the same samples and settings.
function reference_render(samples, width, height, channels, bit_depth, params = {}) {
    const program = process.env.VELMORA_REFERENCE_RENDER;
    assert.ok(program, 'VELMORA_REFERENCE_RENDER is not set');
    const input = join(temp, 'reference-in.raw');
    const output = join(temp, 'reference-out.raw');
    writeFileSync(input, new Uint8Array(samples.buffer, samples.byteOffset, samples.byteLength));
    const settings_args = Object.entries(params).map(([key, value]) => `${key}=${value}`);
    const result = spawnSync(program, [paths.addon, input, width, height, channels, bit_depth, output, ...settings_args], { encoding: 'utf8' });
    assert.equal(result.status, 0, `reference render failed: ${result.stderr}`);
    return readFileSync(output);
}

test('the add-on registers its three functions; version and init answer', () => {
    assert.deepEqual(Object.keys(velmora), ['vl4_init', 'vl4_get_version', 'vl4_render']);
    assert.equal(velmora.vl4_get_version(), '4.2.14');
    assert.equal(velmora.vl4_get_version(1, 'two', {}), '4.2.14');
    for (let i = 0; i < 3; ++i) {
        const result = velmora.vl4_init();
        assert.deepEqual(result, { success: true });
        assert.deepEqual(Object.keys(result), ['success']);
    }
});

test('a render answers with the result object', () => {
    const samples = make_samples(7, 5, 3, 8);
    const result = render(samples, 7, 5, 3, 8);
    assert.deepEqual(Object.keys(result), ['pixels', 'width', 'height', 'channels', 'bitDepth']);
    assert.equal(result.width, 7);
    assert.equal(result.height, 5);
    assert.equal(result.channels, 4);
    assert.equal(result.bitDepth, 8);
    assert.equal(result.pixels.byteLength, 7 * 5 * 4);
});

test('a PNG renders to the same bytes as on the in-process test host', () => {
    const cases = [
        { name: 'RGBA 8, defaults', width: 48, height: 32, channels: 4, bit_depth: 8, params: {} },
        { name: 'RGB 8, rotated and rescaled', width: 40, height: 30, channels: 3, bit_depth: 8,
          params: { rotation: 30, resolution: 0.7, noise: 0.3, invert: true, blur: 2 } },
        { name: 'RGB 16, shapes', width: 33, height: 21, channels: 3, bit_depth: 16,
          params: { trigger: 8, sortby: 10, threshold: 0.1, threshold_out: 0.9, mirror: true, stretch: true, block_height: 0.5, pop: 0.4, fill: false } },
    ];
    for (const c of cases) {
        // Through a PNG file, as the render command reads it.
        const max = c.bit_depth === 16 ? 65535 : 255;
        const codes = Array.from(make_samples(c.width, c.height, c.channels, 32, c.width), (v) => Math.round(v * max));
        const png = join(temp, `${c.width}.png`);
        writeFileSync(png, encode_png_codes({ ...c, codes }));
        const image = read_png(png);
        assert.equal(image.channels, c.channels, c.name);
        const Samples = c.bit_depth === 16 ? Uint16Array : Uint8Array;
        const samples = new Samples(image.pixels);

        const ours = bytes_of(render(samples, c.width, c.height, c.channels, c.bit_depth, c.params));
        const reference = reference_render(samples, c.width, c.height, c.channels, c.bit_depth, c.params);
        assert.equal(ours.length, c.width * c.height * 4 * (c.bit_depth / 8), c.name);
        assert.ok(ours.equals(reference), `${c.name}: the stand-in host's bytes differ from the test host's`);

        // And the render command writes those samples, in the file's bit depth.
        const out = join(temp, `${c.width}-sorted.png`);
        const settings_args = Object.entries(c.params).map(([k, v]) => `${k}=${v}`);
        assert.equal(run([png, out, ...settings_args], () => {}), 0);
        const written = decode_png(readFileSync(out));
        assert.equal(written.bit_depth, c.bit_depth);
        assert.equal(written.channels, 4);
        assert.ok(Buffer.from(written.pixels).equals(reference), `${c.name}: the command's PNG differs`);
    }
});

test('argument errors come back through the JavaScript host as error results, not exceptions', () => {
    // The add-on's argument checks are tabled in the C++ render tests; here one case per text
    // shows that the host hands each text to the script unchanged, with JavaScript values the
    // C++ test host has no kind for (a typed array, undefined).
    const px = new ArrayBuffer(4 * 4 * 4);
    const cases = [
        { args: [], error: 'Expected 6 arguments: pixelBuffer, width, height, channels, bitDepth, params' },
        { args: [new Uint8Array(64), 4, 4, 4, 8, {}], error: 'Invalid pixel buffer' },
        { args: [px, '4', 4, 4, 8, {}], error: 'Invalid dimensions' },
        { args: [px, 4, 4, 4, undefined, {}], error: 'Invalid bitDepth (must be 8, 16, or 32)' },
    ];
    for (const { args, error } of cases) {
        const result = velmora.vl4_render(...args);
        assert.deepEqual(result, { success: false, error }, `vl4_render(${args.map(String).join(', ')})`);
        assert.deepEqual(Object.keys(result), ['success', 'error']);
    }
});

test('arguments the checks accept: exact lengths, truncated numbers, extra arguments', () => {
    const cases = [
        { args: [new ArrayBuffer(96), 4, 4, 3, 16, {}], size: [4, 4, 16] },
        { args: [new ArrayBuffer(200), 4, 4, 3, 16, {}], size: [4, 4, 16] },
        { args: [new ArrayBuffer(96), 4, 4, 3, 16.5, {}], size: [4, 4, 16] },
        { args: [new ArrayBuffer(64), 4, 4, 4.9, 8, {}], size: [4, 4, 8] },
        { args: [new ArrayBuffer(64), 2.7, 4, 4, 8, {}], size: [2, 4, 8] },
        { args: [new ArrayBuffer(64), 4, 4, 4, 8, {}, 'seventh'], size: [4, 4, 8] },
        { args: [new ArrayBuffer(64), 4, 4, 4, 8, 'not an object'], size: [4, 4, 8] },
        { args: [new ArrayBuffer(64), 4, 4, 4, 8, null], size: [4, 4, 8] },
    ];
    for (const { args, size: [width, height, bit_depth] } of cases) {
        const result = velmora.vl4_render(...args);
        assert.equal(result.success, undefined, JSON.stringify(result));
        assert.deepEqual([result.width, result.height, result.channels, result.bitDepth], [width, height, 4, bit_depth]);
        assert.equal(result.pixels.byteLength, width * height * 4 * (bit_depth / 8));
    }
});

test('32-bit float input from a Float32Array', () => {
    const width = 24, height = 16;
    const samples = make_samples(width, height, 4, 32, 7);
    const result = render(samples, width, height, 4, 32, { rotation: 15 });
    assert.equal(result.bitDepth, 32);
    const out = new Float32Array(result.pixels);
    assert.equal(out.length, width * height * 4);
    assert.ok(bytes_of(result).equals(reference_render(samples, width, height, 4, 32, { rotation: 15 })));

    // With an empty trigger range nothing is sorted: the output is the input, clamped to 0..1.
    const edge = new Float32Array([1.5, -0.25, -0, NaN, Infinity, -Infinity, 0.25, 1]);
    const copy = render(edge, 2, 1, 4, 32, { threshold: 0, threshold_out: 0 });
    assert.deepEqual([...new Float32Array(copy.pixels)], [1, 0, 0, 1, 1, 0, 0.25, 1]);
    assert.ok(Object.is(new Float32Array(copy.pixels)[2], 0), '-0 comes back as +0');
});

test('settings of the wrong type keep their defaults', () => {
    const width = 30, height = 20;
    const samples = make_samples(width, height, 3, 8, 3);
    const baseline = bytes_of(render(samples, width, height, 3, 8, {}));
    // The command's defaults are the add-on's.
    assert.ok(bytes_of(render(samples, width, height, 3, 8, default_settings())).equals(baseline));

    const wrong = {};
    for (const s of settings) wrong[s.key] = s.type === 'bool' ? 1 : String(s.default === 0 ? 3 : 0);
    assert.ok(bytes_of(render(samples, width, height, 3, 8, wrong)).equals(baseline), 'every key wrongly typed');
    const also_wrong = { trigger: '3', invert: 1, rotation: null, sortby: [2], stretch: 'true', blur: { r: 2 } };
    assert.ok(bytes_of(render(samples, width, height, 3, 8, also_wrong)).equals(baseline));

    // A setting that cannot be read at all keeps its default too, and nothing is thrown.
    const unreadable = { get trigger() { throw new Error('no'); }, invert: true };
    const inverted = bytes_of(render(samples, width, height, 3, 8, { invert: true }));
    assert.ok(bytes_of(render(samples, width, height, 3, 8, unreadable)).equals(inverted));

    // The same values with the right types do change the result.
    assert.ok(!bytes_of(render(samples, width, height, 3, 8, { trigger: 3 })).equals(baseline));
    assert.ok(!bytes_of(render(samples, width, height, 3, 8, { invert: true })).equals(baseline));
});

function collect_garbage() {
    setFlagsFromString('--expose-gc');
    const gc = runInNewContext('gc');
    gc();
    gc();
}

// A sanitizer's allocator holds freed memory back on purpose, so RSS says nothing there.
test('1000 renders in a loop leave memory where it was', { skip: process.env.VELMORA_SANITIZED ? 'RSS is no measure under a sanitizer' : false }, () => {
    const width = 96, height = 64;
    const samples = make_samples(width, height, 4, 16, 11);
    const params = { rotation: 20, noise: 0.2, blur: 1 };
    const once = () => {
        const result = render(samples, width, height, 4, 16, params);
        assert.equal(result.pixels.byteLength, width * height * 8);
    };
    const rss_after = (renders) => {
        for (let i = 0; i < renders; ++i) once();
        collect_garbage();
        return process.memoryUsage().rss;
    };
    // The first renders settle the allocator's arenas and V8's heap, which on a loaded
    // machine can take some megabytes; a leak grows with every render, so only the
    // growth over the last 500 of 1000 renders counts.
    rss_after(100);
    rss_after(500);
    const middle = process.memoryUsage().rss;
    const growth = rss_after(500) - middle;
    // A leaked render state would cost over 700 KB a render (two grids of 60-byte records),
    // a leaked output buffer 48 KB: 500 renders would grow by at least 24 megabytes.
    assert.ok(growth < 12 * 1024 * 1024, `RSS grew by ${(growth / 1048576).toFixed(1)} MB over 500 renders`);
});

test('the render command reports settings, time and failures', () => {
    const png = join(temp, 'command.png');
    writeFileSync(png, encode_png_codes({ width: 8, height: 6, channels: 3, bit_depth: 8, codes: Array.from({ length: 8 * 6 * 3 }, (_, i) => (i * 37) % 256) }));
    const lines = [];
    assert.equal(run([png, join(temp, 'command-out.png'), 'invert=true', 'trigger=7', 'rotation=12.5'], (l) => lines.push(l)), 0);
    const text = lines.join('\n');
    assert.match(text, /invert = true \(default false\)/);
    assert.match(text, /rotation = 12\.5 \(default 0\)/);
    assert.doesNotMatch(text, /trigger =/, 'a setting given at its default is not listed');
    assert.match(text, /rendered in \d+\.\d ms/);

    const env = { ...process.env, VELMORA_HOST_MODULE: paths.module, VELMORA_ADDON: paths.addon };
    const command = (args) => spawnSync(process.execPath, [join(repo_root, 'host', 'render.mjs'), ...args], { encoding: 'utf8', cwd: temp, env });
    const unknown = command([png, 'colour=3']);
    assert.equal(unknown.status, 2);
    assert.match(unknown.stderr, /unknown setting "colour"/);
    const missing = command(['missing.png']);
    assert.equal(missing.status, 1);
    assert.match(missing.stderr, /cannot read missing\.png: no such file/);
    const sample = command([]);
    assert.equal(sample.status, 0, sample.stderr);
    assert.match(sample.stdout, /settings: all defaults/);
    const sorted = read_png(join(temp, 'velmora-sample-sorted.png'));
    assert.deepEqual([sorted.width, sorted.height, sorted.channels, sorted.bit_depth], [640, 400, 4, 8]);
});

test('renders from several worker threads at once give the same bytes', async () => {
    const width = 40, height = 30;
    const samples = make_samples(width, height, 4, 8, 5);
    const params = { rotation: 45, noise: 0.5, block_height: 0.3 };
    const expected = bytes_of(render(samples, width, height, 4, 8, params));
    // Each worker is an environment of its own: it loads the host module and the add-on again.
    const source = `
        const { parentPort, workerData } = require('node:worker_threads');
        const host = require(workerData.module);
        const velmora = host.load(workerData.addon);
        const results = [];
        for (let i = 0; i < 5; ++i) {
            const r = velmora.vl4_render(workerData.samples.slice().buffer, ${width}, ${height}, 4, 8, workerData.params);
            results.push(Buffer.from(r.pixels).toString('base64'));
        }
        parentPort.postMessage(results);`;
    const run_worker = () => new Promise((resolve, reject) => {
        const worker = new Worker(source, { eval: true, workerData: { ...paths, samples, params } });
        worker.once('message', resolve);
        worker.once('error', reject);
    });
    const all = await Promise.all([run_worker(), run_worker(), run_worker()]);
    for (const results of all)
        for (const encoded of results) assert.ok(Buffer.from(encoded, 'base64').equals(expected));
});

test('the add-on called no slot the host leaves unused', () => {
    assert.deepEqual(load_host(paths.module).unusedSlotCalls(), []);
});
