// Converts one file a job in a Web Worker: the input read in pieces from
// the File, the output written as it comes to a file of the origin's
// private file system, so neither is ever held whole in memory.
import { run } from './kit.mjs';

const PIECE = 4 << 20;
const HEAD = 4096;
const PROGRESS = 32 << 20;

// The input as the programs' pipe: pieces of the File read synchronously,
// handed out as asked.
function fileSource(file, progress) {
  const reader = new FileReaderSync();
  let position = 0;
  let held = new Uint8Array(0);
  let told = 0;
  return {
    read(max) {
      if (held.length === 0 && position < file.size) {
        const end = Math.min(file.size, position + PIECE);
        held = new Uint8Array(reader.readAsArrayBuffer(file.slice(position, end)));
        if (held.length !== end - position) throw new Error('the file changed while it was read');
        position = end;
        if (position - told >= PROGRESS) {
          told = position;
          progress(position);
        }
      }
      const piece = held.subarray(0, Math.min(max, held.length));
      held = held.subarray(piece.length);
      return piece;
    },
  };
}

// The output as the programs' pipe: written at its end of the access
// handle, its first bytes kept for the page's view. A refusal of the
// browser's storage is the programs' full disk; so is a short write.
function storeSink(access, answer) {
  return {
    write(bytes) {
      let taken;
      try {
        taken = access.write(bytes, { at: answer.size });
      } catch (e) {
        answer.storageFull = answer.storageFull || e.name === 'QuotaExceededError';
        answer.failure = `${e.name}: ${e.message}`;
        throw e;
      }
      if (answer.size < HEAD) {
        const head = new Uint8Array(Math.min(HEAD, answer.size + taken));
        head.set(answer.head);
        head.set(bytes.subarray(0, head.length - answer.size), answer.size);
        answer.head = head;
      }
      answer.size += taken;
      return taken;
    },
  };
}

// One job: { id, program, args, file, visit, store } where store is the
// name the result is kept under in the visit's folder, which the page made. The answer says the program's status (null where
// it did not run to its end), its message, whether the result was kept
// whole, and what the browser refused.
async function convert(job) {
  const answer = { id: job.id, status: null, message: '', stored: false, storageFull: false,
    failure: '', size: 0, head: new Uint8Array(0) };
  const root = await navigator.storage.getDirectory();
  const folder = await (await root.getDirectoryHandle('results')).getDirectoryHandle(job.visit);
  const handle = await folder.getFileHandle(job.store, { create: true });
  const access = await handle.createSyncAccessHandle();
  try {
    access.truncate(0);
    const progress = (done) => postMessage({ id: job.id, progress: done, of: job.file.size });
    const r = await run(job.program, job.args, {
      stdin: fileSource(job.file, progress), stdout: storeSink(access, answer), stderr: 'console',
    });
    answer.status = r.status;
    answer.message = new TextDecoder().decode(r.stderr);
    if (r.status === 0) {
      // The result is whole only once it is on the disk.
      try {
        access.flush();
        answer.stored = true;
      } catch (e) {
        answer.storageFull = e.name === 'QuotaExceededError';
        answer.failure = `${e.name}: ${e.message}`;
      }
    }
  } finally {
    access.close();
    if (!answer.stored) await folder.removeEntry(job.store).catch(() => {});
  }
  return answer;
}

onmessage = async ({ data: job }) => {
  try {
    postMessage(await convert(job));
  } catch (e) {
    postMessage({ id: job.id, status: null, stored: false, message: '', failure: `${e.name}: ${e.message}`,
      storageFull: e.name === 'QuotaExceededError', size: 0, head: new Uint8Array(0) });
  }
};
