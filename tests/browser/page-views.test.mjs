// The analysis views as a user reads them: every view of real traces shows the
// numbers of the current replies, the empty states before any result, the MTF
// method switch, the Huygens PSF, the ray-fan read-out and through-focus MTF.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.mjs';

let app;
const pageErrors = [];
before(async () => {
  app = await startApp();
  app.page.on('pageerror', (err) => pageErrors.push(String(err && err.message || err)));
});
after(async () => { await app?.close(); });

async function freshPage() {
  await app.reload();
  const { page } = app;
  await page.waitForFunction(() => typeof _startupDone !== 'undefined' && _startupDone &&
    !document.getElementById('start-cover'));
  await page.evaluate(() => {
    if (typeof dismissSplash === 'function') dismissSplash();
    window._confirmProceed = async () => true;
    // Every command the page sends, by name.
    window.__sent = [];
    const invoke = shell.invoke.bind(shell);
    shell.invoke = (cmd, args) => { window.__sent.push(cmd); return invoke(cmd, args); };
  });
  pageErrors.length = 0;
  return page;
}

const waitForPass = (page) => page.waitForFunction(() => _traceSettled === _traceGeneration && _cachedSpot, null, { timeout: 30000 });

const loadDesign = (page, key) => app.loadDesign(key);
const openView = (page, mode) => app.openView(mode);

const texts = (page, sel) => page.locator(sel).allTextContents();

// Figures as the page formats them, computed here from the replies.
function fmt(v) {
  if (v === null || !Number.isFinite(v)) return '∞';
  if (v === 0) return '0';
  const a = Math.abs(v);
  if (a >= 1) return v.toFixed(3);
  if (a >= 0.1) return v.toFixed(4);
  return v.toExponential(2);
}

const DESIGNS = [
  { key: null, name: 'start design', angles: true },
  { key: 'double-gauss', name: 'double Gauss', angles: true },
  { key: 'uv-projection', name: 'projection lens with object heights', angles: false },
];

