// The page in headless Chromium, against the Linux build: files chosen and
// dropped, each program and colvex's options, every download compared byte
// for byte and every view line for line with the Linux programs' output
// made visible by cat -A; failing runs show the message and offer nothing;
// a result over 512 MiB through the worker; the browser's storage running
// out, or refusing before the program runs, and a file gone or changed
// since it was chosen, none of them shown as a program's status; Convert
// held while a conversion runs; the single-file form from disk; and no
// request leaving the page's origin, workers' included.
//   node page_test.mjs <build's web folder> <source folder> <colvex> <endrim> <pageflat>
// (the Linux programs); KIT_CHROMIUM names the browser (chromium).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { closeSync, createReadStream, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, statSync,
  writeFileSync, writeSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize, sep } from 'node:path';
import { pathToFileURL } from 'node:url';
import { launch } from './chromium.mjs';

const [webFolder, sourceFolder, ...linuxPrograms] = process.argv.slice(2);
const work = mkdtempSync(join(tmpdir(), 'kit-page-'));
const downloads = join(work, 'downloads');
const commands = Object.fromEntries(['colvex', 'endrim', 'pageflat'].map((p, i) => [p, linuxPrograms[i]]));
let browser, page, server, elsewhere;
const requests = [];
const workers = new Map();

// Serves a folder on a loopback port of its own, noting each request.
function serve(folder, seen) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript',
    '.css': 'text/css', '.wasm': 'application/wasm' };
  const http = createServer((request, response) => {
    seen.push(request.url);
    const path = normalize(join(folder, decodeURIComponent(new URL(request.url, 'http://x').pathname)));
    let body;
    try {
      if (!folder || !path.startsWith(folder + sep)) throw new Error('outside');
      body = readFileSync(path);
    } catch {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': types[extname(path)] || 'application/octet-stream' }).end(body);
  });
  return new Promise((resolve) => http.listen(0, '127.0.0.1', () =>
    resolve({ origin: `http://127.0.0.1:${http.address().port}`, close: () => http.close(), seen })));
}

// The Linux program on a file, its output to a file: status, output, message.
function linux(program, args, input) {
  const out = join(work, 'linux.out');
  const stdin = openSync(input, 'r');
  const stdout = openSync(out, 'w');
  const r = spawnSync(commands[program], args, { stdio: [stdin, stdout, 'pipe'] });
  closeSync(stdin);
  closeSync(stdout);
  return { status: r.status, out, stderr: r.stderr };
}

// The first lines of a file as ./kit demo shows them: cat -A, and each
// blank that ends a line marked.
function shellVisible(path) {
  const r = spawnSync('bash', ['-c',
    `head -c 4096 "$1" | LC_ALL=C cat -A | LC_ALL=C sed -E ':again; s/ ((·|\\^M)*\\$)$/·\\1/; t again' | head -n 12`,
    'visible', path]);
  assert.equal(r.status, 0, r.stderr.toString());
  return r.stdout.toString('utf8').replace(/\n$/, '');
}

async function digest(path) {
  const hash = createHash('sha256');
  for await (const piece of createReadStream(path)) hash.update(piece);
  return hash.digest('hex');
}

async function sameBytes(got, want) {
  assert.equal(statSync(got).size, statSync(want).size, `${got}: size`);
  assert.equal(await digest(got), await digest(want), `${got}: bytes`);
}

const evaluate = async (expression, session = page) => {
  const r = await browser.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true }, session);
  if (r.exceptionDetails) throw new Error(`${expression}: ${JSON.stringify(r.exceptionDetails)}`);
  return r.result.value;
};

