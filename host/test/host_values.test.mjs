// The host value model and the task on a real JavaScript engine, through a probe add-on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { load_host, default_paths } from '../velmora.mjs';

const probe_path = process.env.VELMORA_VALUES_PROBE;
const skip = probe_path ? false : 'built without the host value helpers';
const probe = probe_path ? load_host(default_paths().module).load(probe_path) : null;

test('script values survive the value model both ways', { skip }, () => {
    const cases = [
        null,
        true,
        -0.125,
        'grüße \u{1F600}',
        [],
        [1, 'two', [3, [4]], { five: 5 }],
        { b: 1, a: [true, null], nested: { deeper: { x: 'y' } } },
    ];
    for (const value of cases) assert.deepEqual(probe.values_copy(value), value);
    assert.equal(probe.values_copy(undefined), null);
    // The model reads a script string up to its first zero byte.
    assert.equal(probe.values_copy('a\0b'), 'a');
});

test('objects come back with their keys in sorted order', { skip }, () => {
    assert.deepEqual(Object.keys(probe.values_copy({ b: 1, a: 2, c: 3 })), ['a', 'b', 'c']);
});

test('values the model does not hold are refused with its message', { skip }, () => {
    for (const value of [() => 1, Symbol('s'), 10n]) {
        assert.throws(() => probe.values_copy(value), { message: 'unsupported type' }, String(value));
    }
});

test('a task runs its work on the pool and its completion on the main thread', { skip }, async () => {
    const promise = probe.values_task(21);
    assert.ok(promise instanceof Promise);
    let log = [];
    for (let i = 0; i < 500 && log.length < 2; ++i) {
        await sleep(10);
        log = probe.values_task_log();
    }
    assert.deepEqual(log, ['work@pool', 'complete 42 deferred@main']);
});
