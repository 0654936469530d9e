// The design model as a user meets it: example designs, undo and redo with the
// unsaved mark, the unsaved-changes question, the trace pass with its result
// cache, and the rule that object heights are never sent as field angles.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.mjs';

let app;
before(async () => { app = await startApp(); watchCommands(app.page); });
after(async () => { await app?.close(); });

// Commands the page sent, by name, since the last reset.
let sent = [];
function watchCommands(page) {
  page.on('request', (req) => {
    const m = /\/invoke\/([a-z_]+)/.exec(req.url());
    if (m) sent.push({ cmd: m[1], args: req.postData() ? JSON.parse(req.postData()) : null });
    // Calls made together travel as one batch, a line "command<TAB>arguments" each.
    // (A batch held by a route while the page reloads may show no body.)
    if (/\/invoke-batch$/.test(req.url()) && req.postData()) {
      for (const line of req.postData().split('\n')) {
        const tab = line.indexOf('\t');
        sent.push({ cmd: line.slice(0, tab), args: JSON.parse(line.slice(tab + 1)) });
      }
    }
  });
}

async function freshPage({ clearCache = true } = {}) {
  const { page } = app;
  if (clearCache) await page.evaluate(() => localStorage.clear()).catch(() => {});
  await app.reload();
  await page.waitForFunction(() => typeof _startupDone !== 'undefined' && _startupDone);
  await page.evaluate(() => { if (typeof dismissSplash === 'function') dismissSplash(); });
  await settled(page);
  sent = [];
  return page;
}

// Waits until the latest trace pass has ended.
const settled = (page) => page.waitForFunction(
  () => _traceGeneration > 0 && _traceSettled === _traceGeneration, null, { timeout: 20000 });

async function edit(page, fn) {
  await page.evaluate(fn);
  await page.evaluate(() => { pushHistory(); refreshAll(); });
}

test('every example design loads fresh, with its own settings on top of a new design', async () => {
  const page = await freshPage();
  const expect = {
    'cooke-triplet': [8, 4], 'tessar': [10, 5], 'double-gauss': [13, 6], 'petzval': [11, 5],
    'triplet-telescope': [8, 1], 'heliar': [11, 6], 'erfle-eyepiece': [11, 1], 'cemented-achromat': [5, 1],
    'telephoto': [11, 4], 'telescope-doublet': [6, 1], 'ir-triplet': [8, 1], 'navarro-eye': [7, 3],
    'objective-60x': [19, 5], 'hubble': [5, 2], 'uv-projection': [44, 20],
  };
  assert.deepEqual(await page.evaluate(() => Object.keys(PRESETS)), Object.keys(expect));
  for (const [key, [rows, stop]] of Object.entries(expect)) {
    // Settings a user changed must not leak into the loaded example.
    await page.evaluate(() => {
      systemState.units = 'in'; systemState.objectDistance = 500; systemState.telecentric = true;
      systemState.solves = [{ x: 1 }]; _markSaved();
    });
    await page.evaluate((k) => loadPreset(k), key);
    const got = await page.evaluate(() => ({
      rows: surfaceData.length, stop: surfaceData.findIndex(r => r.isSto), obj: !!surfaceData[0].isObj,
      img: !!surfaceData[surfaceData.length - 1].isImg, units: systemState.units,
      dist: systemState.objectDistance, tele: systemState.telecentric, solves: systemState.solves.length,
      dirty: _isDirty, sel: selectedRowIndex,
    }));
    assert.deepEqual(
      [got.rows, got.stop, got.obj, got.img, got.units, got.dist, got.tele, got.solves, got.dirty, got.sel],
      [rows, stop, true, true, 'mm', Infinity, false, 0, false, -1], key);
    if (key === 'cooke-triplet') assert.equal(await app.lastMessage(), 'Loaded: Cooke Triplet');
  }
  // Object heights belong to the UV design only; every load resets them.
  await page.evaluate(() => loadPreset('uv-projection'));
  assert.deepEqual(await page.evaluate(() => [systemState.fieldType, systemState.objectNA, surfaceData[0].thick]),
    ['object_height', 0.133, 110.85884]);
  await page.evaluate(() => loadPreset('cooke-triplet'));
  assert.deepEqual(await page.evaluate(() => [systemState.fieldType, systemState.objectNA]), ['angle', null]);
  // Each load is a fresh copy: editing a loaded design leaves the factory alone.
  await page.evaluate(() => { surfaceData[1].radius = 1; });
  assert.equal(await page.evaluate(() => PRESETS['cooke-triplet']().surfaces[1].radius), 22.0136);
  // The examples' special glasses were registered with the native side.
  assert.ok(sent.some(s => s.cmd === 'register_custom_glass' && s.args.name === 'SiO2_248nm'));
});