for (const design of DESIGNS) {
  test(`every view shows the current replies: ${design.name}`, async () => {
    const page = await freshPage();
    if (design.key) await loadDesign(page, design.key);
    else await waitForPass(page);
    const r = await page.evaluate(() => ({
      spot: _cachedSpot, paraxial: _cachedParaxial, chromatic: _cachedChromatic, seidel: _cachedSeidel,
      distortion: _cachedDistortion, vignetting: _cachedVignetting,
      wf: _cachedWavefront, units: systemState.units, fieldType: systemState.fieldType,
    }));

    let sel = await openView(page, 'spot-diagram');
    const rmsTexts = r.spot.fields.map(f => {
      const mid = f.per_wavelength[Math.floor(f.per_wavelength.length / 2)];
      return mid.rms_radius === null ? 'RMS —' : 'RMS ' + fmt(mid.rms_radius) + ' mm';
    });
    assert.deepEqual(await texts(page, sel + ' .spot-rms'), rmsTexts);

    sel = await openView(page, 'rel-illumination');
    const tot = r.spot.fields.map(f => f.per_wavelength.reduce((s, w) => s + w.n_valid, 0));
    assert.deepEqual(await texts(page, sel + ' .ri-value'), tot.map(t => (Math.min(t / tot[0], 1) * 100).toFixed(1) + '%'));
    const unitTitle = design.angles ? 'Field (deg)' : `Field (${r.units})`;
    assert.equal(await page.locator(sel + ' .axis-title').textContent(), unitTitle);

    sel = await openView(page, 'summary');
    if (r.paraxial && Number.isFinite(r.paraxial.efl)) {
      assert.equal(await page.locator(sel + ' .sum-efl-bfl-1').textContent(), r.paraxial.efl.toFixed(3) + ' mm');
    }

    sel = await openView(page, 'system-properties');
    assert.equal(await page.locator(sel + ' [data-label="F-number"] .sysprop-value').textContent(), 'f/' + r.paraxial.fno.toFixed(2));

    sel = await openView(page, 'depth-of-focus');
    assert.equal(await page.locator(sel + ' [data-label="NA"] .dof-value').textContent(), r.paraxial.na.toFixed(5));

    if (!design.angles) {
      for (const mode of ['chromatic', 'seidel', 'distortion', 'vignetting', 'wavefront', 'psf']) {
        sel = await openView(page, mode);
        assert.match(await page.locator(sel).textContent(), /Needs field angles/, mode);
      }
      assert.deepEqual(pageErrors, []);
      return;
    }

    sel = await openView(page, 'chromatic');
    assert.equal(await page.locator(sel + ' .chr-axial').textContent(), r.chromatic.axial_color_mm.toFixed(4) + ' mm');
    assert.deepEqual(await texts(page, sel + ' .chr-lateral'), r.chromatic.lateral_color_um.map(v => v === null ? '—' : v.toFixed(2)));

    sel = await openView(page, 'seidel');
    assert.deepEqual(await texts(page, sel + ' .seidel-sum'),
      ['si', 'sii', 'siii', 'siv', 'sv'].map(k => r.seidel[k].toExponential(3)));
    assert.ok(await page.locator(sel + ' .seidel-bar').count() > 0);

    sel = await openView(page, 'distortion');
    const maxD = Math.max(...r.distortion.distortion_pct.filter(Number.isFinite).map(Math.abs));
    assert.equal(await page.locator(sel + ' .dist-max').textContent(), 'Max: ' + maxD.toFixed(2) + '%');
    assert.equal((await texts(page, sel + ' .dist-row')).length, 6, '21 samples list 0, 4, ... 20');

    sel = await openView(page, 'vignetting');
    const tr = r.vignetting.transmission;
    assert.equal(await page.locator(sel + ' .vig-edge').textContent(), 'Edge: ' + (tr[tr.length - 1] * 100).toFixed(1) + '%');

    sel = await openView(page, 'wavefront');
    await page.waitForSelector(sel + ' .wf-rms');
    const primary = r.wf[0];
    assert.equal(await page.locator(sel + ' .wf-rms').textContent(), primary.opd_rms.toFixed(3) + ' λ');
    assert.equal(await page.locator(sel + ' .wf-strehl').textContent(), (100 * primary.strehl).toFixed(1) + '%');

    sel = await openView(page, 'psf');
    assert.match(await page.locator(sel + ' .psf-info').textContent(), new RegExp('Strehl: ' + primary.strehl.toFixed(3) + '.*FFT$'));

    sel = await openView(page, 'mtf-at-frequency');
    const cutoff = primary.cutoff;
    assert.equal(await page.locator(sel + ' .mtffreq-slider').getAttribute('max'), String(Math.round(0.99 * cutoff)));
    assert.equal(await page.locator(sel + ' .mtffreq-at').textContent(), '@ ' + Math.round(cutoff / 3) + ' lp/mm');

    sel = await openView(page, 'through-focus-psf');
    // The working F-number of the traced image cone, from the cut-off 1/(lambda F).
    const fw = 1 / (primary.wavelength * 1e-3 * primary.cutoff);
    const d = Number(await page.evaluate(() => _primaryWavelengthNm())) * 1e-6 * fw ** 2;
    assert.equal(await page.locator(sel + ' .tfpsf-dof').textContent(), '±' + (d * 1000).toFixed(1) + 'µm');

    await page.click('.ribbon-tab[data-tab="analysis"]');
    await page.click('[data-action="analysis"][data-analysis="strehl"]');
    assert.deepEqual(await texts(page, '#modal-body .strehl-value'),
      r.wf.map(w => (w && Number.isFinite(w.strehl) ? (w.strehl * 100).toFixed(1) + '%' : '—')));
    await page.click('#modal-ok');
    assert.deepEqual(pageErrors, []);
  });
}

