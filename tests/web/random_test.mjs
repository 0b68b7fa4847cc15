// Random runs of the WebAssembly programs through kit.mjs against the Linux
// build, run as `program args < stdin > out 2> err` in a folder holding the
// same files: the same status, standard output, standard error and files.
// The words mix colvex's switches and numbers (bad ones too), names of
// files there and not there, one name twice or through ./, names with
// blanks and letters past ASCII; standard input and output are files, or a
// source read in random pieces, a sink, a sink that fills (a Linux file
// size limit of as many bytes) or the null device; or a fault (the Linux
// side's from the fault shim): a source that fails after N bytes, a sink
// that takes N bytes, fails once and then has room again; standard output
// and error one sink, as `> out 2>&1`. A table of colvex's names as Linux
// walks them runs first.
//   node random_test.mjs <kit.mjs> <colvex> <endrim> <pageflat> <fault shim> [rounds]
// KIT_WEB_SEED=n starts from another seed; each failure names its own.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [kit, colvex, endrim, pageflat, shim, roundsText] = process.argv.slice(2);
const { run } = await import(pathToFileURL(kit));
const natives = Object.fromEntries(Object.entries({ colvex, endrim, pageflat }).map(([k, v]) => [k, path.resolve(v)]));
const rounds = Number(roundsText || 300);
const firstSeed = Number(process.env.KIT_WEB_SEED || 20270103);