test('undo and redo walk the history and the unsaved mark follows the saved snapshot', async () => {
  const page = await freshPage();
  const state = () => page.evaluate(() => [surfaceData[1].radius, _isDirty, historyIndex]);
  const start = await state();
  assert.equal(start[1], false);
  await edit(page, () => { surfaceData[1].radius = 30; });
  assert.deepEqual((await state()).slice(0, 2), [30, true]);
  await page.evaluate(() => undo());
  assert.deepEqual((await state()).slice(0, 2), [22.0136, false], 'back at the saved design');
  await page.evaluate(() => undo());
  assert.deepEqual(await state(), start, 'nothing before the first snapshot');
  await page.evaluate(() => redo());
  assert.deepEqual((await state()).slice(0, 2), [30, true]);
  // Save at the edit: undo now leaves the saved design, redo returns to it.
  await page.evaluate(() => _markSaved());
  await page.evaluate(() => undo());
  assert.equal((await state())[1], true);
  await page.evaluate(() => redo());
  assert.equal((await state())[1], false);
  // An edit after an undo drops the redo branch, and is unsaved even at the saved index.
  await page.evaluate(() => undo());
  await edit(page, () => { surfaceData[1].radius = 40; });
  assert.deepEqual((await state()).slice(0, 2), [40, true]);
  await page.evaluate(() => redo());
  assert.equal((await state())[0], 40);

  // Fifty-one edits keep the fifty newest snapshots.
  const steps = await page.evaluate(() => {
    for (let i = 0; i < 51; i++) { surfaceData[2].thick = 100 + i; pushHistory(); }
    let n = 0;
    while (historyIndex > 0) { undo(); n++; }
    return [n, historyStack.length, surfaceData[2].thick];
  });
  assert.deepEqual(steps, [49, 50, 101]);

  // Snapshots keep the infinities; not-a-number comes back as null.
  const snap = await page.evaluate(() => {
    surfaceData[1].radius = -Infinity; surfaceData[2].thick = NaN; pushHistory();
    surfaceData[1].radius = 5; pushHistory(); undo();
    return [surfaceData[1].radius === -Infinity, surfaceData[2].thick, surfaceData[0].thick === Infinity,
      historyStack[historyIndex].includes('"__NEGINF__"')];
  });
  assert.deepEqual(snap, [true, null, true, true]);
});

test('loading an example with unsaved changes asks first', async () => {
  const page = await freshPage();
  await edit(page, () => { surfaceData[1].radius = 33; });
  let loading = page.evaluate(() => loadPreset('tessar'));
  await page.waitForSelector('#modal-backdrop', { state: 'visible' });
  assert.equal(await page.textContent('#modal-title'), 'Unsaved Changes');
  assert.equal(await page.textContent('#modal-body'), 'You have unsaved changes.');
  assert.deepEqual(await page.$$eval('#modal-footer button:not([style*="display: none"])', bs => bs.map(b => b.textContent)),
    ['Cancel', 'Save', 'Discard']);
  await page.click('#modal-cancel');
  await loading;
  assert.deepEqual(await page.evaluate(() => [surfaceData.length, surfaceData[1].radius, _isDirty]), [8, 33, true]);

  loading = page.evaluate(() => loadPreset('tessar'));
  await page.waitForSelector('#modal-backdrop', { state: 'visible' });
  await page.click('#modal-ok');
  await loading;
  assert.deepEqual(await page.evaluate(() => [surfaceData.length, _isDirty]), [10, false]);
  // Undo goes back to the edited design from before the load.
  await page.evaluate(() => undo());
  assert.deepEqual(await page.evaluate(() => [surfaceData.length, surfaceData[1].radius]), [8, 33]);
});

