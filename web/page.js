// The page: files chosen or dropped, one program run on each, each result
// offered for download under a name that says what was done, with the
// first lines before and after made visible. Nothing leaves the machine:
// the programs run here, as WebAssembly.
import { run, provide } from './kit.mjs';
import { visibleLines } from './visible.js';

const VIEW_LINES = 12;
const HEAD = 4096;
// What the single-file form holds in memory, input and result each: below
// the size at which Chromium's in-memory blobs stop downloading.
const IN_PAGE_LIMIT = 256 << 20;

const $ = (id) => document.getElementById(id);
const chosen = [];
let shown = [];
// Whether a conversion runs: Convert waits for its end.
let running = false;

// The single-file form carries the programs in base64, none beside it.
for (const block of document.querySelectorAll('script[type="application/wasm+base64"]')) {
  provide(block.dataset.program, Uint8Array.from(atob(block.textContent.trim()), (c) => c.charCodeAt(0)));
}

// The name a result is offered under: the input's, with what was done
// before its extension (report.txt, colvex -i 8 -o 4: report.colvex-i8-o4.txt).
function resultName(name, program, options) {
  const done = [program, ...options.map(([flag, value]) => flag + value.replace(/[^A-Za-z0-9]/g, '_'))].join('-');
  const dot = name.lastIndexOf('.');
  return dot > 0 ? `${name.slice(0, dot)}.${done}${name.slice(dot)}` : `${name}.${done}`;
}

// Each visit's results in a folder of its own under results/, held by a
// lock of that name for the page's life: other tabs of the page keep theirs.
const VISIT_LOCK = 'results/';

// The visit's folder, its lock held first; whatever no live visit holds
// goes (a closed tab's folder, a file an older page left there). The
// names are taken before the locks are asked, so a folder made after its
// lock is never taken for a dead one.
async function visitFolder(root) {
  const visit = crypto.randomUUID();
  await new Promise((granted, refused) => {
    navigator.locks.request(VISIT_LOCK + visit, () => {
      granted();
      return new Promise(() => {});
    }).catch(refused);
  });
  const results = await root.getDirectoryHandle('results', { create: true });
  const folder = await results.getDirectoryHandle(visit, { create: true });
  const names = [];
  for await (const name of results.keys()) names.push(name);
  const held = new Set((await navigator.locks.query()).held.map((lock) => lock.name));
  for (const name of names) {
    if (!held.has(VISIT_LOCK + name)) await results.removeEntry(name, { recursive: true }).catch(() => {});
  }
  return { visit, folder };
}

// Runs in a Web Worker, the result kept in the origin's private file
// system; null where the browser offers neither, or no locks to keep a
// visit's results from another tab's.
async function workerEngine() {
  let visit, folder;
  try {
    if (!navigator.locks) return null;
    ({ visit, folder } = await visitFolder(await navigator.storage.getDirectory()));
  } catch {
    return null;
  }
  // A worker made from a blob keeps this page's Content-Security-Policy;
  // one loaded from the server would have only the server's.
  const shim = `import ${JSON.stringify(new URL('./worker.js', import.meta.url).href)};`;
  const worker = new Worker(URL.createObjectURL(new Blob([shim], { type: 'text/javascript' })), { type: 'module' });
  const waiting = new Map();
  let next = 0;
  let broken = null;
  worker.onmessage = ({ data }) => {
    const job = waiting.get(data.id);
    if (!job) return;
    if (data.progress !== undefined) return job.progress(data.progress, data.of);
    waiting.delete(data.id);
    job.resolve(data);
  };
  worker.onerror = (e) => {
    broken = `the converter could not start (${e.message || 'no reason given'})`;
    for (const job of waiting.values()) job.resolve({ status: null, message: '', failure: broken, head: new Uint8Array(0) });
    waiting.clear();
  };
  return {
    async convert(job, progress) {
      if (broken) return { status: null, message: '', failure: broken, head: new Uint8Array(0) };
      const id = ++next;
      // A name of the page's own: the browser's storage refuses some that
      // a file may have (a backslash in it).
      const store = String(id);
      const answer = await new Promise((resolve) => {
        waiting.set(id, { resolve, progress });
        worker.postMessage({ id, program: job.program, args: job.args, file: job.file, visit, store });
      });
      if (answer.stored) {
        const handle = await folder.getFileHandle(store);
        answer.result = await handle.getFile();
        answer.discard = () => folder.removeEntry(store).catch(() => {});
      }
      return answer;
    },
  };
}

// Runs in the page, input and result in memory: for the single-file form,
// which a browser opens from disk with no private file system.
function inPageEngine() {
  return {
    async convert(job) {
      if (job.file.size > IN_PAGE_LIMIT) {
        return { status: null, message: '', head: new Uint8Array(0),
          failure: `not converted: this single-file page holds files of up to ${IN_PAGE_LIMIT >> 20} MiB in memory; ` +
            'for larger ones open index.html from a server' };
      }
      const input = new Uint8Array(await job.file.arrayBuffer());
      const chunks = [];
      let size = 0;
      let full = false;
      const sink = {
        write(bytes) {
          if (size + bytes.length > IN_PAGE_LIMIT) {
            full = true;
            return 0;
          }
          chunks.push(bytes);
          size += bytes.length;
          return bytes.length;
        },
      };
      const r = await run(job.program, job.args, { stdin: input, stdout: sink, stderr: 'console' });
      const answer = { status: r.status, message: new TextDecoder().decode(r.stderr), head: new Uint8Array(0) };
      if (full) answer.failure = `the result is larger than the ${IN_PAGE_LIMIT >> 20} MiB this single-file page holds in memory`;
      if (r.status === 0) answer.result = new Blob(chunks);
      answer.head = new Uint8Array(await new Blob(chunks.slice(0, 64)).slice(0, HEAD).arrayBuffer());
      return answer;
    },
  };
}