async function until(expression, what, timeoutMs = 60000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    // A page between two documents may have none to ask.
    const value = await evaluate(expression).catch(() => false);
    if (value) return value;
    if (Date.now() > end) throw new Error(`the page did not show ${what} in ${timeoutMs} ms`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// A tab of its own, its requests and its workers' watched.
async function newTab() {
  const { targetId } = await browser.send('Target.createTarget', { url: 'about:blank' });
  const { sessionId: session } = await browser.send('Target.attachToTarget', { targetId, flatten: true });
  await browser.send('Target.setAutoAttach', { autoAttach: true, waitForDebuggerOnStart: true, flatten: true }, session);
  for (const domain of ['Page', 'Runtime', 'Network', 'DOM']) await browser.send(`${domain}.enable`, {}, session);
  return { targetId, session };
}

// The steps with the page's helpers driving another tab.
async function inTab(tab, steps) {
  const first = page;
  page = tab.session;
  try {
    return await steps();
  } finally {
    page = first;
  }
}

async function open(url) {
  await browser.send('Page.navigate', { url }, page);
  await until(`document.documentElement?.dataset.ready === 'yes'`, `itself ready at ${url}`);
}

// Chooses the files by the file input.
async function choose(files) {
  const { root } = await browser.send('DOM.getDocument', {}, page);
  const { nodeId } = await browser.send('DOM.querySelector', { nodeId: root.nodeId, selector: '#files' }, page);
  await browser.send('DOM.setFileInputFiles', { nodeId, files }, page);
  await until(`document.querySelectorAll('#chosen li').length === ${files.length}`, `${files.length} files chosen`);
}

// Chooses the program and colvex's two fields, adds the files by the file
// input or by a drop, converts, and reads back each result.
async function convert({ program, tabs, files, via }) {
  await evaluate(`(() => {
    document.querySelector('input[name="program"][value="${program}"]').click();
    ${tabs ? `document.getElementById('tab-in').value = ${JSON.stringify(tabs[0])};
    document.getElementById('tab-out').value = ${JSON.stringify(tabs[1])};` : ''}
  })()`);
  if (via === 'choose') {
    await choose(files);
  } else {
    const { x, y } = await evaluate(`(() => {
      const drop = document.getElementById('drop');
      drop.scrollIntoView();
      const r = drop.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    })()`);
    const data = { items: [], files, dragOperationsMask: 1 };
    for (const type of ['dragEnter', 'dragOver', 'drop']) await browser.send('Input.dispatchDragEvent', { type, x, y, data }, page);
  }
  await until(`document.querySelectorAll('#chosen li').length === ${files.length}`, `${files.length} files chosen`);
  const done = await evaluate(`Number(document.getElementById('results').dataset.done || 0)`);
  await evaluate(`document.getElementById('convert').click()`);
  await until(`Number(document.getElementById('results').dataset.done || 0) === ${done + 1}`, 'the conversion done', 300000);
  return results();
}

// What the page shows of each result; status is the program's, null
// where it did not run to its end.
function results() {
  return evaluate(`[...document.querySelectorAll('#results article')].map((a) => ({
    status: a.dataset.status ?? null,
    said: a.querySelector('.status').textContent,
    message: a.querySelector('.message')?.textContent ?? '',
    note: a.querySelector('.note')?.textContent ?? '',
    download: a.querySelector('a.download')?.download ?? null,
    before: a.querySelector('pre.before')?.textContent ?? null,
    after: a.querySelector('pre.after')?.textContent ?? null,
  }))`);
}

// Clicks the result's download link; resolves to the file downloaded.
async function download(index, name) {
  // A small download may end in the same read of the pipe as it begins.
  const ends = new Map();
  const note = (p) => { if (p.state !== 'inProgress') ends.set(p.guid, p.state); };
  browser.on('Browser.downloadProgress', note);
  try {
    const begun = browser.waitFor('Browser.downloadWillBegin', () => true, 60000, `the download of ${name}`);
    await evaluate(`document.querySelectorAll('#results article')[${index}].querySelector('a.download').click()`);
    const { guid, suggestedFilename } = await begun;
    assert.equal(suggestedFilename, name);
    for (const end = Date.now() + 300000; !ends.has(guid); await new Promise((r) => setTimeout(r, 50))) {
      if (Date.now() > end) throw new Error(`the download of ${name} did not end`);
    }
    assert.equal(ends.get(guid), 'completed', `the download of ${name}`);
    return join(downloads, suggestedFilename);
  } finally {
    browser.off('Browser.downloadProgress', note);
  }
}

// Each result from the `first` on against the Linux program's: status,
// message, the download (its name and bytes) where the status is 0 and
// none where it is not, and the views. `saved` names the files as the
// browser saves them, where that differs.
async function check(results, { program, tabs, files, saved }, names, first = 0) {
  assert.equal(results.length, first + files.length);
  const args = tabs ? ['-i', tabs[0], '-o', tabs[1]] : [];
  for (const [i, file] of files.entries()) {
    const want = linux(program, args, file);
    const got = results[first + i];
    const what = `${program} ${args.join(' ')} < ${file}`;
    assert.equal(got.status, String(want.status), `${what}: status`);
    assert.equal(got.message, want.stderr.toString('utf8').replace(/\x1a$/, ''), `${what}: message`);
    assert.equal(got.before, shellVisible(file), `${what}: the view before`);
    if (want.status === 0) {
      assert.equal(got.download, names[i], `${what}: the download's name`);
      assert.equal(got.after, shellVisible(want.out), `${what}: the view after`);
      const path = await download(first + i, (saved || names)[i]);
      await sameBytes(path, want.out);
      rmSync(path);
    } else {
      assert.ok(want.stderr.length > 0, `${what}: Linux says why`);
      assert.equal(got.download, null, `${what}: no download`);
      assert.equal(got.after, null, `${what}: no view after`);
    }
  }
}

// A text of lines of words, tabs and runs of blanks, some ending in blanks
// and CRs, from a fixed seed.
function text(size, seed) {
  const pieces = ['word', 'x', '\t', '\t\t', ' ', '  ', '     ', '\f', 'longer-word', '\r'];
  const endings = ['\r\n', '\n', '  \r\n', ' \r \r\n', '\t\n'];
  const bytes = [];
  let x = seed;
  const next = (n) => ((x = (x * 1103515245 + 12345) >>> 0) >>> 8) % n;
  let length = 0;
  while (length < size) {
    let line = '';
    for (let n = next(12); n > 0; --n) line += pieces[next(pieces.length)];
    line += endings[next(endings.length)];
    bytes.push(line);
    length += line.length;
  }
  return Buffer.from(bytes.join(''), 'latin1');
}

const fixture = (name, bytes) => {
  const path = join(work, name);
  writeFileSync(path, bytes);
  return path;
};

let report, mixed, pieces, backslash;

before(async () => {
  mkdirSync(downloads);
  report = join(sourceFolder, 'samples', 'report.txt');
  // Every kind of byte the view shows, a marker with text after it.
  mixed = fixture('mixed.txt', Buffer.concat([
    Buffer.from('a\tb  \r\n\tc\t \n  \r \r\n\fpage\x7f\x80\xe9 \r\nnone\x1aafter\r\n', 'latin1'), Buffer.from('tail  ')]));
  // Larger than the worker's pieces of the File, so lines cross them.
  pieces = fixture('pieces.txt', text(9 << 20, 7));
  // A name the browser's storage would refuse.
  backslash = fixture('a\\b.txt', 'a\tb  \r\n');
  server = await serve(webFolder, []);
  elsewhere = await serve('', []);
  browser = await launch();
  await browser.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads, eventsEnabled: true });
  browser.on('Network.requestWillBeSent', (p, session) => requests.push({ url: p.request.url, session }));
  // Workers, paused at their start until their requests are watched.
  browser.on('Target.attachedToTarget', async (p) => {
    workers.set(p.sessionId, p.targetInfo);
    await browser.send('Network.enable', {}, p.sessionId);
    await browser.send('Runtime.enable', {}, p.sessionId);
    await browser.send('Runtime.runIfWaitingForDebugger', {}, p.sessionId);
  });
  ({ session: page } = await newTab());
});