test('a trace pass sizes the aperture from its own focal length and fills the cache a reload restores', async () => {
  const page = await freshPage();
  // f/# design: the first pass asks for the first-order data twice, the second
  // time with the stop the replies are computed for.
  await page.evaluate(() => loadPreset('cemented-achromat'));
  await settled(page);
  const pass1 = sent.filter(s => s.cmd === 'paraxial_analysis');
  assert.equal(pass1.length, 2);
  const r = await page.evaluate(() => ({ efl: _cachedParaxial.efl, sd: surfaceData[1].sd, epd: _cachedAptEPD }));
  assert.ok(Math.abs(r.efl - 40) < 0.5, 'focal length ' + r.efl);
  assert.ok(Math.abs(r.sd - r.efl / 6 / 2) < 1e-9);
  assert.ok(Math.abs(r.epd - r.efl / 6) < 1e-9);
  const traced = sent.find(s => s.cmd === 'spot_diagram').args.surfaces[0];
  assert.ok(Math.abs(traced.sd - r.sd) < 1e-12, 'the spot diagram used the drawn stop');
  sent = [];
  await page.evaluate(() => refreshAll());
  await settled(page);
  assert.equal(sent.filter(s => s.cmd === 'paraxial_analysis').length, 1, 'unchanged stop: asked once');

  // A unit change scales lengths and aspheric terms (c·r^p → c·s^(1-p)).
  const ser = await page.evaluate(() => {
    const keep = systemState.units; systemState.units = 'cm';
    const row = serializeSurface({ type: 'Conic', radius: 2, thick: Infinity, sd: 1, k: -1, asphereCoeffs: [1e-3, 2e-5] });
    const odd = serializeSurface({ type: 'OddAsphere', radius: Infinity, thick: 1, sd: 1, oddCoeffs: [[3, 1e-2]] });
    const zern = serializeSurface({ type: 'Zernike', radius: 5, thick: 1, sd: 1 });
    systemState.units = keep;
    return { row, odd: odd.oddCoeffs, zern: zern.zernikeCoeffs.length };
  });
  assert.deepEqual([ser.row.radius, ser.row.thick, ser.row.sd, ser.row.k], [20, 0, 10, -1]);
  assert.ok(Math.abs(ser.row.asphereCoeffs[0] - 1e-6) < 1e-18 && Math.abs(ser.row.asphereCoeffs[1] - 2e-10) < 1e-22);
  assert.ok(Math.abs(ser.odd[0][1] - 1e-4) < 1e-16 && ser.odd[0][0] === 3);
  assert.equal(ser.zern, 36);

  // The cache holds the current results under the fingerprint of the request sent.
  await page.waitForFunction(() => {
    const e = JSON.parse(localStorage.getItem('ombrix_trace_cache_v3') || 'null');
    return e && e.fp === _traceFingerprint();
  });
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('ombrix_trace_cache_v3')));
  assert.deepEqual(Object.keys(stored),
    ['fp', 'trace', 'paraxial', 'spot', 'rayFan', 'wavefront', 'chromatic', 'seidel', 'distortion', 'vignetting']);
  assert.ok(stored.spot && stored.paraxial);
  // A conic constant is part of what is sent, so it is part of the fingerprint.
  const fpConic = await page.evaluate(() => {
    const a = _traceFingerprint();
    surfaceData[1].type = 'Conic'; surfaceData[1].k = -0.5;
    const b = _traceFingerprint();
    delete surfaceData[1].k; surfaceData[1].type = 'Standard';
    return [a === b, a === _traceFingerprint()];
  });
  assert.deepEqual(fpConic, [false, true]);

  // Restart on the start design: its views are back before the first pass answers.
  await page.evaluate(() => { surfaceData = _defaultSurfaces(); systemState = _defaultSystemState(); refreshAll(); });
  await settled(page);
  await page.waitForFunction(() => JSON.parse(localStorage.getItem('ombrix_trace_cache_v3') || '{}').fp === _traceFingerprint());
  let release;
  const held = new Promise((res) => { release = res; });
  // The start design's pass (an EPD: no first-order question first) goes as one batch.
  await page.route('**/invoke-batch', async (route) => { await held; await route.continue().catch(() => {}); });
  await app.reload();
  await page.waitForFunction(() => typeof _startupDone !== 'undefined' && _startupDone);
  const restored = await page.evaluate(() => [_traceSettled, !!_cachedSpot, !!_cachedParaxial, _cachedWavefront.length]);
  release();
  await settled(page);
  await page.unroute('**/invoke-batch');
  assert.deepEqual(restored, [0, true, true, 3]);
});

