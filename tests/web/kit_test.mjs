// What kit.mjs promises beyond the Linux build's bytes, which the random
// runs compare: the arrays given are never written, words and names that
// would not reach the program exactly are refused before it runs, the kinds
// of standard output, and the wasm bytes handed in.
//   KIT_MJS=<build>/web/kit.mjs node --test kit_test.mjs
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';

const kit = await import(pathToFileURL(process.env.KIT_MJS));
const bytes = (text) => new Uint8Array(Buffer.from(text, 'latin1'));
const text = (array) => (array === undefined ? undefined : Buffer.from(array).toString('latin1'));

test('no array given is written, whatever the run does with its file', async () => {
    const runs = [
        ['colvex', ['-o', '0', 'in.txt', 'out.txt']],  // out.txt emptied and written
        ['colvex', ['in.txt', 'in.txt']],               // refused
        ['colvex', ['in.txt', './out.txt']],
        ['endrim', []],
    ];
    for (const [program, args] of runs) {
        const files = { 'in.txt': bytes('a\tb  \r\n'), 'out.txt': bytes('an older, longer output\r\n') };
        const before = Object.fromEntries(Object.entries(files).map(([n, b]) => [n, text(b)]));
        const stdin = bytes('x\t \r\n');
        const r = await kit.run(program, args, { stdin, files });
        for (const [name, array] of Object.entries(files)) assert.equal(text(array), before[name], `${args}: ${name}`);
        assert.equal(text(stdin), 'x\t \r\n');
        if (args[3] === 'out.txt') assert.equal(text(r.files['out.txt']), 'a       b  \r\n\x1a');
    }
});

test('words and names that would not reach the program as given are refused before it runs', async () => {
    const refused = [
        ['cat', []],
        ['colvex', ['in.txt\0.bak', 'out.txt']],  // the name would end at the NUL
        ['colvex', ['in.txt', 'out\uD800.txt']],  // a lone surrogate has no UTF-8
        ['colvex', 'in.txt'],
    ];
    for (const [program, args] of refused) {
        const files = { 'in.txt': bytes('a\r\n') };
        await assert.rejects(kit.run(program, args, { files }), TypeError, `${program} ${JSON.stringify(args)}`);
    }
    // Names no file of a Linux folder has, the last over 255 bytes.
    for (const name of ['sub/in.txt', '.', '..', '', 'in.txt/', 'n'.repeat(256)])
        await assert.rejects(kit.run('colvex', [], { files: { [name]: bytes('') } }), TypeError, name);
    await assert.rejects(kit.run('colvex', [], { files: { 'in.txt': 'a' } }), TypeError);
    await assert.rejects(kit.run('colvex', [], { stdout: bytes('') }), TypeError);
});

test('standard output on a file, a sink, the null device and a terminal', async () => {
    const written = [];
    const sink = { write: (b) => (written.push(text(b)), b.length) };
    // colvex ends a file's or a pipe's output with a Ctrl-Z, a device's not.
    const kinds = [
        [undefined, 'a       b\r\n\x1a'],
        [sink, undefined, 'a       b\r\n\x1a'],
        ['null', undefined],
        ['console', 'a       b\r\n'],
    ];
    for (const [stdout, field, sunk] of kinds) {
        written.length = 0;
        const r = await kit.run('colvex', ['-o', '0'], { stdin: bytes('a\tb\n'), stdout });
        assert.equal(r.status, 0);
        assert.equal(text(r.stdout), field, String(stdout));
        assert.equal('stdout' in r, field !== undefined);
        if (sunk) assert.equal(written.join(''), sunk);
    }
});

test('wasm bytes handed in are the ones run', async () => {
    assert.throws(() => kit.provide('cat', new Uint8Array(0)), TypeError);
    const wasm = fs.readFileSync(new URL('./pageflat.wasm', pathToFileURL(process.env.KIT_MJS)));
    kit.provide('pageflat', new Uint8Array(8));
    await assert.rejects(kit.run('pageflat', [], { stdin: bytes('a\f\n') }));
    kit.provide('pageflat', wasm);
    assert.equal(text((await kit.run('pageflat', [], { stdin: bytes('a\f\n') })).stdout), 'a\r\n');
});
