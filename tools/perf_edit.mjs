// Times an edit of one radius in the start design until every open view is
// redrawn with the new pass (headless Chromium against the test host).
//   BRINDASO_BUILD_DIR=build-p2 node tools/perf_edit.mjs   (NO_MTF=1: without the MTF chart)
import { startApp } from '../tests/browser/harness.mjs';

const app = await startApp();
const { page } = app;
await page.waitForFunction(() => typeof _startupDone !== 'undefined' && _startupDone);
await page.evaluate(() => { if (typeof dismissSplash === 'function') dismissSplash(); });
await page.waitForFunction(() => _traceSettled === _traceGeneration && _traceGeneration > 0);
if (process.env.NO_MTF) await page.evaluate(() => { window.initMtfChart = () => {}; });
const times = await page.evaluate(async () => {
  const out = [];
  for (let i = 0; i < 30; i++) {
    const t0 = performance.now();
    surfaceData[1].radius = 22.0136 + (i % 2 ? 0.01 : -0.01);
    pushHistory();
    refreshAll();
    const gen = _traceGeneration;
    // the pass redraws the status bar, the open panels and the layout synchronously once it has its replies
    while (_traceSettled !== gen) await new Promise(r => setTimeout(r, 0));
    out.push(performance.now() - t0);
  }
  return out;
});
times.sort((a, b) => a - b);
const med = times[Math.floor(times.length / 2)];
console.log(JSON.stringify({ runs: times.length, min: times[0].toFixed(1), median: med.toFixed(1), max: times[times.length - 1].toFixed(1) }));
await app.close();
