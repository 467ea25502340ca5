// One settings list: the add-on's own table (read order, which keys are booleans, and what
// read_params does with each key) is the reference, and the render command's list and the
// README's settings table must name the same keys in the same order with the same types and
// defaults.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { settings } from '../settings.mjs';
import { repo_root } from '../velmora.mjs';

// The add-on's table, printed by a program built with the tests.
function addon_settings() {
    const program = process.env.VELMORA_SETTING_KEYS;
    assert.ok(program, 'VELMORA_SETTING_KEYS is not set');
    const result = spawnSync(program, [], { encoding: 'utf8' });
    assert.equal(result.status, 0, `setting key listing failed: ${result.stderr}`);
    return JSON.parse(result.stdout);
}

const readme_types = { integer: 'int', number: 'float', boolean: 'bool' };

// The rows of the markdown table under "## Settings": key, type and default, in order.
function readme_settings(text) {
    const section = text.split(/^## /m).find((s) => s.startsWith('Settings\n'));
    assert.ok(section, 'the README has no "## Settings" section');
    const rows = [];
    for (const line of section.split('\n')) {
        const cells = line.split('|').slice(1, -1).map((c) => c.trim());
        if (cells.length < 3 || cells[0] === 'key' || /^-+$/.test(cells[0])) continue;
        const unquote = (c) => c.replace(/^`(.*)`$/, '$1');
        const type = readme_types[cells[1]] ?? `unknown type "${cells[1]}"`;
        const text_default = unquote(cells[2]);
        const value = type === 'bool' ? text_default === 'true' ? true : text_default === 'false' ? false : text_default
                                      : Number(text_default);
        rows.push({ key: unquote(cells[0]), type, default: value, meaning: cells[3] });
    }
    return rows;
}

// A listed default against the add-on's: a float field holds the nearest single-precision
// value of the listed number.
function same_default(type, listed, addon) {
    if (type === 'float') return typeof listed === 'number' && Math.fround(listed) === addon;
    return listed === addon;
}

// Every way a list departs from the add-on's table, one text each; empty when they agree.
function differences(reference, listed, source) {
    const out = [];
    const reference_keys = new Set(reference.map((s) => s.key));
    const listed_keys = new Set(listed.map((s) => s.key));
    for (const s of reference) if (!listed_keys.has(s.key)) out.push(`${source} lacks "${s.key}"`);
    for (const s of listed) if (!reference_keys.has(s.key)) out.push(`${source} has "${s.key}", which the add-on does not read`);
    if (out.length === 0 && listed.length !== reference.length) out.push(`${source} lists a key twice`);
    if (out.length > 0) return out;
    for (let i = 0; i < reference.length; ++i) {
        const want = reference[i];
        const got = listed[i];
        if (got.key !== want.key) {
            out.push(`${source} lists "${got.key}" at ${i}, the add-on reads "${want.key}" there`);
            continue;
        }
        if (got.type !== want.type) out.push(`${source}: "${want.key}" is ${got.type}, the add-on reads ${want.type}`);
        else if (!same_default(want.type, got.default, want.default))
            out.push(`${source}: "${want.key}" defaults to ${got.default}, the add-on to ${want.default}`);
    }
    return out;
}

const reference = addon_settings();
const readme = readme_settings(readFileSync(join(repo_root, 'README.md'), 'utf8'));

test('the add-on reads 32 keys, each into a field of its own type', () => {
    assert.equal(reference.length, 32);
    assert.equal(new Set(reference.map((s) => s.key)).size, 32);
    for (const s of reference) {
        assert.notEqual(s.type, 'unread', `"${s.key}" changes no single field`);
        assert.equal(s.is_bool, s.type === 'bool', s.key);
    }
});

test('the render command lists the add-on\'s keys, in order, with their types and defaults', () => {
    assert.deepEqual(differences(reference, settings, 'host/settings.mjs'), []);
});

test('the README\'s settings table lists the add-on\'s keys, in order, with their types and defaults', () => {
    assert.equal(readme.length, 32);
    assert.deepEqual(differences(reference, readme, 'README.md'), []);
});

test('the README and the render command give each key the same meaning', () => {
    const meanings = new Map(settings.map((s) => [s.key, s.meaning]));
    for (const row of readme) assert.equal(row.meaning, meanings.get(row.key), row.key);
});

test('a key added, dropped, moved or retyped in one list is reported', () => {
    const copy = () => settings.map((s) => ({ ...s }));
    const added = [...copy(), { key: 'new_key', type: 'int', default: 0 }];
    const dropped = copy().filter((s) => s.key !== 'blur');
    const moved = copy();
    [moved[0], moved[1]] = [moved[1], moved[0]];
    const retyped = copy();
    retyped[6].type = 'int';
    const redefaulted = copy();
    redefaulted[27].default = !redefaulted[27].default;
    const renamed = copy();
    renamed[3].key = 'outputs';
    const cases = [
        [added, /has "new_key"/],
        [dropped, /lacks "blur"/],
        [moved, /lists "sortby" at 0/],
        [retyped, /"rotation" is int, the add-on reads float/],
        [redefaulted, /"fill" defaults to false/],
        [renamed, /lacks "output"/],
        [[...copy(), copy()[0]], /lists a key twice/],
    ];
    for (const [listed, message] of cases) {
        const found = differences(reference, listed, 'list');
        assert.ok(found.some((text) => message.test(text)), `${message}: ${found.join('; ')}`);
    }
});
