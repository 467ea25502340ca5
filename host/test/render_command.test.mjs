// The render command's own pieces: settings parsing, PNG conversion, the sample image.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import { settings, default_settings, parse_setting, check_settings_object, changed_settings } from '../settings.mjs';
import { decode_png, encode_png, encode_png_codes, png16_to_sample, sample_to_png16 } from '../png_io.mjs';
import { make_sample_image } from '../sample_image.mjs';
import { parse_arguments, UsageError } from '../render.mjs';
import { repo_root } from '../velmora.mjs';

const temp = mkdtempSync(join(tmpdir(), 'velmora-command-'));

test('the settings table holds the 32 keys: 26 numbers and 6 booleans', () => {
    assert.equal(settings.length, 32);
    assert.equal(new Set(settings.map((s) => s.key)).size, 32);
    assert.equal(settings.filter((s) => s.type === 'bool').length, 6);
    for (const s of settings) assert.equal(typeof s.default, s.type === 'bool' ? 'boolean' : 'number', s.key);
});

test('command-line values are typed by the settings table', () => {
    const good = [
        ['trigger', '3', 3],
        ['trigger', '-2', -2],
        ['rotation', '12.5', 12.5],
        ['rotation', '-1e3', -1000],
        ['threshold', ' 0.25 ', 0.25],
        ['rotation', 'Infinity', Infinity],
        ['invert', 'true', true],
        ['fill', 'false', false],
    ];
    for (const [key, text, value] of good) assert.equal(parse_setting(key, text), value, `${key}=${text}`);
    const bad = [
        ['trigger', '2.5', /whole number/],
        ['trigger', 'x', /whole number/],
        ['noise_seed', '3000000000', /between/],
        ['rotation', '', /takes a number/],
        ['rotation', 'abc', /takes a number/],
        ['invert', '1', /true or false/],
        ['invert', 'yes', /true or false/],
        ['no_such_key', '1', /unknown setting "no_such_key"/],
    ];
    for (const [key, text, message] of bad) assert.throws(() => parse_setting(key, text), message, `${key}=${text}`);
});

test('a params file must hold known keys with values of their type', () => {
    assert.deepEqual(check_settings_object({ trigger: 3, invert: true }, 'f.json'), { trigger: 3, invert: true });
    const bad = [
        [[], /JSON object/],
        [null, /JSON object/],
        [{ trigger: '3' }, /"trigger" takes a whole number/],
        [{ invert: 1 }, /"invert" takes true or false/],
        [{ rotation: true }, /"rotation" takes a number/],
        [{ rotatoin: 5 }, /unknown setting "rotatoin"/],
    ];
    for (const [object, message] of bad) assert.throws(() => check_settings_object(object, 'f.json'), message);
});

test('arguments: files, key=value over the params file, errors', () => {
    const params = join(temp, 'params.json');
    writeFileSync(params, JSON.stringify({ trigger: 2, rotation: 45 }));
    const parsed = parse_arguments(['in.png', 'trigger=5', '--params', params, 'out.png', 'invert=true']);
    assert.equal(parsed.input, 'in.png');
    assert.equal(parsed.output, 'out.png');
    assert.deepEqual(parsed.settings, { trigger: 5, rotation: 45, invert: true });
    assert.deepEqual(parse_arguments([]).settings, {});
    assert.equal(parse_arguments([]).input, null);
    const bad = [
        [['a.png', 'b.png', 'c.png'], /too many file names/],
        [['--params'], /needs a file name/],
        [['--params', join(temp, 'missing.json')], /cannot read settings/],
        [['--frobnicate'], /unknown option/],
        [['colour=3'], /unknown setting "colour"/],
        [['blur=wide'], /"blur" takes a whole number, got "wide"/],
    ];
    for (const [argv, message] of bad) {
        assert.throws(() => parse_arguments(argv), (e) => e instanceof UsageError && message.test(e.message), argv.join(' '));
    }
});

test('only settings that differ from their default are listed', () => {
    assert.deepEqual(changed_settings(default_settings()), []);
    assert.deepEqual(changed_settings({ trigger: 7, fill: false, rotation: 10 }), [
        { key: 'rotation', value: 10, default: 0 },
        { key: 'fill', value: false, default: true },
    ]);
});

test('16-bit PNG codes map onto the add-on range 0..32768 and every sample code comes back', () => {
    assert.equal(png16_to_sample(0), 0);
    assert.equal(png16_to_sample(65535), 32768);
    assert.equal(sample_to_png16(32768), 65535);
    for (let s = 0; s <= 32768; ++s) assert.equal(png16_to_sample(sample_to_png16(s)), s);
});

