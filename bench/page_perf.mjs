// The page's speed in headless Chromium against the test host, run by hand
// (not by CI):
//
//   BRINDASO_BUILD_DIR=build/release node bench/page_perf.mjs [options]
//
//   --loads N     page loads to the first completed trace pass (default 8)
//   --edits N     edits of one radius in the start design (default 30)
//   --renders N   rounds of drawing every analysis view once (default 15)
//   --open-all    also time the edits with every analysis view open as a pop-up
//   --transport   also time large request bodies and small calls through the host
//   --only NAME   one of load, edit, render, transport
//
// Prints one line per figure: median, best and worst in milliseconds, and the
// machine's load average (other programs share the cores).
//
// What is timed:
// - load: from navigation start to the end of the first trace pass's redraw
//   (results stored, status bar, open views and layout drawn), with no stored
//   results in local storage;
// - edit: a radius typed into the surface table (the table's own commit) to
//   the end of the redraw of the pass it starts ("drawn"), and to the end of
//   the next frame after it ("painted");
// - render: every analysis view drawn once into its own fresh element for the
//   start design (charts created, SVG built, the layout flushed);
// - transport: a 4 MB text and a 1.1 MB byte list written through the host,
//   a 4 MB body the command refuses after parsing it, and a small command.
import os from 'node:os';
import { hostRequest, startApp } from '../tests/browser/harness.mjs';

const argv = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = argv.indexOf('--' + name);
  return i >= 0 && i + 1 < argv.length ? Number(argv[i + 1]) : dflt;
};
const flag = (name) => argv.includes('--' + name);
const only = (() => { const i = argv.indexOf('--only'); return i >= 0 ? argv[i + 1] : null; })();
const wants = (name) => (only ? only === name : name !== 'transport' || flag('transport'));

const LOADS = opt('loads', 8);
const EDITS = opt('edits', 30);
const RENDERS = opt('renders', 15);

// The views of the analysis issue, as the browser tests list them.
const ALL_VIEWS = ['spot-diagram', 'spot-grid', 'encircled-energy', 'rel-illumination', 'ray-fan', 'chromatic', 'seidel',
  'distortion', 'vignetting', 'summary', 'system-properties', 'depth-of-focus', 'wavefront', 'psf', 'mtf',
  'mtf-at-frequency', 'through-focus-mtf', 'through-focus-psf'];

function stats(xs) {
  const s = xs.slice().sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return { n: s.length, best: s[0], median: q(0.5), p90: q(0.9), worst: s[s.length - 1] };
}

function loadAvg() {
  return os.loadavg().map((v) => v.toFixed(1)).join(' ');
}

function report(name, xs, target) {
  const st = stats(xs);
  const f = (v) => v.toFixed(1).padStart(7);
  console.log(`${name.padEnd(34)} n=${String(st.n).padStart(3)}  median ${f(st.median)}  best ${f(st.best)}  ` +
    `p90 ${f(st.p90)}  worst ${f(st.worst)} ms` + (target ? `  (target ${target} ms)` : '') + `  load ${loadAvg()}`);
}

// Installed before the page's scripts run: records when each trace pass has
// ended and its redraw is done. The pass sets `_traceSettled` and then redraws
// synchronously, so a microtask queued at the assignment runs after the redraw.
function installPassProbe() {
  let value = 0;
  window.__passDone = {};
  Object.defineProperty(window, '_traceSettled', {
    configurable: true,
    get: () => value,
    set: (v) => {
      value = v;
      queueMicrotask(() => { window.__passDone[v] = performance.now(); });
    },
  });
}

const app = await startApp();
const { page } = app;
await page.context().addInitScript(installPassProbe);

async function openPage({ clearStorage }) {
  if (clearStorage) await page.evaluate(() => localStorage.clear());
  await app.reload();
  await page.waitForFunction(() => typeof _startupDone !== 'undefined' && _startupDone);
  await page.evaluate(() => { if (typeof dismissSplash === 'function') dismissSplash(); });
  await page.waitForFunction(() => _traceGeneration > 0 && _traceSettled === _traceGeneration && window.__passDone[_traceSettled],
    null, { timeout: 30000 });
}

console.log(`page_perf: ${os.cpus().length} cores, build ${process.env.BRINDASO_BUILD_DIR || 'build/release'}, load ${loadAvg()}`);

if (wants('load')) {
  const times = [];
  for (let i = 0; i < LOADS; i++) {
    await openPage({ clearStorage: true });
    times.push(await page.evaluate(() => window.__passDone[1]));
  }
  report('load to first completed pass', times, 1500);
}

