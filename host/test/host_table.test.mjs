// The stand-in host's table, driven slot by slot by a small probe add-on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { load_host, default_paths } from '../velmora.mjs';

const host = load_host(default_paths().module);
const probe_path = process.env.VELMORA_PROBE_ADDON;
if (!probe_path) throw new Error('VELMORA_PROBE_ADDON is not set');
const probe = host.load(probe_path);

test('registers the probe functions on the exports object it was given', () => {
    assert.equal(typeof probe.probe_types, 'function');
    assert.equal(probe.probe_types.name, 'probe_types');
});

test('type codes: null and undefined 0, boolean 2, number 3, string 4, object 6, array 8', () => {
    const cases = [
        [null, 0],
        [undefined, 0],
        [[1, 2], 8],
        [true, 2],
        [1.5, 3],
        ['s', 4],
        [Symbol('x'), 5],
        [{}, 6],
        [new ArrayBuffer(4), 6],
        [new Float32Array(2), 6],
        [() => 0, 7],
        [10n, 13],
    ];
    for (const [value, code] of cases) {
        assert.deepEqual(probe.probe_types(value), [1, code], `type of ${String(value)}`);
    }
});

test('get_cb_info reports the real count and fills missing arguments with undefined', () => {
    assert.deepEqual(probe.probe_types(), [0]);
    assert.deepEqual(probe.probe_types(1, 'a', null, true, 5, 6), [6, 3, 4, 0, 2]);
});

test('values cross the table both ways intact', () => {
    const value = {
        n: null,
        flags: [true, false],
        numbers: [0, -0.5, 1e300, -2147483648],
        text: 'grüße \u{1F600}',
        nested: { a: { b: [] }, '3': 'index key' },
    };
    assert.deepEqual(probe.probe_copy(value), value);
    assert.equal(probe.probe_copy('a\0b'), 'a\0b');
    assert.equal(probe.probe_copy(undefined), null);
});

test('property names are own enumerable string keys only', () => {
    const base = { inherited: 1 };
    const value = Object.create(base);
    value.own = 2;
    value[Symbol('hidden')] = 3;
    Object.defineProperty(value, 'silent', { value: 4, enumerable: false });
    assert.deepEqual(probe.probe_copy(value), { own: 2 });
});

test('a property that throws on reading fails the read, and the exception does not escape', () => {
    const value = { before: 1, get broken() { throw new Error('getter'); }, after: 2 };
    assert.deepEqual(probe.probe_copy(value), { before: 1, broken: '<type_of failed>', after: 2 });
    const proxy = new Proxy({}, { ownKeys() { throw new Error('keys'); } });
    assert.deepEqual(probe.probe_copy(proxy), {});
});

test('values made in a closed add-on scope stay valid', () => {
    const kept = [];
    for (let i = 0; i < 2000; ++i) kept.push(probe.probe_scoped());
    for (const object of kept) assert.equal(object.text, 'x'.repeat(1000));
});

test('throw_error raises a script error with code and message', () => {
    assert.throws(() => probe.probe_throw('broken'), { message: 'broken', code: 'PROBE' });
});

test('create_error makes an error value without throwing it', () => {
    const error = probe.probe_error('E1', 'bad thing');
    assert.ok(error instanceof Error);
    assert.equal(error.message, 'bad thing');
    assert.equal(error.code, 'E1');
});

test('array buffers: read, and a new one written through its pointer', () => {
    const input = new Uint8Array([0, 1, 254, 255]);
    const out = probe.probe_invert(input.buffer);
    assert.ok(out instanceof ArrayBuffer);
    assert.deepEqual([...new Uint8Array(out)], [255, 254, 1, 0]);
    assert.equal(probe.probe_invert(input), false, 'a typed array is not an array buffer');
    assert.equal(probe.probe_invert('text'), false);
    assert.equal(probe.probe_invert(new ArrayBuffer(0)).byteLength, 0);
});

test('a registered function gets back the data pointer it was created with', () => {
    const fn = probe.probe_function();
    assert.equal(fn.name, 'tagged');
    assert.equal(fn(), 1234);
});

test('create_promise gives a real promise', () => {
    assert.ok(probe.probe_promise() instanceof Promise);
});

test('every unused slot reports a failure status', () => {
    const results = probe.probe_unused();
    assert.equal(results.length, 68);
    for (const [slot, status] of results) assert.notEqual(status, 0, `slot ${slot}`);
    const called = host.unusedSlotCalls();
    assert.equal(called.length, 68);
    assert.deepEqual(new Set(called), new Set(results.map(([slot]) => slot)));
});

async function wait_for_log(length) {
    for (let i = 0; i < 500; ++i) {
        const log = probe.probe_queue_log();
        if (log.length >= length) return log;
        await sleep(10);
    }
    return probe.probe_queue_log();
}

test('queue_work runs on the work pool, then a completion it queues runs on the main thread', async () => {
    assert.equal(probe.probe_queue(), 0);
    const log = await wait_for_log(4);
    // The work's finaliser runs on the main thread after the work; the completion it queued
    // from the pool may come before or after that finaliser.
    assert.equal(log.length, 4);
    assert.equal(log[0], 'work@pool');
    const rest = log.slice(1);
    assert.ok(rest.includes('work-final@main'), log.join());
    assert.ok(
        rest.indexOf('completion@main') < rest.indexOf('completion-final@main'),
        log.join(),
    );
    assert.ok(rest.indexOf('completion@main') >= 0, log.join());
});

test('queue_completion from the main thread runs later, then its finaliser', async () => {
    assert.equal(probe.probe_complete_here(), 0);
    assert.deepEqual(probe.probe_queue_log(), [], 'runs only after the call has returned');
    assert.deepEqual(await wait_for_log(2), ['direct@main', 'direct-final@main']);
});

test('work that throws is dropped, and its finaliser still runs', async () => {
    assert.equal(probe.probe_queue_throwing(), 0);
    assert.deepEqual(await wait_for_log(1), ['throwing-final@main']);
});

test('terminate reaches the add-on; loading twice registers again', () => {
    const before = probe.probe_terminations();
    host.terminate(probe_path);
    assert.equal(probe.probe_terminations(), before + 1);
    const again = host.load(probe_path);
    assert.notEqual(again, probe);
    assert.equal(typeof again.probe_copy, 'function');
});

test('load reports a missing library or missing exports', () => {
    assert.throws(() => host.load('/nonexistent/x.uxpaddon'), /cannot load/);
    assert.throws(() => host.load(default_paths().module), /does not export uxp_addon_init/);
    assert.throws(() => host.load(), TypeError);
});
