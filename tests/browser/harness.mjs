// Shared set-up of the browser tests: starts brindaso-testhost (from
// build/release, or $BRINDASO_BUILD_DIR), launches Debian's chromium headless
// through playwright-core, opens the page and offers helpers.
//
//   import { startApp } from './harness.mjs';
//   const app = await startApp();            // page loaded, event stream open
//   await app.invoke('trace_test', {});      // a command from inside the page
//   await app.queueDialogAnswers(['a.bds']); // next file dialogs' answers
//   app.consoleErrors                        // the page's console errors
//   await app.close();
//
// Options: { waitForShell: true } waits until `shell` is connected;
// { fresh: true } starts a new page on the running host with app.reload().
//
// Waiting: check what the page or the host shows once it shows it, never
// after a fixed pause.
//   await app.waitForState((s) => s.title === 'Brindaso — a.bds');
//   await waitUntil(() => existsSync(file));         // any probe, with a deadline
//   await app.quiet();           // no call to the host in flight, a frame drawn
//   await app.lastMessage()      // the latest status-line text other than "Ready"
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const buildDir = process.env.BRINDASO_BUILD_DIR
  ? path.resolve(process.env.BRINDASO_BUILD_DIR)
  : path.join(repo, 'build/release');

// Starts the test host; resolves with { proc, url, origin, token, root }.
export async function startHost() {
  const root = mkdtempSync(path.join(tmpdir(), 'brindaso-test-'));
  const proc = spawn(path.join(buildDir, 'brindaso-testhost'), ['--root', root], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const first = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: proc.stdout });
    lines.once('line', (line) => resolve(line));
    proc.once('error', reject);
    proc.once('exit', (code) => reject(new Error(`brindaso-testhost exited with ${code}`)));
  });
  const m = /^URL (\S+) TOKEN (\S+)$/.exec(first);
  if (!m) throw new Error(`unexpected first line from brindaso-testhost: ${first}`);
  const url = m[1];
  return { proc, url, origin: new URL(url).origin, token: m[2], root };
}