after(async () => {
  await browser?.close();
  server?.close();
  elsewhere?.close();
  rmSync(work, { recursive: true, force: true });
});

// Each row a conversion on a freshly opened page: the files, how they come
// in, the program and colvex's -i and -o as typed, the names offered.
const conversions = [
  { via: 'choose', program: 'colvex', tabs: ['8', '4'], files: () => [report, mixed],
    names: ['report.colvex-i8-o4.txt', 'mixed.colvex-i8-o4.txt'] },
  { via: 'drop', program: 'colvex', tabs: ['4', '0'], files: () => [mixed, pieces],
    names: ['mixed.colvex-i4-o0.txt', 'pieces.colvex-i4-o0.txt'] },
  { via: 'choose', program: 'colvex', tabs: ['3', '5'], files: () => [pieces], names: ['pieces.colvex-i3-o5.txt'] },
  { via: 'drop', program: 'endrim', files: () => [report, pieces], names: ['report.endrim.txt', 'pieces.endrim.txt'] },
  { via: 'choose', program: 'endrim', files: () => [mixed], names: ['mixed.endrim.txt'] },
  { via: 'choose', program: 'pageflat', files: () => [report, pieces], names: ['report.pageflat.txt', 'pieces.pageflat.txt'] },
  { via: 'drop', program: 'pageflat', files: () => [mixed], names: ['mixed.pageflat.txt'] },
  { via: 'choose', program: 'colvex', tabs: ['8', '4'], files: () => [backslash], names: ['a\\b.colvex-i8-o4.txt'],
    saved: ['a_b.colvex-i8-o4.txt'] },
  // A word for a number reaches colvex as typed.
  { via: 'choose', program: 'colvex', tabs: ['four', '8'], files: () => [mixed], names: ['mixed.colvex-ifour-o8.txt'] },
  // Refused: a bad -i, a bad -o.
  { via: 'choose', program: 'colvex', tabs: ['0', '8'], files: () => [report], names: [] },
  { via: 'drop', program: 'colvex', tabs: ['8', '21'], files: () => [report, mixed], names: [] },
];