// mulberry32: a small generator whose runs a seed repeats.
function generator(seed) {
    let a = seed >>> 0;
    const next = () => {
        a = (a + 0x6d2b79f5) >>> 0;
        let t = a;
        t = Math.imul(t ^ (t >>> 15), t | 1);
        t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
        return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
    const below = (n) => Math.floor(next() * n);
    return { below, pick: (list) => list[below(list.length)], chance: (p) => next() < p };
}

// Text of DOS lines with tabs, runs of blanks, CRs, form feeds, the marker,
// NULs and long lines; now and then past a 64 KiB block.
function text(g) {
    const size = g.pick([0, 1, 20, 300, 3000, 3000, 70000]);
    const pieces = ['word', 'x', ' ', '   ', '\t', '\t\t', '\r\n', '\n', '\r', ' \r\n', '\f', '\x1a', '\0', 'é', '        '];
    let out = '';
    while (out.length < size) out += g.pick(pieces);
    return Buffer.from(out, 'latin1');
}

const NAMES = ['in.txt', 'out.txt', 'in.txt', 'out.txt', './in.txt', 'missing.txt', 'sub/x.txt', 'in.txt/', '',
               'my file.txt', 'Łódź.txt', 'a"b.txt'];
const SWITCHES = [['-x'], ['-'], ['--'], ['--tabs=4'], ['-i'], ['/?']];
const NUMBERS = ['0', '1', '3', '4', '8', '20', '21', '-1', '65540', '4x', ''];

// colvex: a few switches (now and then a bad one), then mostly two names;
// the other programs: a word or none, which they do not read.
function words(g, program) {
    const out = [];
    if (g.chance(0.05)) out.push(g.pick(['--help', '--version', '--helpx']));
    if (program !== 'colvex') {
        if (g.chance(0.3)) out.push(g.pick([...NAMES, '-x']));
        return out;
    }
    for (let i = g.below(3); i > 0; --i) {
        const number = g.chance(0.8) ? String(g.below(21)) : g.pick(NUMBERS);
        out.push(...(g.chance(0.5) ? [g.pick(['-i', '-o']), number] : [g.pick(['-i', '-o']) + number]));
    }
    if (g.chance(0.1)) out.push(...g.pick(SWITCHES));
    for (let i = g.pick([0, 1, 2, 2, 2, 3]); i > 0; --i)
        out.push(g.chance(0.6) ? g.pick(['in.txt', './in.txt', 'out.txt']) : g.pick(NAMES));
    return out;
}

// colvex's names as Linux walks them, each pair run once before the random
// rounds in a folder of in.txt and out.txt: a byte order mark starts a
// name of its own; `.`, `..` or a slash after a file's name reach no file,
// nor does a slash after a missing one; `./` and empty components are
// nothing; a component over 255 bytes (bytes, not letters) or a name over
// 4095 is too long, and one of the limit is not.
const deep = (size, name) => '.' + '/'.repeat(size - 1 - name.length) + name;
const NAMED = [
    ['in.txt', '\ufeffout.txt'], ['\ufeffin.txt', 'out.txt'],
    ['in.txt', 'out.txt/.'], ['in.txt', 'out.txt/'], ['in.txt', 'out.txt/..'],
    ['in.txt/.', 'new.txt'], ['in.txt/', 'new.txt'], ['in.txt', 'new.txt/'], ['in.txt', 'new.txt/.'],
    ['in.txt', '.'], ['in.txt', './'], ['..', 'out.txt'], ['.//in.txt', './/new.txt'], ['in.txt', 'sub/../out.txt'],
    ['in.txt', 'n'.repeat(255)], ['in.txt', 'n'.repeat(256)], ['in.txt', '\u00e9'.repeat(128)], ['n'.repeat(256), 'out.txt'],
    [deep(4095, 'in.txt'), deep(4095, 'new.txt')], [deep(4096, 'in.txt'), 'new.txt'], ['in.txt', deep(4096, 'new.txt')],
].map((args, i) => ({
    what: `named case ${i + 1}`, program: 'colvex', args, stdin: Buffer.from('x\ty\r\n'),
    files: { 'in.txt': Buffer.from('a\tb  \r\n'), 'out.txt': Buffer.from('an older output\r\n') },
}));

// One round's choices.
function choose(seed) {
    const g = generator(seed);
    const program = g.pick(['colvex', 'colvex', 'endrim', 'pageflat']);
    const c = { seed, program, args: words(g, program), stdin: text(g), files: {} };
    for (const name of ['in.txt', 'out.txt', 'my file.txt', 'Łódź.txt', 'a"b.txt'])
        if (g.chance(0.6)) c.files[name] = text(g);
    c.source = g.chance(0.3) ? 1 + g.below(5000) : 0;
    c.sink = g.chance(0.3);
    // A full disk on standard output only where no named file is written,
    // which the Linux limit would hold too.
    const names = c.args.filter((w) => !w.startsWith('-') && !w.startsWith('/'));
    if (names.length < 2 && g.chance(0.4)) {
        c.room = 1024 * (1 + g.below(4));
        while (c.stdin.length < 2 * c.room) c.stdin = Buffer.concat([c.stdin, text(g)]);
    }
    c.nullOutput = !c.room && g.chance(0.1);
    // Standard output and error one sink, as `> f 2>&1` makes them one opening.
    c.joined = !c.room && !c.nullOutput && g.chance(0.1);
    if (!c.room && !c.nullOutput && g.chance(0.3)) c.fault = { what: g.pick(['read', 'room']), after: g.below(c.stdin.length + 1) };
    return c;
}

// Standard input in pieces of `size` (all it is asked, for 0); a read
// fault fails every read after `after` bytes.
function source(bytes, size, after) {
    let at = 0;
    return {
        read: (max) => {
            if (at === after) throw new Error('a failed read');
            const n = Math.min(max, size || max, after - at);
            return bytes.subarray(at, (at += n));
        },
    };
}

async function onWeb(c) {
    const taken = [];
    let room = c.room || (c.fault && c.fault.what === 'room' ? c.fault.after : Infinity);
    let failed = false;
    const sink = {
        write: (bytes) => {
            if (room === 0 && c.fault && !failed) {
                failed = true;
                room = Infinity;
                throw new Error('a failed write');
            }
            const n = Math.min(bytes.length, room);
            room -= n;
            // A short write is the failure, as Linux's write loop meets the
            // shim's at once; then there is room again.
            if (n < bytes.length && c.fault) {
                failed = true;
                room = Infinity;
            }
            taken.push(Buffer.from(bytes.subarray(0, n)));
            return n;
        },
    };
    const readFault = c.fault && c.fault.what === 'read';
    const streamed = c.source || readFault;
    const r = await run(c.program, c.args, {
        stdin: streamed ? source(c.stdin, c.source, readFault ? c.fault.after : Infinity) : c.stdin,
        stdout: c.nullOutput ? 'null' : c.sink || c.room || c.fault || c.joined ? sink : undefined,
        stderr: c.joined ? sink : undefined,
        files: Object.fromEntries(Object.entries(c.files).map(([n, b]) => [n, new Uint8Array(b)])),
    });
    const stdout = c.nullOutput ? Buffer.alloc(0) : r.stdout ? Buffer.from(r.stdout) : Buffer.concat(taken);
    const files = Object.fromEntries(Object.entries(r.files).map(([n, b]) => [n, Buffer.from(b)]));
    return { status: r.status, stdout, stderr: c.joined ? Buffer.alloc(0) : Buffer.from(r.stderr), files };
}

function onLinux(c, work) {
    const folder = path.join(work, 'folder');
    fs.rmSync(work, { recursive: true, force: true });
    fs.mkdirSync(folder, { recursive: true });
    for (const [name, bytes] of Object.entries(c.files)) fs.writeFileSync(path.join(folder, name), bytes);
    fs.writeFileSync(path.join(work, 'stdin'), c.stdin);
    const limit = c.room ? `ulimit -f ${c.room / 1024}; ` : '';
    const env = { ...process.env };
    if (c.fault) {
        env.LD_PRELOAD = path.resolve(shim);
        env[c.fault.what === 'read' ? 'FAULT_READ' : 'FAULT_ROOM'] =
            `${path.join(work, c.fault.what === 'read' ? 'stdin' : 'stdout')}:${c.fault.after}`;
    }
    const out = c.nullOutput ? '/dev/null' : '../stdout';
    const err = c.joined ? '&1' : ' ../stderr';
    const r = spawnSync('bash', ['-c', `trap '' XFSZ; ${limit}exec "$@" < ../stdin > ${out} 2>${err}`, 'bash',
                                 natives[c.program], ...c.args], { cwd: folder, env });
    const files = {};
    for (const name of fs.readdirSync(folder)) files[name] = fs.readFileSync(path.join(folder, name));
    return {
        status: r.status,
        stdout: c.nullOutput ? Buffer.alloc(0) : fs.readFileSync(path.join(work, 'stdout')),
        stderr: c.joined ? Buffer.alloc(0) : fs.readFileSync(path.join(work, 'stderr')),
        files,
    };
}

// What differs between the two runs, in words.
function differences(web, linux) {
    const out = [];
    if (web.status !== linux.status) out.push(`status ${web.status} on the web, ${linux.status} on Linux`);
    for (const field of ['stdout', 'stderr'])
        if (!web[field].equals(linux[field]))
            out.push(`${field}: ${JSON.stringify(web[field].toString('latin1').slice(0, 200))} on the web, ` +
                     `${JSON.stringify(linux[field].toString('latin1').slice(0, 200))} on Linux`);
    const names = new Set([...Object.keys(web.files), ...Object.keys(linux.files)]);
    for (const name of names) {
        if (!web.files[name] || !linux.files[name]) out.push(`file ${name} only ${web.files[name] ? 'on the web' : 'on Linux'}`);
        else if (!web.files[name].equals(linux.files[name])) out.push(`file ${name} differs`);
    }
    return out;
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kit-web-random-'));
console.log(`${NAMED.length} named cases, then seeds ${firstSeed} to ${firstSeed + rounds - 1}`);
let failed = 0;
const statuses = {};
let full = 0, same = 0, faults = 0;
const cases = [...NAMED, ...Array.from({ length: rounds }, (_, i) => firstSeed + i)];
for (const each of cases) {
    const c = typeof each === 'number' ? choose(each) : each;
    const web = await onWeb(c);
    statuses[web.status] = (statuses[web.status] || 0) + 1;
    if (c.room && web.stdout.length === c.room) ++full;
    if (c.fault && web.status) ++faults;
    if (/same file|also standard/.test(web.stderr.toString())) ++same;
    const found = differences(web, onLinux(c, path.join(work, 'run')));
    if (found.length) {
        ++failed;
        const files = Object.entries(c.files).map(([n, b]) => `${n} (${b.length} bytes)`).join(', ');
        const args = c.args.map((a) => (a.length > 40 ? `${a.slice(0, 20)}...(${a.length} letters)` : a));
        console.log(`${c.what || `seed ${c.seed}`}: ${c.program} ${JSON.stringify(args)}, ${c.stdin.length} bytes in` +
                    `${c.source ? ` in pieces of ${c.source}` : ''}${c.sink ? ', out to a sink' : ''}` +
                    `${c.room ? `, ${c.room} bytes of room` : ''}${c.fault ? `, a ${c.fault.what} fault after ${c.fault.after} bytes` : ''}${c.nullOutput ? ', out on the null device' : ''}${c.joined ? ', out and err one sink' : ''}` +
                    `; files ${files || 'none'}\n  ${found.join('\n  ')}`);
    }
}
fs.rmSync(work, { recursive: true, force: true });
console.log(`statuses ${JSON.stringify(statuses)}; ${full} runs filled their room, ${faults} failed by a fault, ` +
            `${same} refused one file twice`);
console.log(`${cases.length - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
