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
    async close() {
      await context.close().catch(() => {});
      host.proc.kill('SIGTERM');
      rmSync(userDataDir, { recursive: true, force: true });
      rmSync(host.root, { recursive: true, force: true });
    },
  };
  return app;
}