test('each program on files chosen and dropped gives the Linux build\'s bytes', async () => {
  for (const row of conversions) {
    const c = { ...row, files: row.files() };
    await open(`${server.origin}/index.html`);
    await check(await convert(c), c, row.names);
  }
});

test('a second tab of the page keeps the first tab\'s result, each tab downloading its own', async () => {
  const first = { via: 'choose', program: 'colvex', tabs: ['8', '4'], files: [mixed] };
  const second = { via: 'choose', program: 'endrim', files: [report] };
  await open(`${server.origin}/index.html`);
  const shownFirst = await convert(first);
  const tab = await newTab();
  try {
    const shownSecond = await inTab(tab, async () => {
      await open(`${server.origin}/index.html`);
      return convert(second);
    });
    await check(shownFirst, first, ['mixed.colvex-i8-o4.txt']);
    await inTab(tab, () => check(shownSecond, second, ['report.endrim.txt']));
  } finally {
    await browser.send('Target.closeTarget', { targetId: tab.targetId });
  }
});

test('a visit removes what no open tab of the page holds: a closed tab\'s results, a file an older page kept', async () => {
  // The entries of results/, a folder's name ending in a slash; and the
  // folders the open tabs hold.
  const entries = `navigator.storage.getDirectory().then((root) => root.getDirectoryHandle('results')).then(async (results) => {
    const all = [];
    for await (const [name, handle] of results.entries()) all.push(name + (handle.kind === 'directory' ? '/' : ''));
    return all.sort();
  })`;
  const held = `navigator.locks.query().then((q) => q.held.map((lock) => lock.name.replace(/^results\\//, '') + '/').sort())`;
  await open(`${server.origin}/index.html`);
  await convert({ via: 'choose', program: 'pageflat', files: [report] });
  const closed = await newTab();
  await inTab(closed, () => open(`${server.origin}/index.html`));
  await browser.send('Target.closeTarget', { targetId: closed.targetId });
  await until(`${held}.then((names) => names.length === 1)`, 'only its own visit open');
  await evaluate(`navigator.storage.getDirectory().then((root) => root.getDirectoryHandle('results'))
    .then((results) => results.getFileHandle('1', { create: true }))`);
  const before = await evaluate(entries);
  assert.ok(before.includes('1') && before.filter((name) => name.endsWith('/')).length >= 2, before.join(' '));
  const third = await newTab();
  try {
    const [left, live] = await inTab(third, async () => {
      await open(`${server.origin}/index.html`);
      return [await evaluate(entries), await evaluate(held)];
    });
    // The first tab's folder and the third's; the closed tab's and the file gone.
    assert.equal(live.length, 2);
    assert.deepEqual(left, live);
  } finally {
    await browser.send('Target.closeTarget', { targetId: third.targetId });
  }
});