test('before the first pass the views show their empty states', async () => {
  const page = await freshPage();
  await waitForPass(page);
  await page.evaluate(() => { _clearResults(); updateAnalysisPanels(); });
  for (const [mode, want] of [['spot-diagram', 'Requires backend computation'], ['system-properties', 'Requires backend computation'],
    ['depth-of-focus', 'Requires backend computation'], ['mtf-at-frequency', 'Requires backend computation'],
    ['through-focus-psf', 'Requires backend computation'], ['summary', 'No paraxial data']]) {
    const sel = await openView(page, mode);
    assert.match(await page.locator(sel).textContent(), new RegExp(want), mode);
  }
  await page.click('.ribbon-tab[data-tab="analysis"]');
    await page.click('[data-action="analysis"][data-analysis="strehl"]');
  assert.match(await page.locator('#modal-body').textContent(), /No wavefront data yet/);
  await page.click('#modal-ok');
  // Thin-lens figures before any reply, every length in millimetres.
  await page.evaluate(() => { showPropertiesDialog(); });
  const props = await page.locator('#modal-body .prop-item').evaluateAll(items =>
    Object.fromEntries(items.map(i => [i.querySelector('.prop-label').textContent, i.querySelector('.prop-value').textContent])));
  assert.match(props['EFL'], /^\d+\.\d{3} mm$/);
  assert.equal(props['Units'], await page.evaluate(() => systemState.units));
  await page.click('#modal-ok');
  // The right-hand MTF chart draws the six placeholder curves to 400 cy/mm.
  const chart = await page.evaluate(() => { initMtfChart(); return [mtfChart.data.datasets.length, mtfChart.options.scales.x.max]; });
  assert.deepEqual(chart, [6, 400]);
  assert.deepEqual(pageErrors, []);
});

test('MTF method switch asks for the curves once per method and falls back to FFT', async () => {
  const page = await freshPage();
  await waitForPass(page);
  const sel = await openView(page, 'mtf');
  const shown = (await app.statusShown()).length;
  const asked = () => page.evaluate(() => window.__sent.filter(c => c === 'compute_mtf_curves').length);
  const pick = async (m) => {
    await page.click(`${sel} .mtf-method-btn[data-method="${m}"]`);
    await page.waitForFunction(() => !document.querySelector('._mtf_loading_overlay'));
  };
  await pick('geometric');
  await pick('geometric');
  assert.equal(await asked(), 1);
  const labels = await page.evaluate(() => generateMtfData().datasets.map(d => d.label));
  assert.equal(labels[0], 'T ' + await page.evaluate(() => fieldLabel(systemState.fields[0])));
  assert.equal(await page.locator(`${sel} .mtf-method-btn.active`).getAttribute('data-method'), 'geometric');
  await pick('fft');
  // Every field of the start design has a wavefront: a curve pair each.
  const fftLabels = await page.evaluate(() => {
    const noMap = _cachedWavefront.map(w => !!w && w.opd_rms == null);
    return { noMap, labels: generateMtfData().datasets.map(d => d.label), edge: fieldLabel(systemState.fields[2]) };
  });
  assert.deepEqual(fftLabels.noMap, [false, false, false]);
  assert.equal(fftLabels.labels.filter(l => l.startsWith(fftLabels.edge + ' ')).length, 2);
  await pick('geometric');
  await pick('polychromatic');
  assert.equal(await asked(), 3);
  // Each switch says what it computes and then "Ready"; nothing else but the
  // name of a field whose curves could not be formed.
  const failed = await page.evaluate(() => (_cachedMtfOverride.data.find(r => r && r.failure) || {}).failure || null);
  const said = (await app.statusShown()).slice(shown).filter((t) => t !== 'Ready' && !/^Computing .*MTF…$/.test(t) &&
    !(failed && t === 'Polychromatic MTF: ' + failed));
  assert.deepEqual(said, []);
  await page.waitForFunction((f) => document.getElementById('status-text').textContent ===
    (f ? 'Polychromatic MTF: ' + f : 'Ready'), failed, { timeout: 10000 });
  const panelSets = await page.locator(sel + ' .mtf-panel-legend .legend-item').count();
  assert.equal(panelSets, await page.evaluate(() => generateMtfData().datasets.length));

  // A field whose chief ray is lost (85°) has no wavefront, and the FFT
  // chart draws no curve for it rather than a flat zero.
  await pick('fft');
  const generation = await page.evaluate(() => _traceGeneration);
  await page.evaluate(() => { systemState.fields = [0, 14, 85]; pushHistory(); refreshAll(); });
  await page.waitForFunction((g) => _traceGeneration > g && _traceSettled === _traceGeneration &&
    Array.isArray(_cachedWavefront) && _cachedWavefront.length === 3 && _cachedWavefront[2] &&
    !document.querySelector('._mtf_loading_overlay'), generation, { timeout: 30000 });
  const lost = await page.evaluate(() => ({
    noMap: _cachedWavefront.map(w => !!w && w.opd_rms == null),
    labels: generateMtfData().datasets.map(d => d.label),
    lost: fieldLabel(systemState.fields[2]),
    kept: fieldLabel(systemState.fields[1]),
  }));
  assert.deepEqual(lost.noMap, [false, false, true]);
  assert.equal(lost.labels.filter(l => l.startsWith(lost.lost + ' ')).length, 0);
  assert.equal(lost.labels.filter(l => l.startsWith(lost.kept + ' ')).length, 2);
  assert.deepEqual(pageErrors, []);
});

