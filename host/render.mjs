// The render command: one PNG through vl4_render into another.
//
//   render [input.png] [output.png] [key=value ...] [--params file.json]
//
// Without an input it renders a sample image it makes itself. Run through scripts/render.sh,
// which builds the add-on and the host first.
import { readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { basename, dirname, extname, join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { fileURLToPath } from 'node:url';
import { load_addon } from './velmora.mjs';
import { read_png, write_png, encode_png } from './png_io.mjs';
import { make_sample_image } from './sample_image.mjs';
import {
    settings,
    settings_by_key,
    parse_setting,
    check_settings_object,
    changed_settings,
} from './settings.mjs';

const USAGE = `usage: render [input.png] [output.png] [key=value ...] [--params file.json]

Sorts the pixels of input.png with the Velmora4 add-on and writes output.png (default:
<input>-sorted.png beside the input). Without an input it renders a sample image to
velmora-sample-sorted.png, and writes the sample itself to velmora-sample.png.

Settings are given as key=value (numbers, or true/false) or as a JSON object in a file;
key=value wins over the file. Known keys:
${settings.map((s) => `  ${s.key.padEnd(18)} ${s.type.padEnd(5)} default ${String(s.default)}`).join('\n')}
`;

export class UsageError extends Error {}

export function parse_arguments(argv) {
    const options = { input: null, output: null, settings: {}, params_file: null, help: false };
    const files = [];
    const inline = [];
    for (let i = 0; i < argv.length; ++i) {
        const arg = argv[i];
        if (arg === '--help' || arg === '-h') {
            options.help = true;
        } else if (arg === '--params') {
            if (i + 1 >= argv.length) throw new UsageError('--params needs a file name');
            options.params_file = argv[++i];
        } else if (arg.startsWith('--params=')) {
            options.params_file = arg.slice('--params='.length);
        } else if (arg.startsWith('-') && arg.length > 1) {
            throw new UsageError(`unknown option ${arg}`);
        } else if (arg.includes('=')) {
            const at = arg.indexOf('=');
            inline.push([arg.slice(0, at), arg.slice(at + 1)]);
        } else {
            files.push(arg);
        }
    }
    if (files.length > 2) throw new UsageError(`too many file names: ${files.join(', ')}`);
    [options.input = null, options.output = null] = files;

    if (options.params_file) {
        let object;
        try {
            object = JSON.parse(readFileSync(options.params_file, 'utf8'));
        } catch (error) {
            throw new UsageError(`cannot read settings from ${options.params_file}: ${error.message}`);
        }
        Object.assign(options.settings, check_settings_object(object, options.params_file));
    }
    for (const [key, text] of inline) {
        if (!settings_by_key.has(key)) throw new UsageError(`unknown setting "${key}" (see --help)`);
        try {
            options.settings[key] = parse_setting(key, text);
        } catch (error) {
            throw new UsageError(error.message);
        }
    }
    return options;
}

function default_output(input) {
    if (!input) return 'velmora-sample-sorted.png';
    const stem = basename(input, extname(input));
    return join(dirname(input), `${stem}-sorted.png`);
}

// Widens 3-channel 8-bit samples to RGBA, for writing the sample image itself.
function with_alpha(image) {
    const count = image.width * image.height;
    const src = new Uint8Array(image.pixels);
    const rgba = new Uint8Array(count * 4);
    for (let i = 0; i < count; ++i) {
        rgba.set(src.subarray(i * 3, i * 3 + 3), i * 4);
        rgba[i * 4 + 3] = 255;
    }
    return { ...image, channels: 4, pixels: rgba.buffer };
}

function format_value(value) {
    return typeof value === 'number' ? String(value) : JSON.stringify(value);
}

export function run(argv, log = console.log) {
    const options = parse_arguments(argv);
    if (options.help) {
        log(USAGE);
        return 0;
    }
    const output = options.output ?? default_output(options.input);

    let image;
    if (options.input) {
        image = read_png(options.input);
    } else {
        image = make_sample_image();
        const sample_path = join(dirname(output), 'velmora-sample.png');
        try {
            writeFileSync(sample_path, encode_png(with_alpha(image)));
        } catch (error) {
            throw new Error(`cannot write ${sample_path}: ${error.message}`);
        }
        log(`no input given: rendering the sample image ${sample_path}`);
    }

    const addon = load_addon();
    const init = addon.vl4_init();
    if (!init || init.success !== true) throw new Error(`vl4_init failed: ${init?.error ?? 'no result'}`);

    log(`Velmora4 ${addon.vl4_get_version()}: ${options.input ?? 'sample'} ` +
        `${image.width}x${image.height}, ${image.channels} channels, ${image.bit_depth}-bit`);
    const changed = changed_settings(options.settings);
    if (changed.length === 0) {
        log('settings: all defaults');
    } else {
        log('settings that differ from the defaults:');
        for (const { key, value, default: fallback } of changed)
            log(`  ${key} = ${format_value(value)} (default ${format_value(fallback)})`);
    }

    const start = performance.now();
    const result = addon.vl4_render(image.pixels, image.width, image.height, image.channels,
                                    image.bit_depth, options.settings);
    const elapsed = performance.now() - start;
    if (!result || typeof result !== 'object') throw new Error('vl4_render returned no result');
    if (result.success === false) throw new Error(`render failed: ${result.error}`);
    if (!(result.pixels instanceof ArrayBuffer)) throw new Error('vl4_render returned no pixels');

    write_png(output, { width: result.width, height: result.height, bit_depth: result.bitDepth,
                        pixels: result.pixels });
    log(`rendered in ${elapsed.toFixed(1)} ms: ${output}`);
    return 0;
}

if (process.argv[1] && realpathSync(process.argv[1]) === fileURLToPath(import.meta.url)) {
    try {
        process.exitCode = run(process.argv.slice(2));
    } catch (error) {
        console.error(`render: ${error.message}`);
        if (error instanceof UsageError) console.error('run with --help for the usage');
        process.exitCode = error instanceof UsageError ? 2 : 1;
    }
}