const single = document.documentElement.dataset.form === 'single';
const engine = (!single && (await workerEngine())) || inPageEngine();
if (single) $('form-note').textContent = `This single-file page converts files of up to ${IN_PAGE_LIMIT >> 20} MiB, in memory.`;

function element(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

function sizeText(n) {
  if (n < 1024) return `${n} bytes`;
  const units = ['KiB', 'MiB', 'GiB'];
  let u = -1;
  do {
    n /= 1024;
    ++u;
  } while (n >= 1024 && u < units.length - 1);
  return `${n.toFixed(n < 10 ? 1 : 0)} ${units[u]}`;
}

function showChosen() {
  const list = $('chosen');
  list.replaceChildren();
  chosen.forEach((file, i) => {
    const item = element('li', '', `${file.name} (${sizeText(file.size)}) `);
    const remove = element('button', 'remove', '×');
    remove.type = 'button';
    remove.title = `leave out ${file.name}`;
    remove.onclick = () => {
      chosen.splice(i, 1);
      showChosen();
    };
    item.append(remove);
    list.append(item);
  });
  $('convert').disabled = running || chosen.length === 0;
}

function add(files) {
  chosen.push(...files);
  showChosen();
}

function program() {
  return document.querySelector('input[name="program"]:checked').value;
}

function showOptions() {
  $('colvex-options').disabled = program() !== 'colvex';
}

// The before and after view: the first lines of each, side by side.
function view(before, after) {
  const box = element('div', 'view');
  for (const [title, bytes] of [['before', before], ['after', after]]) {
    if (!bytes) continue;
    const figure = element('figure');
    figure.append(element('figcaption', '', title), element('pre', title, visibleLines(bytes, VIEW_LINES).join('\n')));
    box.append(figure);
  }
  return box;
}

async function convertOne(file, job, list) {
  const article = element('article', 'result');
  article.append(element('h3', '', file.name));
  article.append(element('p', 'command', job.command));
  const status = element('p', 'status', 'Converting…');
  const bar = element('progress');
  bar.max = file.size || 1;
  bar.value = 0;
  article.append(status, bar);
  list.append(article);
  article.scrollIntoView({ block: 'nearest' });
  // A file gone or changed since it was chosen cannot be read: that
  // file fails, not the program, and the next ones go on.
  let before = null;
  let answer;
  try {
    before = new Uint8Array(await file.slice(0, HEAD).arrayBuffer());
    answer = await engine.convert(job, (done) => { bar.value = done; });
  } catch (e) {
    const what = before ? 'could not be converted' : 'could not be read';
    answer = { status: null, message: '', failure: `${file.name} ${what} (${e.name}: ${e.message})`, head: new Uint8Array(0) };
  }
  bar.remove();
  const ok = answer.status === 0 && answer.result;
  article.classList.add(ok ? 'ok' : 'failed');
  // The program's status, where it ran to its end.
  if (answer.status !== null) article.dataset.status = String(answer.status);
  if (ok) {
    status.textContent = `Converted: status 0, ${sizeText(answer.result.size)}.`;
  } else if (answer.status === null) {
    status.textContent = 'Not converted.';
  } else {
    status.textContent = `Not converted: status ${answer.status === 0 ? 1 : answer.status}. Nothing to download.`;
  }
  if (answer.message) article.append(element('pre', 'message', answer.message));
  if (answer.storageFull) {
    article.append(element('p', 'note', "The browser's storage for this page ran out: free some space, or convert a smaller file."));
  } else if (answer.failure && (!answer.message || !ok)) {
    article.append(element('p', 'note', answer.failure));
  }
  if (ok) {
    const link = element('a', 'download', `Download ${job.output}`);
    link.href = URL.createObjectURL(answer.result);
    link.download = job.output;
    article.append(link);
    shown.push({ url: link.href, discard: answer.discard });
  }
  article.append(view(before, ok ? answer.head : null));
  article.scrollIntoView({ block: 'nearest' });
}

async function convertAll(event) {
  event.preventDefault();
  running = true;
  showChosen();
  try {
    await convertChosen();
  } finally {
    running = false;
    const list = $('results');
    list.dataset.done = String(Number(list.dataset.done || 0) + 1);
    showChosen();
  }
}

// The chosen files as they were at Convert, one after another.
async function convertChosen() {
  for (const old of shown) {
    URL.revokeObjectURL(old.url);
    if (old.discard) await old.discard();
  }
  shown = [];
  const list = $('results');
  list.replaceChildren();
  const name = program();
  const options = name === 'colvex' ? [['i', $('tab-in').value], ['o', $('tab-out').value]] : [];
  const args = options.flatMap(([flag, value]) => [`-${flag}`, value]);
  for (const file of [...chosen]) {
    const output = resultName(file.name, name, options);
    const command = [name === 'endrim' ? 'Endrim' : name, ...args].join(' ') + ` < ${file.name} > ${output}`;
    await convertOne(file, { program: name, args, file, output, command }, list);
  }
}

$('files').addEventListener('change', (e) => {
  add(e.target.files);
  e.target.value = '';
});
const drop = $('drop');
for (const type of ['dragenter', 'dragover']) {
  drop.addEventListener(type, (e) => {
    e.preventDefault();
    drop.classList.add('over');
  });
}
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (e) => {
  e.preventDefault();
  drop.classList.remove('over');
  add(e.dataTransfer.files);
});
for (const radio of document.querySelectorAll('input[name="program"]')) radio.addEventListener('change', showOptions);
$('form').addEventListener('submit', convertAll);
showOptions();
showChosen();
document.documentElement.dataset.ready = 'yes';
