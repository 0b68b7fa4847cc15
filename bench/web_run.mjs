// One timed run of a WebAssembly program for the bench, file to file as the
// page runs it: standard input read and standard output written through
// kit.mjs's source and sink, by fs.readSync and fs.writeSync.
//   node web_run.mjs <kit.mjs> <program> <input> <output> [words...]
// Prints the seconds of the run (the instance and the program, not node's
// start nor the compile), then exits with the program's status.
import fs from 'node:fs';
import { pathToFileURL } from 'node:url';

const [kit, program, input, output, ...words] = process.argv.slice(2);
const { load, run } = await import(pathToFileURL(kit));
await load(program);
const from = fs.openSync(input, 'r'), to = fs.openSync(output, 'w');
const buffer = new Uint8Array(1 << 16);
const stdin = { read: (max) => buffer.subarray(0, fs.readSync(from, buffer, 0, Math.min(max, buffer.length), null)) };
const stdout = { write: (bytes) => fs.writeSync(to, bytes) };
const start = process.hrtime.bigint();
const r = await run(program, words, { stdin, stdout, stderr: 'null' });
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
fs.closeSync(to);
console.log(seconds.toFixed(6));
process.exit(r.status);
