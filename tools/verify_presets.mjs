// Loads every example design in the page against the test host and prints
// its first-order data and spot sizes from the native engine.
//   BRINDASO_BUILD_DIR=build-p2 node tools/verify_presets.mjs
import { startApp } from '../tests/browser/harness.mjs';

const app = await startApp();
const { page } = app;
await page.waitForFunction(() => typeof _startupDone !== 'undefined' && _startupDone);
await page.evaluate(() => { if (typeof dismissSplash === 'function') dismissSplash(); });
const keys = await page.evaluate(() => Object.keys(PRESETS));
for (const key of keys) {
  const r = await page.evaluate(async (k) => {
    _markSaved();
    const before = _traceSettled;
    await loadPreset(k);
    const t0 = Date.now();
    while (_traceSettled === before || _traceSettled !== _traceGeneration) {
      if (Date.now() - t0 > 20000) return { key: k, timeout: true };
      await new Promise(res => setTimeout(res, 20));
    }
    const p = _cachedParaxial || {};
    const wl = systemState.wavelengths[systemState.primaryWavelength] / 1000;
    const fields = (_cachedSpot ? _cachedSpot.fields : []).map(f => {
      const xs = [], ys = [];
      let valid = 0;
      for (const w of f.per_wavelength) { xs.push(...w.x); ys.push(...w.y); valid += w.n_valid; }
      const cx = xs.reduce((a, b) => a + b, 0) / xs.length, cy = ys.reduce((a, b) => a + b, 0) / ys.length;
      let s = 0;
      for (let i = 0; i < xs.length; i++) s += (xs[i] - cx) ** 2 + (ys[i] - cy) ** 2;
      return { field: f.field_angle, valid, rmsPolyUm: +(1000 * Math.sqrt(s / xs.length)).toFixed(3) };
    });
    const launched = _samplingRayCount(_samplingState.pattern, _samplingState.n) * systemState.wavelengths.length;
    return {
      key: k, efl: p.efl, fno: p.fno, airy2xUm: p.fno ? +(2 * 1.22 * wl * p.fno * 1000).toFixed(3) : null,
      launched, fields, status: document.getElementById('status-text').textContent,
    };
  }, key);
  console.log(JSON.stringify(r));
}
console.log('console errors:', app.consoleErrors.length, app.consoleErrors.slice(0, 5));
await app.close();