test('a result over 512 MiB is converted through the worker and downloaded whole, and refused by the single-file form', async () => {
  // Four tabs and a letter a line: 6 bytes that colvex -o 0 makes 35.
  const path = join(work, 'large.txt');
  const line = Buffer.from('\t\t\t\tx\n');
  const block = Buffer.alloc(line.length << 20);
  for (let i = 0; i < block.length; i += line.length) line.copy(block, i);
  const fd = openSync(path, 'w');
  for (let i = 0; i < 15; ++i) writeSync(fd, block);
  closeSync(fd);
  const c = { via: 'choose', program: 'colvex', tabs: ['8', '0'], files: [path] };
  await open(`${server.origin}/index.html`);
  const results = await convert(c);
  const want = linux('colvex', ['-i', '8', '-o', '0'], path);
  assert.ok(statSync(want.out).size > 512 << 20);
  await check(results, c, ['large.colvex-i8-o0.txt']);
  // The single-file form holds a result in memory only up to its limit:
  // past it, a full disk.
  await open(pathToFileURL(join(webFolder, 'dostext.html')).href);
  const [refused] = await convert(c);
  const full = spawnSync(commands.colvex, ['-i', '8', '-o', '0'], { stdio: [openSync(path, 'r'), openSync('/dev/full', 'w'), 'pipe'] });
  assert.equal(full.status, 1);
  assert.equal(refused.status, '1');
  assert.equal(refused.message, full.stderr.toString('utf8').replace(/\x1a$/, ''));
  assert.match(refused.note, /larger than the 256 MiB this single-file page holds/);
  assert.equal(refused.download, null);
  rmSync(path);
});

test('a file gone or changed since it was chosen fails alone, as no program\'s status, and the next ones go on', async () => {
  const gone = fixture('gone.txt', 'a\tb\r\n');
  const changed = fixture('changed.txt', 'c\td\r\n');
  // colvex with the page's own -i and -o.
  const c = { via: 'choose', program: 'colvex', tabs: ['8', '8'], files: [gone, changed, report] };
  await open(`${server.origin}/index.html`);
  await evaluate(`document.querySelector('input[name="program"][value="colvex"]').click()`);
  await choose(c.files);
  rmSync(gone);
  writeFileSync(changed, 'c\td\r\nand a line more\r\n');
  await evaluate(`document.getElementById('convert').click()`);
  await until(`document.getElementById('results').dataset.done === '1'`, 'the conversion done');
  const shown = await results();
  for (const [i, name] of ['gone.txt', 'changed.txt'].entries()) {
    assert.equal(shown[i].status, null, name);
    assert.equal(shown[i].said, 'Not converted.', name);
    assert.match(shown[i].note, new RegExp(`^${name} could not be read \\(\\w+Error: `), name);
    assert.equal(shown[i].download, null, name);
  }
  await check(shown, { ...c, files: [report] }, ['report.colvex-i8-o8.txt'], 2);
  assert.equal(await evaluate(`document.getElementById('convert').disabled`), false);
});

test('while a conversion runs Convert stays disabled, and files left out or added do not change what it converts', async () => {
  const c = { via: 'choose', program: 'endrim', files: [report, mixed] };
  await open(`${server.origin}/index.html`);
  await evaluate(`document.querySelector('input[name="program"][value="endrim"]').click()`);
  await choose(c.files);
  // All in one turn of the page's loop, so the conversion is still on.
  const during = await evaluate(`(() => {
    const convert = document.getElementById('convert');
    convert.click();
    const seen = [convert.disabled];
    document.querySelector('#chosen .remove').click();
    seen.push(convert.disabled);
    const added = new DataTransfer();
    added.items.add(new File(['x\\t \\r\\n'], 'added.txt'));
    document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: added, cancelable: true }));
    seen.push(convert.disabled);
    convert.click();
    return seen;
  })()`);
  assert.deepEqual(during, [true, true, true], 'Convert disabled: at the click, after a file left out, after one added');
  await until(`document.getElementById('results').dataset.done === '1'`, 'the conversion done');
  await check(await results(), c, ['report.endrim.txt', 'mixed.endrim.txt']);
  assert.deepEqual(await evaluate(`[[...document.querySelectorAll('#chosen li')].map((li) => li.firstChild.textContent),
    document.getElementById('convert').disabled, document.getElementById('results').dataset.done]`),
    [['mixed.txt (47 bytes) ', 'added.txt (5 bytes) '], false, '1']);
});

