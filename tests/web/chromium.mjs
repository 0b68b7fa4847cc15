// Headless Chromium driven over its DevTools protocol on a pipe (fds 3 and
// 4, NUL-separated JSON), with no package: launch, commands, events, and
// the sessions of attached targets (pages, workers).
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// Starts Chromium with a fresh profile and no background networking;
// resolves to a browser whose send(method, params, sessionId) answers a
// command and whose on(method, handler) sees every event of every session.
export async function launch(binary = process.env.KIT_CHROMIUM || 'chromium') {
  const profile = mkdtempSync(join(tmpdir(), 'kit-chromium-'));
  const flags = [
    '--headless', '--remote-debugging-pipe', `--user-data-dir=${profile}`,
    '--disable-background-networking', '--disable-component-update', '--no-first-run',
    '--no-default-browser-check', '--disable-sync', '--disable-extensions',
    '--disable-default-apps', '--metrics-recording-only', '--mute-audio',
    '--disable-features=Translate,OptimizationHints,MediaRouter,DialMediaRouteProvider',
    '--disable-dev-shm-usage', 'about:blank',
  ];
  if (process.getuid && process.getuid() === 0) flags.unshift('--no-sandbox');
  const child = spawn(binary, flags, { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
  // A test that ends without closing the browser leaves nothing behind.
  const leave = () => {
    child.kill('SIGKILL');
    try {
      rmSync(profile, { recursive: true, force: true, maxRetries: 20, retryDelay: 50 });
    } catch {
      // Chromium still ending: its temporary folder stays.
    }
  };
  process.on('exit', leave);
  let log = '';
  child.stderr.on('data', (d) => { log = (log + d).slice(-20000); });
  const toBrowser = child.stdio[3];
  const fromBrowser = child.stdio[4];
  let next = 1;
  const waiting = new Map();
  const handlers = new Map();
  let pending = Buffer.alloc(0);
  let exited = null;
  const died = new Promise((resolve) => child.on('exit', (code, signal) => {
    exited = `Chromium ended (${code ?? signal})\n${log}`;
    for (const { reject } of waiting.values()) reject(new Error(exited));
    waiting.clear();
    resolve();
  }));
  fromBrowser.on('data', (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    let end;
    while ((end = pending.indexOf(0)) >= 0) {
      const message = JSON.parse(pending.subarray(0, end).toString('utf8'));
      pending = pending.subarray(end + 1);
      if (message.id !== undefined) {
        const w = waiting.get(message.id);
        waiting.delete(message.id);
        if (!w) continue;
        if (message.error) w.reject(new Error(`${w.method}: ${message.error.message}`));
        else w.resolve(message.result);
      } else {
        for (const h of handlers.get(message.method) || []) h(message.params, message.sessionId);
        for (const h of handlers.get('*') || []) h(message);
      }
    }
  });
  const browser = {
    log: () => log,
    send(method, params = {}, sessionId) {
      if (exited) return Promise.reject(new Error(exited));
      const id = next++;
      const message = { id, method, params };
      if (sessionId) message.sessionId = sessionId;
      toBrowser.write(JSON.stringify(message) + '\0');
      return new Promise((resolve, reject) => waiting.set(id, { resolve, reject, method }));
    },
    on(method, handler) {
      if (!handlers.has(method)) handlers.set(method, []);
      handlers.get(method).push(handler);
    },
    off(method, handler) {
      const list = handlers.get(method) || [];
      const i = list.indexOf(handler);
      if (i >= 0) list.splice(i, 1);
    },
    // Resolves with the first event of that method that passes the test.
    waitFor(method, test = () => true, timeoutMs = 60000, what = method) {
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => { this.off(method, h); reject(new Error(`no ${what} in ${timeoutMs} ms`)); }, timeoutMs);
        const h = (params, sessionId) => {
          if (!test(params, sessionId)) return;
          clearTimeout(timer);
          this.off(method, h);
          resolve(params);
        };
        this.on(method, h);
      });
    },
    async close() {
      if (!exited) {
        browser.send('Browser.close').catch(() => {});
        const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
        await died;
        clearTimeout(timer);
      }
      rmSync(profile, { recursive: true, force: true });
      process.off('exit', leave);
    },
  };
  return browser;
}