test('with object heights the angle-only analyses are not asked and their views say why', async () => {
  const page = await freshPage();
  await page.evaluate(() => loadPreset('uv-projection'));
  await settled(page);
  const names = sent.map(s => s.cmd);
  for (const cmd of ['wavefront_map', 'chromatic_aberration', 'seidel_aberrations', 'distortion_curve', 'vignetting_map']) {
    assert.ok(!names.includes(cmd), cmd + ' was sent');
  }
  const spot = sent.find(s => s.cmd === 'spot_diagram').args;
  assert.deepEqual([spot.fieldType, spot.objectDist, spot.objectNa, spot.fields], ['object_height', 110.85884, 0.133, [0, 32, 48]]);
  // Every field reaches the image.
  const valid = await page.evaluate(() => _cachedSpot.fields.map(f => f.per_wavelength[0].n_valid));
  assert.ok(valid.every(n => n > 0), JSON.stringify(valid));
  await page.evaluate(() => setAnalysisMode('seidel'));
  await page.waitForFunction(() => document.getElementById('analysis-placeholder-msg').textContent.includes('field angles'));
  assert.equal(await page.textContent('#analysis-placeholder-title'), 'Seidel Aberrations');
  const el = await page.evaluate(() => { const d = document.createElement('div'); renderAnalysisInEl(d, 'wavefront'); return d.textContent; });
  assert.match(el, /Needs field angles/);
});

test('a failed pass says so and the views show their empty state', async () => {
  const page = await freshPage();
  await page.evaluate(() => {
    window.renderSpotDiagram = (el, spot) => { el.innerHTML = '<b class="drawn">' + spot.fields.length + '</b>'; };
    setAnalysisMode('spot-diagram');
  });
  await page.waitForSelector('#analysis-placeholder-view .drawn');
  // The placeholder's own title and message survive a rendering inside it.
  assert.equal(await page.evaluate(() => !!document.getElementById('analysis-placeholder-title')), true);
  await page.evaluate(() => {
    const invoke = shell.invoke;
    shell.invoke = (cmd, args) => (cmd === 'ray_fan' ? Promise.reject('boom') : invoke(cmd, args));
    window.__realInvoke = invoke;
  });
  await page.evaluate(() => refreshAll());
  await settled(page);
  await page.evaluate(() => { shell.invoke = window.__realInvoke; });
  assert.match(await page.textContent('#status-text'), /^Analysis failed/);
  assert.deepEqual(await page.evaluate(() => [_cachedSpot, _cachedParaxial,
    document.querySelector('#analysis-placeholder-view .drawn') === null,
    getComputedStyle(document.getElementById('analysis-placeholder-title')).display !== 'none']), [null, null, true, true]);
});

