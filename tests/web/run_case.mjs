// One run of a WebAssembly program through kit.mjs, for the tests in C++:
//   node run_case.mjs <kit.mjs> <folder> <program> <file|null|console> [words...]
// Standard input is <folder>/IN.BIN, the named files every other file of
// the folder; standard output and error go to OUT.BIN and ERR.BIN, the
// status to STATUS, and every named file after the run back into the folder.
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [kit, folder, program, output, ...words] = process.argv.slice(2);
const { run } = await import(pathToFileURL(kit));
const at = (name) => path.join(folder, name);
const kept = new Set(['IN.BIN', 'OUT.BIN', 'ERR.BIN', 'STATUS']);
const files = {};
for (const name of fs.readdirSync(folder)) if (!kept.has(name)) files[name] = fs.readFileSync(at(name));
const r = await run(program, words, {
    stdin: fs.readFileSync(at('IN.BIN')),
    stdout: output === 'file' ? undefined : output,
    files,
});
fs.writeFileSync(at('OUT.BIN'), r.stdout ?? '');
fs.writeFileSync(at('ERR.BIN'), r.stderr ?? '');
fs.writeFileSync(at('STATUS'), String(r.status));
for (const [name, bytes] of Object.entries(r.files)) fs.writeFileSync(at(name), bytes);