// A request to the host from outside the page (the test's own side).
export async function hostRequest(host, method, pathname, body, headers = {}) {
  const res = await fetch(host.origin + pathname, {
    method,
    headers: { 'X-Brindaso-Token': host.token, 'Content-Type': 'application/json', ...headers },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  let json = null;
  try { json = JSON.parse(text); } catch { /* not JSON */ }
  return { status: res.status, json, text, headers: res.headers };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Calls probe() until it answers a truthy value, which it resolves with; after
// `timeout` ms it fails, naming `what` and the probe's last answer.
export async function waitUntil(probe, { timeout = 15000, interval = 25, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    last = await probe();
    if (last) return last;
    if (Date.now() >= deadline) {
      let shown;
      try { shown = JSON.stringify(last); } catch { shown = String(last); }
      throw new Error(`timed out after ${timeout} ms waiting for ${what} (last: ${shown})`);
    }
    await sleep(interval);
  }
}

// Runs in every page before its own scripts: counts the page's requests in
// flight (a request counts until its whole reply has arrived, so a streamed
// batch counts until its last answer) and records every text the status line
// shows, so that tests can wait for the page to be quiet and read a message
// after its timer has put "Ready" back.
function pageProbes() {
  let inFlight = 0;
  let shellInFlight = 0;
  const realFetch = window.fetch.bind(window);
  window.fetch = function (input, init) {
    const url = typeof input === 'string' ? input : (input && input.url) || '';
    const isShell = /^\/shell\b/.test(url) || /^[a-z]+:\/\/[^/]+\/shell\b/.test(url);
    inFlight++;
    if (isShell) shellInFlight++;
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      inFlight--;
      if (isShell) shellInFlight--;
    };
    let p;
    try { p = realFetch(input, init); } catch (e) { finish(); throw e; }
    p.then((res) => {
      try { res.clone().arrayBuffer().then(finish, finish); } catch (_) { finish(); }
    }, finish);
    return p;
  };
  Object.defineProperty(window, '__testProbes', {
    value: { get inFlight() { return inFlight; }, get shellInFlight() { return shellInFlight; }, status: [] },
  });
  const watchStatus = () => {
    const el = document.getElementById('status-text');
    if (!el) return;
    window.__testProbes.status.push(el.textContent);
    new MutationObserver((records) => {
      for (const r of records) {
        for (const n of r.addedNodes) window.__testProbes.status.push(n.textContent);
        if (r.type === 'characterData') window.__testProbes.status.push(r.target.data);
      }
    }).observe(el, { childList: true, characterData: true, subtree: true });
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', watchStatus);
  else watchStatus();
}

export async function launchBrowser() {
  const userDataDir = mkdtempSync(path.join(tmpdir(), 'brindaso-chromium-'));
  // Playwright adds --headless and --user-data-dir (the fresh folder) itself.
  const args = [
    '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
  ];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: process.env.BRINDASO_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args,
    viewport: { width: 1400, height: 900 },
  });
  await context.addInitScript(pageProbes);
  return { context, userDataDir };
}

export async function startApp({ waitForShell = true } = {}) {
  const host = await startHost();
  const { context, userDataDir } = await launchBrowser();
  const page = context.pages()[0] || (await context.newPage());
  const consoleErrors = [];
  page.on('console', (msg) => { if (msg.type() === 'error') consoleErrors.push(msg.text()); });
  page.on('pageerror', (err) => consoleErrors.push(String(err && err.stack || err)));

  async function open() {
    await page.goto(host.url, { waitUntil: 'load' });
    if (waitForShell) await page.waitForFunction(() => window.shell && shell.available && shell.connected);
    if (waitForShell) await page.evaluate(() => shell.connected);
    // The page finishes its start-up on the next animation frame after load.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    // Window requests made during start-up (the close question's interception,
    // the title) have reached the host.
    await page.waitForFunction(() => !window.__testProbes || window.__testProbes.shellInFlight === 0);
  }
  await open();

  const app = {
    host, page, context, consoleErrors,
    // Runs a command from inside the page; resolves with
    // { ok: true, value } or { ok: false, error }.
    invoke: (cmd, args) => page.evaluate(([c, a]) =>
      shell.invoke(c, a).then((value) => ({ ok: true, value }), (error) => ({ ok: false, error })), [cmd, args]),
    // Answers for the next file dialogs, in order: a path relative to
    // app.host.root, or null for a cancelled dialog.
    queueDialogAnswers: (answers) => hostRequest(host, 'POST', '/test/dialog-answers', answers),
    // Title, full screen, close/destroy/exit requests, dialogs asked for.
    state: async () => (await hostRequest(host, 'GET', '/test/state')).json.value,
    emit: (event, payload) => hostRequest(host, 'POST', '/test/emit', { event, payload }),
    requestClose: () => hostRequest(host, 'POST', '/test/close-request'),
    path: (name) => path.join(host.root, name),
    reload: open,
    // Polls the host's window state until pred(state) holds; resolves with it.
    waitForState: (pred, opts = {}) => waitUntil(async () => {
      const s = await app.state();
      return pred(s) ? s : null;
    }, { what: 'the host state', ...opts }),
    // Every text the status line has shown since the page loaded, in order.
    statusShown: () => page.evaluate(() => (window.__testProbes ? window.__testProbes.status.slice() : [])),
    // The latest status-line text other than "Ready" (null when none), also
    // after its timer has put "Ready" back; with `since` (a length of
    // statusShown()) only texts shown after that point count.
    async lastMessage({ since = 0 } = {}) {
      const shown = (await app.statusShown()).slice(since).filter((t) => t !== 'Ready');
      return shown.length ? shown[shown.length - 1] : null;
    },
    // Waits until the page has no request to the host in flight, twice in a
    // row with a drawn frame and a task between: what a reply set off has
    // been sent and answered too.
    async quiet({ timeout = 20000 } = {}) {
      const idle = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(() =>
        r(!window.__testProbes || window.__testProbes.inFlight === 0), 0))));
      await waitUntil(async () => (await idle()) && (await idle()), { timeout, interval: 10, what: 'a quiet page' });
    },
    // Waits until the latest trace pass has been answered and drawn.
    settled: () => page.waitForFunction(
      () => _traceGeneration > 0 && _traceSettled === _traceGeneration, null, { timeout: 20000 }),
    // A page as a user first sees it: local storage cleared, reloaded, the
    // splash dismissed and the first pass settled.
    async fresh() {
      await page.evaluate(() => localStorage.clear()).catch(() => {});
      await open();
      await page.waitForFunction(() => typeof _startupDone !== 'undefined' && _startupDone);
      await page.evaluate(() => { if (typeof dismissSplash === 'function') dismissSplash(); });
      await app.settled();
      return page;
    },
    // Loads an example design and waits for the pass it starts.
    async loadDesign(key) {
      const before = await page.evaluate(() => _traceGeneration);
      await page.evaluate((k) => loadPreset(k), key);
      await page.waitForFunction((g) => _traceGeneration > g && _traceSettled === _traceGeneration && _cachedSpot,
        before, { timeout: 30000 });
    },
    // Opens a view as the only pop-up at (x, y), lets it draw, and answers
    // its content element's selector.
    async openView(mode, x = 600, y = 420) {
      await page.evaluate(([m, px, py]) => {
        while (_popupPanels.length) closePopupPanel(_popupPanels[0]);
        createPopupPanel(m, px, py);
      }, [mode, x, y]);
      await page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))));
      return `.popup-panel[data-analysis-mode="${mode}"] .popup-content`;
    },
    async close() {
      await context.close().catch(() => {});
      host.proc.kill('SIGTERM');
      rmSync(userDataDir, { recursive: true, force: true });
      rmSync(host.root, { recursive: true, force: true });
    },
  };
  return app;
}