test('Huygens PSF mode fetches the Huygens reply and shows its Strehl ratio', async () => {
  const page = await freshPage();
  await waitForPass(page);
  const sel = await openView(page, 'psf');
  await page.click(sel + ' .psf-mode-btn[data-mode="huygens"]');
  await page.waitForFunction(() => _cachedHuygensPsf[0]);
  const strehl = await page.evaluate(() => _cachedHuygensPsf[0].strehl);
  assert.match(await page.locator(sel + ' .psf-info').textContent(), new RegExp('Strehl: ' + strehl.toFixed(3) + '.*Huygens$'));
  assert.match(await page.locator(sel + ' .psf-scale-label').textContent(), /^\d+(\.\d+)? (μm|nm)$/);
  await page.click(sel + ' .psf-scale-btn');
  assert.equal(await page.locator(sel + ' .psf-scale-btn').textContent(), 'LIN');
  assert.equal(await page.evaluate(() => window.__sent.filter(c => c === 'huygens_psf').length), 1);
  assert.deepEqual(pageErrors, []);
});

test('ray-fan hover reads every wavelength at the pointer and touches only the cross-hair', async () => {
  const page = await freshPage();
  await waitForPass(page);
  const sel = await openView(page, 'ray-fan');
  const plot = page.locator(`${sel} .fan-plot[data-field="2"][data-fan="tan"] rect`).first();
  const box = await plot.boundingBox();
  await page.evaluate((s) => {
    window.__mutated = [];
    new MutationObserver((ms) => ms.forEach(m => window.__mutated.push(m.target.id || m.target.className || m.target.nodeName)))
      .observe(document.querySelector(s + ' svg'), { subtree: true, childList: true, attributes: true });
  }, sel);
  // Three quarters across: p = +0.5.
  await page.mouse.move(box.x + 0.75 * box.width, box.y + box.height / 2);
  const tip = page.locator(sel + ' .fan-tip');
  await tip.waitFor({ state: 'visible' });
  const heading = await tip.locator('div').first().textContent();
  assert.match(heading, /^T · 20\.0° · p=\+0\.(4|5)\d\d$/);
  const p = Number(heading.split('p=')[1]);
  // The heading rounds p to three decimals: the rows read the value at the
  // pointer, anywhere within that rounding.
  const want = await page.evaluate((pp) => _cachedRayFan.fields[2].per_wavelength.map(w =>
    [pp - 0.0005, pp, pp + 0.0005].map((q) => {
      const v = _fanValueAt(_fanSamples(w, 'tan'), q);
      return Math.round(w.wavelength * 1000) + 'nm: ' + (v === null ? '—' : formatNum(v) + ' mm');
    })), p);
  const rows = await tip.locator('.fan-tip-row').allTextContents();
  assert.equal(rows.length, want.length);
  rows.forEach((row, i) => assert.ok(want[i].includes(row), `${row} is not one of ${want[i].join(', ')}`));
  // The value under the pointer lies between the samples that bracket it.
  const [lo, hi, v] = await page.evaluate((pp) => {
    const w = _cachedRayFan.fields[2].per_wavelength[0];
    const i = w.tan_pupil.findIndex((x, k) => x <= pp && pp <= w.tan_pupil[k + 1]);
    return [w.tan_dy[i], w.tan_dy[i + 1], _fanValueAt(_fanSamples(w, 'tan'), pp)];
  }, p);
  assert.ok(v >= Math.min(lo, hi) && v <= Math.max(lo, hi));
  assert.ok(await page.locator(sel + ' #fan-xhair circle').count() >= 1);
  assert.deepEqual([...new Set(await page.evaluate(() => window.__mutated))], ['fan-xhair']);
  await page.mouse.move(5, 5);
  assert.equal(await tip.isVisible(), false);
  assert.equal(await page.locator(sel + ' #fan-xhair > *').count(), 0);
  assert.deepEqual(pageErrors, []);
});

