// PNG files to and from the add-on's sample buffers. The add-on's 16-bit samples run from 0
// to 32768, a PNG's from 0 to 65535: both directions rescale and round to the nearest code.
import { readFileSync, writeFileSync } from 'node:fs';
import pngjs from 'pngjs';

const { PNG } = pngjs;

export const PNG_16_MAX = 65535;
export const SAMPLE_16_MAX = 32768;

export const png16_to_sample = (v) => Math.round((v * SAMPLE_16_MAX) / PNG_16_MAX);
export const sample_to_png16 = (s) => Math.min(PNG_16_MAX, Math.round((s * PNG_16_MAX) / SAMPLE_16_MAX));

// Decodes a PNG into { width, height, channels, bit_depth, pixels }: pixels an ArrayBuffer of
// interleaved samples, 3 channels when the file has no alpha (grey is widened to RGB), 4 with
// alpha; 8-bit files (and 1-, 2-, 4-bit and palette ones, widened to 8) give 8-bit samples,
// 16-bit files 16-bit samples.
export function decode_png(bytes, name = 'input') {
    let png;
    try {
        png = PNG.sync.read(bytes, { skipRescale: true });
        // Below 8 bits only the rescale brings the samples to 0..255.
        if (png.depth < 8) png = PNG.sync.read(bytes);
    } catch (error) {
        throw new Error(`${name} is not a readable PNG: ${error.message}`);
    }
    const { width, height } = png;
    const deep = png.depth === 16;
    const channels = png.alpha ? 4 : 3;
    const count = width * height;
    const rgba = png.data; // 4 samples a pixel: Uint16Array when deep, else a Buffer
    const out = deep ? new Uint16Array(count * channels) : new Uint8Array(count * channels);
    for (let i = 0, o = 0; i < count; ++i) {
        for (let c = 0; c < channels; ++c, ++o) {
            const v = rgba[i * 4 + c];
            out[o] = deep ? png16_to_sample(v) : v;
        }
    }
    return { width, height, channels, bit_depth: deep ? 16 : 8, pixels: out.buffer };
}

export function read_png(path) {
    let bytes;
    try {
        bytes = readFileSync(path);
    } catch (error) {
        throw new Error(`cannot read ${path}: ${error.code === 'ENOENT' ? 'no such file' : error.message}`);
    }
    return decode_png(bytes, path);
}

// Encodes 4-channel samples (RGBA, 8 or 16 bits as the add-on returns them) as an RGBA PNG of
// the same bit depth.
export function encode_png({ width, height, bit_depth, pixels }) {
    if (bit_depth !== 8 && bit_depth !== 16) throw new Error(`cannot write ${bit_depth}-bit samples as PNG`);
    const count = width * height * 4;
    let data;
    if (bit_depth === 8) {
        data = Buffer.from(pixels, 0, count);
    } else {
        const samples = new Uint16Array(pixels, 0, count);
        const wide = new Uint16Array(count);
        for (let i = 0; i < count; ++i) wide[i] = sample_to_png16(samples[i]);
        data = Buffer.from(wide.buffer);
    }
    const png = new PNG({ width, height, bitDepth: bit_depth, colorType: 6, inputColorType: 6, inputHasAlpha: true });
    png.data = data;
    return PNG.sync.write(png, { bitDepth: bit_depth, colorType: 6, inputColorType: 6, inputHasAlpha: true });
}

export function write_png(path, image) {
    const bytes = encode_png(image);
    try {
        writeFileSync(path, bytes);
    } catch (error) {
        throw new Error(`cannot write ${path}: ${error.message}`);
    }
}

// Encodes an RGB or RGBA image of 8 or 16 bits per sample (PNG codes) as is; for test inputs.
export function encode_png_codes({ width, height, channels, bit_depth, codes, grey = false }) {
    const colorType = grey ? (channels === 2 ? 4 : 0) : channels === 4 ? 6 : 2;
    const inputColorType = colorType;
    const data = bit_depth === 16 ? Buffer.from(Uint16Array.from(codes).buffer) : Buffer.from(codes);
    const png = new PNG({ width, height });
    png.data = data;
    return PNG.sync.write(png, { bitDepth: bit_depth, colorType, inputColorType, inputHasAlpha: channels === 4 || channels === 2 });
}