// Edits alternate the radius of the first lens surface by ±0.01 so that every
// edit changes the design; each waits for its pass's redraw and a frame.
async function timeEdits(n) {
  return page.evaluate(async (count) => {
    const drawn = [];
    const painted = [];
    const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => resolve(performance.now());
      ch.port2.postMessage(0);
    }));
    const base = surfaceData[1].radius;
    for (let i = 0; i < count; i++) {
      await nextFrame();
      const t0 = performance.now();
      _commitCellEdit(1, 'radius', String(base + (i % 2 ? 0 : 0.01)));
      const gen = _traceGeneration;
      while (!window.__passDone[gen]) await new Promise((r) => setTimeout(r, 0));
      drawn.push(window.__passDone[gen] - t0);
      painted.push((await nextFrame()) - t0);
    }
    return { drawn, painted };
  }, n);
}

if (wants('edit')) {
  await openPage({ clearStorage: true });
  await timeEdits(3);
  const r = await timeEdits(EDITS);
  report('edit to redraw (drawn)', r.drawn, 60);
  report('edit to redraw (painted)', r.painted);
  if (flag('open-all')) {
    await page.evaluate((modes) => { for (const m of modes) createPopupPanel(m, 420, 300); }, ALL_VIEWS);
    await timeEdits(3);
    const all = await timeEdits(EDITS);
    report('edit, all views open (drawn)', all.drawn);
    report('edit, all views open (painted)', all.painted);
    await page.evaluate(() => { while (_popupPanels.length) closePopupPanel(_popupPanels[0]); });
  }
}

if (wants('render')) {
  await openPage({ clearStorage: false });
  const rounds = await page.evaluate(async ({ modes, rounds }) => {
    const out = [];
    for (let k = 0; k < rounds; k++) {
      await new Promise((r) => setTimeout(r, 30));
      const host = document.createElement('div');
      host.style.cssText = 'position:fixed;left:0;top:0;width:520px;height:420px;z-index:9999';
      document.body.appendChild(host);
      const els = modes.map(() => {
        const el = document.createElement('div');
        el.style.cssText = 'width:500px;height:400px;position:absolute;left:0;top:0';
        host.appendChild(el);
        return el;
      });
      void host.offsetWidth;
      const per = {};
      const t0 = performance.now();
      modes.forEach((m, i) => {
        const s = performance.now();
        renderAnalysisInEl(els[i], m);
        per[m] = performance.now() - s;
      });
      void host.offsetWidth;
      const total = performance.now() - t0;
      out.push({ total, per });
      for (const el of els) {
        if (el._mtfChart) el._mtfChart.destroy();
        if (el._tfChart) el._tfChart.destroy();
      }
      host.remove();
    }
    return out;
  }, { modes: ALL_VIEWS, rounds: RENDERS });
  report('every view drawn once', rounds.map((r) => r.total), 50);
  const med = (m) => stats(rounds.map((r) => r.per[m])).median;
  console.log('  per view (median ms): ' + ALL_VIEWS.map((m) => `${m} ${med(m).toFixed(2)}`).join(', '));
}

if (wants('transport')) {
  await openPage({ clearStorage: false });
  const text = 'x'.repeat(4 * 1024 * 1024);
  let seed = 1;
  const bytes = Array.from({ length: 1100000 }, () => (seed = (seed * 1103515245 + 12345) >>> 0) >>> 24);
  const cases = [
    ['write_file 4 MB text', 'write_file', { path: app.path('big.txt'), content: text }],
    ['write_bytes 1.1 MB byte list', 'write_bytes', { path: app.path('big.png'), data: bytes }],
    ['4 MB body refused after parse', 'write_file', { path: 42, content: text }],
  ];
  for (const [name, cmd, args] of cases) {
    const inPage = await page.evaluate(async ([c, a]) => {
      const out = [];
      for (let i = 0; i < 5; i++) {
        const t0 = performance.now();
        await shell.invoke(c, a).catch(() => {});
        out.push(performance.now() - t0);
      }
      return out;
    }, [cmd, args]);
    report(name + ' (page)', inPage);
    const outside = [];
    for (let i = 0; i < 5; i++) {
      const t0 = performance.now();
      await hostRequest(app.host, 'POST', '/invoke/' + cmd, args);
      outside.push(performance.now() - t0);
    }
    report(name + ' (node fetch)', outside);
  }
  const small = await page.evaluate(async () => {
    const out = [];
    for (let i = 0; i < 200; i++) {
      const t0 = performance.now();
      await shell.invoke('trace_test', {});
      out.push(performance.now() - t0);
    }
    return out;
  });
  report('small command round trip', small);
}

await app.close();