test('through-focus MTF computes on opening and on Compute', async () => {
  const page = await freshPage();
  await waitForPass(page);
  const sel = await openView(page, 'through-focus-mtf');
  const status = page.locator(sel + ' .tfmtf-status');
  await page.waitForFunction((s) => /lp\/mm/.test(document.querySelector(s + ' .tfmtf-status').textContent), sel);
  assert.equal(await status.textContent(), '40 lp/mm, 0°');
  assert.match(await page.locator(sel + ' .tfmtf-best').textContent(), /^Best focus: T=-?\d+\.\d{4} mm {2}S=-?\d+\.\d{4} mm$/);
  await page.fill(sel + ' .tfmtf-range', '0');
  await page.selectOption(sel + ' .tfmtf-field', '1');
  await page.waitForFunction((s) => /14\.0°/.test(document.querySelector(s + ' .tfmtf-status').textContent), sel);
  await page.click(sel + ' .tfmtf-compute');
  await page.waitForFunction((s) => !document.querySelector(s + ' .tfmtf-compute').disabled, sel);
  assert.equal(await page.evaluate(() => window.__sent.filter(c => c === 'through_focus_mtf').length), 3);
  const xs = await page.evaluate((s) => document.querySelector(s).querySelector('.tfmtf-chart') &&
    Chart.getChart(document.querySelector(s + ' .tfmtf-chart')).data.datasets[0].data.map(p => p.x), sel);
  assert.equal(xs.length, 21);
  assert.ok(Math.abs(xs[20] - 0.2) < 1e-9, 'a range of 0 sends 0.2');
  // Drawn again after an empty state stood in its place (field heights, then
  // angles again), the view is built anew rather than left blank, and its
  // former chart is let go. A first request that fails leaves empty axes and
  // the error.
  const again = await page.evaluate(async () => {
    const el = document.createElement('div');
    el.style.cssText = 'position:fixed;left:0;top:0;width:500px;height:400px;z-index:9999';
    document.body.appendChild(el);
    const until = async (ok, what) => {
      for (const t0 = performance.now(); !ok();) {
        if (performance.now() - t0 > 15000) throw new Error('timed out waiting for ' + what);
        await new Promise((r) => setTimeout(r, 10));
      }
    };
    const charted = () => until(() => el._tfChart, 'the through-focus chart');
    renderAnalysisInEl(el, 'through-focus-mtf');
    await charted();
    const charts = Object.keys(Chart.instances).length;
    _showEmptyState(el, 'through-focus-mtf', _NEEDS_ANGLES_MSG);
    renderAnalysisInEl(el, 'through-focus-mtf');
    await charted();
    const out = { chart: !!el.querySelector('.tfmtf-chart'), bar: !!el.querySelector('.tfmtf-compute'),
      charts: Object.keys(Chart.instances).length - charts };
    el._tfChart.destroy();
    el._tfChart = null;
    el.innerHTML = '';
    const invoke = shell.invoke;
    shell.invoke = (cmd, args) => (cmd === 'through_focus_mtf' ? Promise.reject(new Error('refused')) : invoke.call(shell, cmd, args));
    try {
      renderAnalysisInEl(el, 'through-focus-mtf');
      await until(() => !el.querySelector('.tfmtf-compute').disabled, 'the failed request');
    } finally {
      shell.invoke = invoke;
    }
    out.failed = [el.querySelector('.tfmtf-status').textContent, el._tfChart ? el._tfChart.data.datasets.map(d => d.data.length) : null];
    if (el._tfChart) el._tfChart.destroy();
    el.remove();
    return out;
  });
  assert.deepEqual(again, { chart: true, bar: true, charts: 0, failed: ['Error: Error: refused', [0, 0]] });
  assert.deepEqual(pageErrors, []);
});