test('copies of the surface table are read-only and carry no ids', async () => {
  const page = await freshPage();
  const got = await page.evaluate(() => {
    let src = document.getElementById('surface-table');
    if (!src) { src = document.createElement('table'); src.id = 'surface-table'; document.body.appendChild(src); }
    const probe = document.createElement('input'); probe.id = 'st-probe'; src.appendChild(probe);
    const cell = document.createElement('td'); cell.id = 'st-cell'; cell.dataset.probe = '1'; cell.contentEditable = 'true'; src.appendChild(cell);
    const holder = document.createElement('div');
    document.body.appendChild(holder);
    renderAnalysisInEl(holder, 'surface-table');
    const r = [holder.querySelectorAll('[id]').length, holder.querySelector('input').disabled,
      holder.querySelector('td[data-probe]').getAttribute('contenteditable'), document.querySelectorAll('#st-probe').length];
    probe.remove(); cell.remove(); holder.remove();
    return r;
  });
  assert.deepEqual(got, [0, true, 'false', 1]);
});

test('pupil sampling window: pattern, count rules and apply', async () => {
  const page = await freshPage();
  await page.evaluate(() => showSamplingWindow());
  const line = () => page.textContent('.popup-panel #samp-count-line');
  assert.equal(await line(), '127 rays · max 10');
  await page.fill('.popup-panel #samp-count', '20');
  assert.equal(await page.evaluate(() => _samplingState.n), 10);
  await page.fill('.popup-panel #samp-count', 'x');
  await page.fill('.popup-panel #samp-count', '0');
  assert.equal(await page.evaluate(() => _samplingState.n), 10);
  await page.click('.popup-panel #samp-pattern-cdrop .cdrop-btn');
  await page.click('.popup-panel #samp-pattern-cdrop .cdrop-item[data-v="polar"]');
  assert.deepEqual(await page.evaluate(() => [_samplingState.pattern, _samplingState.n]), ['polar', 100]);
  assert.equal(await line(), '61 rays · max 500');
  await page.fill('.popup-panel #samp-count', '64');
  assert.equal(await line(), '41 rays · max 500');
  sent = [];
  await page.click('.popup-panel #samp-apply');
  await settled(page);
  assert.equal(await page.evaluate(() => document.querySelectorAll('.popup-panel').length), 0);
  const spot = sent.find(s => s.cmd === 'spot_diagram').args;
  assert.deepEqual([spot.sampling, spot.nRays], ['polar', 64]);
});

test('of two passes in quick succession the later one wins, whatever answers last', async () => {
  const page = await freshPage();
  const got = await page.evaluate(async () => {
    // The first pass's spot diagram answers only after the second pass has ended.
    const orig = shell.invoke.bind(shell);
    let release;
    const held = new Promise((res) => { release = res; });
    let first = true;
    // Every reply the first pass waits for, as the pass sees it.
    const firstPass = [];
    let inFirstPass = true;
    shell.invoke = (cmd, args) => {
      const p = orig(cmd, args);
      if (inFirstPass) firstPass.push(p);
      if (cmd === 'spot_diagram' && first) {
        // the second edit lands while the first pass waits for its analyses
        first = false;
        setTimeout(() => { inFirstPass = false; systemState.fields = [0, 7, 9]; pushHistory(); refreshAll(); }, 0);
        const late = p.then(async (v) => { await held; return v; });
        firstPass.push(late);
        return late;
      }
      return p;
    };
    systemState.fields = [0, 5]; pushHistory(); refreshAll();
    const firstGen = _traceGeneration;
    while (_traceGeneration === firstGen) await new Promise(r => setTimeout(r, 5));
    const gen = _traceGeneration;
    while (_traceSettled !== gen) await new Promise(r => setTimeout(r, 5));
    release();
    // The first pass has had every reply and, a task later, has finished with them.
    await Promise.allSettled(firstPass);
    await new Promise(r => setTimeout(r, 0));
    shell.invoke = orig;
    return [_traceSettled === gen, _cachedSpot.fields.map(f => f.field_angle), _cachedTraceResult !== null];
  });
  assert.deepEqual(got, [true, [0, 7, 9], true]);
});