test('a refusal of the browser\'s storage is shown as its own, not as a program\'s status', async () => {
  await open(`${server.origin}/index.html`);
  // The folder the results are kept in, gone from under the page.
  await evaluate(`navigator.storage.getDirectory().then((root) => root.removeEntry('results', { recursive: true }))`);
  const [shown] = await convert({ via: 'choose', program: 'pageflat', files: [report] });
  assert.equal(shown.status, null);
  assert.equal(shown.said, 'Not converted.');
  assert.match(shown.note, /^NotFoundError: /);
  assert.equal(shown.message, '');
  assert.equal(shown.download, null);
});

test('when the browser\'s storage runs out the page says so and offers nothing', async () => {
  await open(`${server.origin}/index.html`);
  await browser.send('Storage.overrideQuotaForOrigin', { origin: server.origin, quotaSize: 1 << 20 }, page);
  try {
    const results = await convert({ via: 'choose', program: 'pageflat', files: [pieces] });
    // As Linux says it on a full disk.
    const full = spawnSync(commands.pageflat, [], { stdio: [openSync(pieces, 'r'), openSync('/dev/full', 'w'), 'pipe'] });
    assert.equal(results.length, 1);
    assert.equal(results[0].status, '1');
    assert.equal(full.status, 1);
    assert.equal(results[0].message, full.stderr.toString('utf8'));
    assert.match(results[0].note, /storage for this page ran out/);
    assert.equal(results[0].download, null);
  } finally {
    await browser.send('Storage.overrideQuotaForOrigin', { origin: server.origin }, page);
  }
});

test('the single-file form converts a file opened from disk', async () => {
  const c = { via: 'choose', program: 'colvex', tabs: ['8', '4'], files: [mixed] };
  await open(pathToFileURL(join(webFolder, 'dostext.html')).href);
  await check(await convert(c), c, ['mixed.colvex-i8-o4.txt']);
  const drop = { via: 'drop', program: 'endrim', files: [report] };
  await open(pathToFileURL(join(webFolder, 'dostext.html')).href);
  await check(await convert(drop), drop, ['report.endrim.txt']);
});

test('no request leaves the page\'s origin, the worker\'s included', () => {
  const own = (url) => url.startsWith(`${server.origin}/`) || url.startsWith(`blob:${server.origin}/`) ||
    url.startsWith('data:') || url.startsWith(pathToFileURL(webFolder).href + '/') || url === 'about:blank';
  const foreign = requests.filter((r) => !own(r.url)).map((r) => r.url);
  assert.deepEqual(foreign, []);
  // The watch sees what workers ask for: their programs.
  assert.ok(requests.some((r) => workers.has(r.session) && r.url === `${server.origin}/colvex.wasm`),
    `the worker's requests: ${JSON.stringify(requests.filter((r) => workers.has(r.session)))}`);
  assert.deepEqual(server.seen.filter((url) => !/^\/(favicon\.ico|index\.html|page\.(js|css)|visible\.js|worker\.js|kit\.mjs|(colvex|endrim|pageflat)\.wasm)$/.test(url)), []);
});

test('the pages\' policy lets neither page nor worker connect elsewhere', async () => {
  const probe = `fetch(${JSON.stringify(`${elsewhere.origin}/probe`)}).then(() => 'went', () => 'refused')`;
  await open(`${server.origin}/index.html`);
  // A conversion starts the worker.
  await convert({ via: 'choose', program: 'endrim', files: [report] });
  const worker = [...workers.keys()].at(-1);
  assert.equal(await evaluate(probe), 'refused');
  assert.equal(await evaluate(probe, worker), 'refused');
  await open(pathToFileURL(join(webFolder, 'dostext.html')).href);
  assert.equal(await evaluate(probe), 'refused');
  assert.deepEqual(elsewhere.seen, []);
});