// The chart is drawn at the size it keeps: the room its legend leaves, when the
// drawing call returns (not one frame later, after a resize).
test('an MTF panel chart fills the room its legend leaves when drawn, and a redrawn panel keeps one chart', async () => {
  const page = await freshPage();
  await waitForPass(page);
  const sizes = await page.evaluate(() => {
    const el = document.createElement('div');
    el.style.cssText = 'position:fixed;left:0;top:0;width:500px;height:400px;z-index:9999';
    document.body.appendChild(el);
    renderAnalysisInEl(el, 'mtf');
    const area = el.querySelector('.mtf-chart-area');
    const cs = getComputedStyle(area);
    const room = area.clientHeight - parseFloat(cs.paddingTop) - parseFloat(cs.paddingBottom);
    const out = { chart: el._mtfChart.height, room, legendItems: el.querySelectorAll('.mtf-panel-legend .legend-item').length };
    el._mtfChart.destroy();
    el.remove();
    return out;
  });
  assert.ok(sizes.legendItems > 0);
  assert.ok(Math.abs(sizes.chart - sizes.room) <= 1, `chart ${sizes.chart} px high in ${sizes.room} px`);
  // Drawn again after its content was replaced (an empty state in between),
  // the view lets its former chart go: the library holds no chart more.
  const held = await page.evaluate(() => {
    const el = document.createElement('div');
    el.style.cssText = 'position:fixed;left:0;top:0;width:500px;height:400px;z-index:9999';
    document.body.appendChild(el);
    const before = Object.keys(Chart.instances).length;
    renderAnalysisInEl(el, 'mtf');
    for (let i = 0; i < 3; i++) {
      _showEmptyState(el, 'mtf');
      renderAnalysisInEl(el, 'mtf');
    }
    const after = Object.keys(Chart.instances).length;
    el._mtfChart.destroy();
    el.remove();
    return after - before;
  });
  assert.equal(held, 1);
  assert.deepEqual(pageErrors, []);
});

const ALL_VIEWS = ['spot-diagram', 'spot-grid', 'encircled-energy', 'rel-illumination', 'ray-fan', 'chromatic', 'seidel',
  'distortion', 'vignetting', 'summary', 'system-properties', 'depth-of-focus', 'wavefront', 'psf', 'mtf',
  'mtf-at-frequency', 'through-focus-mtf', 'through-focus-psf'];

// The drawing time is reported, not asserted; every view must draw something.
test('every view draws once for the start design (time reported)', async (t) => {
  const page = await freshPage();
  await waitForPass(page);
  const res = await page.evaluate((modes) => {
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
    const t0 = performance.now();
    modes.forEach((m, i) => renderAnalysisInEl(els[i], m));
    void host.offsetWidth;
    const ms = performance.now() - t0;
    const per = {};
    modes.forEach((m, i) => { const s = performance.now(); renderAnalysisInEl(els[i], m); void host.offsetWidth; per[m] = +(performance.now() - s).toFixed(1); });
    console.log(JSON.stringify(per));
    const empty = modes.filter((m, i) => !els[i].firstElementChild || els[i].querySelector('.analysis-empty'));
    host.remove();
    return { ms, empty };
  }, ALL_VIEWS);
  t.diagnostic(`all ${ALL_VIEWS.length} views drawn in ${res.ms.toFixed(1)} ms`);
  assert.deepEqual(res.empty, []);
  assert.deepEqual(pageErrors, []);
});