test('PNG input: grey is widened to RGB, alpha decides 3 or 4 channels, depth is kept', () => {
    const cases = [
        { name: 'grey 8', grey: true, channels: 1, bit_depth: 8, codes: [0, 128, 255, 7],
          want: { channels: 3, bit_depth: 8, samples: [0, 0, 0, 128, 128, 128, 255, 255, 255, 7, 7, 7] } },
        { name: 'grey+alpha 8', grey: true, channels: 2, bit_depth: 8, codes: [10, 20, 30, 40, 50, 60, 70, 80],
          want: { channels: 4, bit_depth: 8, samples: [10, 10, 10, 20, 30, 30, 30, 40, 50, 50, 50, 60, 70, 70, 70, 80] } },
        { name: 'RGB 8', channels: 3, bit_depth: 8, codes: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12],
          want: { channels: 3, bit_depth: 8, samples: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12] } },
        { name: 'RGBA 16', channels: 4, bit_depth: 16,
          codes: [0, 65535, 32768, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13],
          want: { channels: 4, bit_depth: 16, samples: [0, 32768, 16384, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7] } },
        { name: 'grey 16', grey: true, channels: 1, bit_depth: 16, codes: [65535, 0, 2, 40000],
          want: { channels: 3, bit_depth: 16, samples: [32768, 32768, 32768, 0, 0, 0, 1, 1, 1, 20000, 20000, 20000] } },
    ];
    for (const c of cases) {
        const image = decode_png(encode_png_codes({ width: 2, height: 2, ...c }));
        assert.equal(image.width, 2, c.name);
        assert.equal(image.channels, c.want.channels, c.name);
        assert.equal(image.bit_depth, c.want.bit_depth, c.name);
        const Samples = c.want.bit_depth === 16 ? Uint16Array : Uint8Array;
        assert.deepEqual([...new Samples(image.pixels)], c.want.samples, c.name);
    }
});

// A PNG written chunk by chunk, for the formats pngjs does not write: low bit depths and
// palettes. rows: the scanlines' bytes, each without its filter byte.
function raw_png(width, height, depth, color_type, rows, chunks = []) {
    const crc_table = Array.from({ length: 256 }, (_, n) => {
        let c = n;
        for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
        return c >>> 0;
    });
    const crc = (bytes) => {
        let c = 0xffffffff;
        for (const b of bytes) c = crc_table[(c ^ b) & 0xff] ^ (c >>> 8);
        return (c ^ 0xffffffff) >>> 0;
    };
    const chunk = (type, data) => {
        const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
        const out = Buffer.alloc(12 + data.length);
        out.writeUInt32BE(data.length, 0);
        body.copy(out, 4);
        out.writeUInt32BE(crc(body), 8 + data.length);
        return out;
    };
    const header = Buffer.alloc(13);
    header.writeUInt32BE(width, 0);
    header.writeUInt32BE(height, 4);
    header[8] = depth;
    header[9] = color_type;
    const scanlines = Buffer.concat(rows.map((row) => Buffer.from([0, ...row])));
    return Buffer.concat([
        Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
        chunk('IHDR', header),
        ...chunks.map(([type, data]) => chunk(type, Buffer.from(data))),
        chunk('IDAT', deflateSync(scanlines)),
        chunk('IEND', Buffer.alloc(0)),
    ]);
}

test('PNG input: 1-bit grey and palette files arrive as 8-bit samples', () => {
    // 1-bit grey, 4 pixels 0 1 0 1: the bits 0101 in the first byte's high nibble.
    const grey = decode_png(raw_png(4, 1, 1, 0, [[0b01010000]]));
    assert.equal(grey.channels, 3);
    assert.equal(grey.bit_depth, 8);
    assert.deepEqual([...new Uint8Array(grey.pixels)], [0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255]);
    // Palette of two colours, the second half transparent through tRNS: 4 channels.
    const palette = decode_png(raw_png(2, 1, 8, 3, [[1, 0]], [['PLTE', [10, 20, 30, 200, 100, 50]], ['tRNS', [255, 128]]]));
    assert.equal(palette.channels, 4);
    assert.deepEqual([...new Uint8Array(palette.pixels)], [200, 100, 50, 128, 10, 20, 30, 255]);
    assert.throws(() => decode_png(Buffer.from('not a png')), /not a readable PNG/);
});

test('PNG output is RGBA in the depth of the samples, and reads back as written', () => {
    for (const bit_depth of [8, 16]) {
        const Samples = bit_depth === 16 ? Uint16Array : Uint8Array;
        const max = bit_depth === 16 ? 32768 : 255;
        const samples = Samples.from({ length: 3 * 2 * 4 }, (_, i) => (i * 997) % (max + 1));
        const bytes = encode_png({ width: 3, height: 2, bit_depth, pixels: samples.buffer });
        const back = decode_png(bytes);
        assert.equal(back.channels, 4);
        assert.equal(back.bit_depth, bit_depth);
        assert.deepEqual([...new Samples(back.pixels)], [...samples]);
    }
});

test('the sample image is the same on every run', () => {
    const a = make_sample_image(64, 40);
    const b = make_sample_image(64, 40);
    assert.equal(a.channels, 3);
    assert.equal(a.pixels.byteLength, 64 * 40 * 3);
    assert.deepEqual(new Uint8Array(a.pixels), new Uint8Array(b.pixels));
});

test("the README's settings table matches the command's", () => {
    const readme = readFileSync(join(repo_root, 'README.md'), 'utf8');
    for (const s of settings) {
        const row = readme.split('\n').find((line) => line.startsWith(`| \`${s.key}\` |`));
        assert.ok(row, `README lists ${s.key}`);
        const cells = row.split('|').map((cell) => cell.trim());
        assert.equal(cells[2], s.type === 'bool' ? 'boolean' : s.type === 'int' ? 'integer' : 'number', s.key);
        assert.equal(cells[3], `\`${String(s.default)}\``, s.key);
    }
});
