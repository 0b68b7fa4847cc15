// The DOS text kit's three programs as WebAssembly, for node 18 or later and
// for browsers (a page, or a Web Worker), from one ES module that sits
// beside colvex.wasm, endrim.wasm and pageflat.wasm.
//
//   import { run } from './kit.mjs';
//   const r = await run('colvex', ['-o', '4', 'in.txt', 'out.txt'], { files: { 'in.txt': bytes } });
//   // r.status, r.stdout, r.stderr: what the program said; r.files['out.txt']: its output
//
// run(program, args, { stdin, stdout, stderr, files }) runs `program`
// ('colvex', 'endrim' or 'pageflat') with `args`, the words as typed, and
// resolves to { status, stdout, stderr, files }: what the Linux build gives
// run as `program args < stdin > out 2> err` in a folder that holds `files`
// and nothing else, the same status, bytes and messages, the same refusals.
// Each run is a fresh instance of the program; nothing carries over.
//
// What the run sees:
// - `files`: an object of named Uint8Arrays, the folder the run works in.
//   A name is walked as Linux walks it there (`./in.txt` and `.//in.txt`
//   are in.txt; `in.txt/.`, `in.txt/` and `new/` are no file; a component
//   over 255 bytes or a name over 4095 is too long), its bytes as typed, a
//   byte order mark at its start included; no other folder is there, so a
//   name with another folder in it is not found and cannot be created.
//   Each name given is one file, so `colvex in.txt in.txt` and
//   `colvex in.txt ./in.txt` are refused as on Linux. The result's `files` holds every named file after
//   the run, those created included; a file the run did not write is the
//   array it was given, and no array given is ever written.
// - `stdin`: a Uint8Array is a disk file of its own (none of `files`), read
//   from its start; a source `{ read(max) }` is a pipe: read(max) returns a
//   Uint8Array of at most `max` bytes (more are kept for the next read), an
//   empty one at the end, and a throw is a failed read. Omitted: empty.
// - `stdout`, `stderr`: omitted, each is a disk file of its own, returned
//   as the result's `stdout` and `stderr`, so colvex ends both with its
//   Ctrl-Z as it does on a file. A sink `{ write(bytes) }` is a pipe:
//   write returns the count of bytes it took, and fewer than given, or a
//   throw, is a full disk or a failed write (the run then says so and ends
//   with status 1, and nothing more reaches the sink); with a sink the
//   result has no such field. The same sink given for both is one opening
//   (as `> f 2>&1`); otherwise each stream is a file of its own, never one
//   of the others, so the refusals of `< f > f` cannot arise here.
// - 'null' for any of the three is the null device (read: at its end;
//   written: taken and dropped, no Ctrl-Z from colvex; the result has no
//   such field); 'console' for `stdout` or `stderr` is a terminal, whose
//   bytes come back as the result's field: colvex writes no Ctrl-Z there
//   either.
// - No environment; the program's path is its name. A command line of
//   more than 128 KiB is refused (a RangeError), before the program starts.
// Sources and sinks are called synchronously, as the program asks (in a
// Worker: FileReaderSync on a File's slices, an OPFS sync access handle; in
// node: fs.readSync and fs.writeSync).
//
// Loading: in node each .wasm is read from beside this module; in a
// browser it is fetched from there, unless its bytes were handed in first
// with provide(program, bytes) (a single-file page has no files beside it).
// A module is compiled once and instantiated afresh for each run.

export const programs = ['colvex', 'endrim', 'pageflat'];

// The cache's kinds of file (dos/cache.h) and DOS's device words and errors.
const DISK = 1, PIPE = 2, TERMINAL = 3;
const FILE_WORD = 0x0002, NULL_WORD = 0x8084, CONSOLE_WORD = 0x80d3;
const FILE_NOT_FOUND = 2, PATH_NOT_FOUND = 3, ACCESS_DENIED = 5, INVALID_HANDLE = 6;
// Linux's limits: a component of at most 255 bytes, a name under 4096.
const NAME_MAX = 255, PATH_MAX = 4096;

const compiled = new Map();
const handed = new Map();

function checkProgram(program) {
    if (!programs.includes(program)) throw new TypeError(`no such program: ${program}`);
}

