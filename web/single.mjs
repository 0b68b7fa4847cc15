// Makes the single-file page, which a browser opens from disk with no
// server: index.html with its style and script inlined, the modules it
// imports as data: URLs, the programs' .wasm in base64, and a
// Content-Security-Policy holding the hashes of the inline parts. The same
// files give the same bytes.
//   node single.mjs <folder of the page's files> <output file>
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [folder, output] = process.argv.slice(2);
if (!folder || !output) {
  console.error('usage: node single.mjs <folder of the page\'s files> <output file>');
  process.exit(2);
}
const read = (name) => readFileSync(join(folder, name));
const text = (name) => read(name).toString('utf8');
const hash = (s) => `'sha256-${createHash('sha256').update(s, 'utf8').digest('base64')}'`;

// Replaces the one occurrence of `from` in `s`, or fails.
function once(s, from, to, where) {
  const at = s.indexOf(from);
  if (at < 0 || s.indexOf(from, at + 1) >= 0) throw new Error(`${where}: not found once: ${from}`);
  return s.slice(0, at) + to + s.slice(at + from.length);
}

// A module with each of its imports of './name' made a data: URL.
function inlined(name) {
  return text(name).replace(/^(import\b[^;]*?\bfrom\s*)(['"])\.\/([\w.-]+)\2/gm, (_, head, quote, imported) =>
    `${head}${quote}data:text/javascript;base64,${Buffer.from(inlined(imported)).toString('base64')}${quote}`);
}

const style = `\n${text('page.css')}`;
const script = `\n${inlined('page.js')}`;
const policy = [
  "default-src 'none'", `script-src ${hash(script)} data: 'wasm-unsafe-eval'`, `style-src ${hash(style)}`,
  "connect-src 'none'", "img-src 'none'", "base-uri 'none'", "form-action 'none'",
].join('; ');
let page = text('index.html');
page = page.replace(/(<meta http-equiv="Content-Security-Policy" content=")[^"]*(">)/, (_, a, b) => a + policy + b);
page = once(page, '<html lang="en">', '<html lang="en" data-form="single">', 'index.html');
page = once(page, '<link rel="stylesheet" href="page.css">', `<style>${style}</style>`, 'index.html');
page = once(page, '<script type="module" src="page.js"></script>', `<script type="module">${script}</script>`, 'index.html');
const programs = ['colvex', 'endrim', 'pageflat'].map((p) =>
  `<script type="application/wasm+base64" data-program="${p}">\n${read(`${p}.wasm`).toString('base64').replace(/.{1,76}/g, '$&\n')}</script>\n`);
page = once(page, '</body>', `${programs.join('')}</body>`, 'index.html');
if (!page.includes(policy)) throw new Error('index.html: no Content-Security-Policy to replace');
writeFileSync(output, page);