// Hands in a program's .wasm bytes (or a compiled WebAssembly.Module), so
// that it is not loaded from beside the module.
export function provide(program, wasm) {
    checkProgram(program);
    handed.set(program, wasm);
    compiled.delete(program);
}

async function fetchBytes(program) {
    const url = new URL(`./${program}.wasm`, import.meta.url);
    if (typeof process === 'object' && process.versions && process.versions.node && url.protocol === 'file:') {
        const fs = await import('node:fs/promises');
        return fs.readFile(url);
    }
    const response = await fetch(url);
    if (!response.ok) throw new Error(`${url}: ${response.status}`);
    return response.arrayBuffer();
}

// The program's compiled module, loaded once.
export function load(program) {
    checkProgram(program);
    if (!compiled.has(program)) {
        const wasm = handed.get(program);
        const module = wasm instanceof WebAssembly.Module ? Promise.resolve(wasm)
            : wasm ? WebAssembly.compile(wasm) : fetchBytes(program).then((b) => WebAssembly.compile(b));
        // A failed load may be tried again.
        module.catch(() => compiled.delete(program));
        compiled.set(program, module);
    }
    return compiled.get(program);
}

// What the backend asks of every file of a kind: the cache's kind, the
// device word, and whether the guards may hold two openings one file.
function describe(kind, cache, word, guarded) {
    Object.assign(kind.prototype, { kind: cache, word, guarded });
}

// A file of bytes: growing as written, copied before its first write so
// that the caller's array stays as it was.
class DiskFile {
    constructor(bytes) {
        this.bytes = bytes || new Uint8Array(0);
        this.size = this.bytes.length;
        this.own = !bytes;
    }
    contents() {
        return this.own ? this.bytes.slice(0, this.size) : this.bytes;
    }
    room(end) {
        if (this.own && end <= this.bytes.length) return;
        const grown = new Uint8Array(Math.max(end, this.own ? this.bytes.length * 2 : this.size, 4096));
        grown.set(this.bytes.subarray(0, this.size));
        this.bytes = grown;
        this.own = true;
    }
    read(opening, to) {
        const n = Math.max(0, Math.min(to.length, this.size - opening.position));
        to.set(this.bytes.subarray(opening.position, opening.position + n));
        opening.position += n;
        return n;
    }
    write(opening, from) {
        const end = opening.position + from.length;
        this.room(end);
        // A write past the end leaves zeros between, as a file's hole reads.
        if (opening.position > this.size) this.bytes.fill(0, this.size, opening.position);
        this.bytes.set(from, opening.position);
        this.size = Math.max(this.size, end);
        opening.position = end;
        return from.length;
    }
    truncate() {
        if (!this.own) this.bytes = new Uint8Array(0);
        this.own = true;
        this.size = 0;
    }
}
describe(DiskFile, DISK, FILE_WORD, true);

// A pipe from the caller's source.
class Source {
    constructor(source) {
        this.source = source;
        this.held = new Uint8Array(0);
    }
    read(opening, to) {
        if (this.held.length === 0) {
            try {
                this.held = this.source.read(to.length);
            } catch {
                return -ACCESS_DENIED;
            }
            if (!(this.held instanceof Uint8Array)) this.held = new Uint8Array(this.held || 0);
        }
        const n = Math.min(to.length, this.held.length);
        to.set(this.held.subarray(0, n));
        this.held = this.held.subarray(n);
        return n;
    }
    write() {
        return -ACCESS_DENIED;
    }
}
describe(Source, PIPE, FILE_WORD, true);

// A pipe to the caller's sink: a short count is a full disk.
class Sink {
    constructor(sink) {
        this.sink = sink;
    }
    read() {
        return -ACCESS_DENIED;
    }
    write(opening, from) {
        let taken;
        try {
            taken = Number(this.sink.write(from.slice()));
        } catch {
            return -ACCESS_DENIED;
        }
        return Number.isFinite(taken) ? Math.max(0, Math.min(from.length, Math.floor(taken))) : 0;
    }
}
describe(Sink, PIPE, FILE_WORD, true);

// The null device, and a terminal that keeps what it was shown; devices
// take any number of readers and writers, so the guards never hold them
// one file.
class Device {
    constructor(console) {
        this.shown = console ? new DiskFile() : null;
        this.kind = console ? TERMINAL : PIPE;
        this.word = console ? CONSOLE_WORD : NULL_WORD;
        this.guarded = false;
    }
    read() {
        return 0;
    }
    write(opening, from) {
        if (this.shown) this.shown.write({ position: this.shown.size }, from);
        return from.length;
    }
}

const utf8 = new TextEncoder();
const byteLength = (text) => utf8.encode(text).length;
// Where a walk stands: the folder, or a folder of which nothing is known
// (the root, the folder above); past them, a file.
const HERE = 'here', ELSEWHERE = 'elsewhere';

// Whether a file of the folder can have this name on Linux.
function plain(name) {
    return name !== '' && name !== '.' && name !== '..' && !name.includes('/') && byteLength(name) <= NAME_MAX;
}

// The file of `folder` that `name` reaches, walked as Linux walks a path
// (created there, with `create`, where the last component is missing), or
// the DOS error negated that Linux's errno maps to in the Linux build:
// ENOENT not found, ENOTDIR and ENAMETOOLONG no path, a folder or EISDIR
// access denied. A name whose bytes are no UTF-8 (null) is none given.
function resolve(folder, name, create) {
    if (name === null || name === '') return -FILE_NOT_FOUND;
    if (byteLength(name) >= PATH_MAX) return -PATH_NOT_FOUND;
    // A slash at the end asks for a folder.
    const trailing = name.endsWith('/');
    const parts = name.split('/').filter((p) => p !== '');
    let at = name.startsWith('/') ? ELSEWHERE : HERE;
    for (const [i, part] of parts.entries()) {
        const last = i === parts.length - 1;
        if (at instanceof DiskFile) return -PATH_NOT_FOUND;
        if (part === '.' || part === '..') {
            if (part === '..') at = ELSEWHERE;
            continue;
        }
        if (last && trailing && create) return -ACCESS_DENIED;
        if (byteLength(part) > NAME_MAX) return -PATH_NOT_FOUND;
        let file = at === HERE ? folder.get(part) : undefined;
        if (!file && last && create && at === HERE) folder.set(part, (file = new DiskFile()));
        if (!file) return -FILE_NOT_FOUND;
        at = file;
    }
    if (!(at instanceof DiskFile)) return -ACCESS_DENIED;
    return trailing ? -PATH_NOT_FOUND : at;
}

// Whether a string goes to UTF-8 and back as it is, with no NUL to cut it.
function exact(text) {
    return !/[\0\uD800-\uDFFF]/.test(text.replace(/[\uD800-\uDBFF][\uDC00-\uDFFF]/g, ''));
}

// One word of the command tail, quoted by the rules the programs' tail
// scanner follows (a blank, a tab or a quote in it, or nothing at all), so
// that it stays one word.
function quote(word) {
    if (word !== '' && !/[ \t"]/.test(word)) return word;
    let out = '"';
    for (let i = 0; ; ++i) {
        let backslashes = 0;
        for (; word[i] === '\\'; ++i) ++backslashes;
        // Backslashes before a quote, or before the closing one, double.
        const end = i === word.length;
        out += '\\'.repeat(end || word[i] === '"' ? 2 * backslashes : backslashes);
        if (end) break;
        out += word[i] === '"' ? '\\"' : word[i];
    }
    return out + '"';
}

function standardFile(given, name, input) {
    if (given === undefined) return new DiskFile();
    if (given === 'null') return new Device(false);
    if (given === 'console' && !input) return new Device(true);
    if (input && given instanceof Uint8Array) return new DiskFile(given);
    if (input && given && typeof given.read === 'function') return new Source(given);
    if (!input && given && typeof given.write === 'function') return new Sink(given);
    throw new TypeError(`${name}: not a stream the kit takes`);
}

class Exit {
    constructor(status) {
        this.status = status;
    }
}

// Runs one program in a fresh instance; see the head of this module.
export async function run(program, args = [], options = {}) {
    checkProgram(program);
    if (!Array.isArray(args) || !args.every((a) => typeof a === 'string' && exact(a)))
        throw new TypeError('args: strings that UTF-8 holds exactly, with no NUL');
    const folder = new Map();
    for (const [name, bytes] of Object.entries(options.files || {})) {
        if (!plain(name) || !exact(name)) throw new TypeError(`files: not a plain name: ${name}`);
        if (!(bytes instanceof Uint8Array)) throw new TypeError(`files: ${name} is not a Uint8Array`);
        folder.set(name, new DiskFile(bytes));
    }
    const stdin = options.stdin === undefined ? new DiskFile() : standardFile(options.stdin, 'stdin', true);
    const out = standardFile(options.stdout, 'stdout', false);
    const err = options.stderr !== undefined && options.stderr === options.stdout && out instanceof Sink
        ? out : standardFile(options.stderr, 'stderr', false);
    const tail = utf8.encode(args.map(quote).join(' '));
    const module = await load(program);

    // The open files by number: the standard ones first.
    const openings = [{ file: stdin, position: 0 }, { file: out, position: 0 }];
    openings.push(err === out ? openings[1] : { file: err, position: 0 });
    let memory;
    const bytes = (at, size) => new Uint8Array(memory.buffer, at, size);
    // A name as the program passes it, a byte order mark at its start kept,
    // or null where its bytes are no UTF-8, which no name given can be.
    const text = (at, size) => {
        try {
            return new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes(at, size));
        } catch {
            return null;
        }
    };
    const opening = (n) => openings[n];
    const open = (name, create) => {
        const file = resolve(folder, name, create);
        if (!(file instanceof DiskFile)) return file;
        openings.push({ file, position: 0 });
        return openings.length - 1;
    };
    const imports = {
        kit: {
            standard: (n) => n,
            command_tail: (to, room) => {
                if (tail.length > room) throw new RangeError('the command line is too long');
                bytes(to, tail.length).set(tail);
                return tail.length;
            },
            read: (n, to, size) => opening(n).file.read(opening(n), bytes(to, size)),
            write: (n, from, size) => opening(n).file.write(opening(n), bytes(from, size)),
            give_back: (n, count) => {
                opening(n).position -= count;
            },
            open_read: (name, size) => open(text(name, size), false),
            open_write: (name, size) => open(text(name, size), true),
            empty: (n) => {
                if (opening(n).file instanceof DiskFile) opening(n).file.truncate();
                return 0;
            },
            close: (n) => {
                if (!openings[n]) return INVALID_HANDLE;
                openings[n] = null;
                return 0;
            },
            kind: (n) => opening(n).file.kind,
            seek: (n, method, offset, at) => {
                const o = opening(n);
                // The null device stays at 0, as Linux's does; a pipe or a
                // terminal has no position.
                let position = 0;
                if (o.file.kind === DISK) {
                    position = (method === 0 ? 0 : method === 1 ? o.position : o.file.size) + offset;
                    if (position < 0) return ACCESS_DENIED;
                    o.position = position;
                } else if (o.file.word !== NULL_WORD) {
                    return ACCESS_DENIED;
                }
                new DataView(memory.buffer).setUint32(at, position >>> 0, true);
                return 0;
            },
            device_word: (n) => opening(n).file.word,
            same: (a, b) => (opening(a).file === opening(b).file && opening(a).file.guarded ? 1 : 0),
            same_name: (n, name, size) => {
                return resolve(folder, text(name, size), false) === opening(n).file ? 1 : 0;
            },
            two_positions: (a, b) => (opening(a) !== opening(b) && opening(a).file.kind === DISK ? 1 : 0),
            exit: (status) => {
                throw new Exit(status);
            },
        },
    };
    const instance = await WebAssembly.instantiate(module, imports);
    memory = instance.exports.memory;
    let status;
    try {
        instance.exports.start();
        throw new Error(`${program} returned without its exit`);
    } catch (e) {
        if (!(e instanceof Exit)) throw e;
        status = e.status;
    }
    const result = { status };
    for (const [field, file] of [['stdout', out], ['stderr', err]]) {
        if (file instanceof DiskFile) result[field] = file.contents();
        else if (file instanceof Device && file.shown) result[field] = file.shown.contents();
    }
    result.files = Object.fromEntries([...folder].map(([name, file]) => [name, file.contents()]));
    return result;
}
