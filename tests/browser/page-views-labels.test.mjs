// The views say what they show: field labels, units, axes and selectors from
// the design's own fields; empty states that say why; failed fields shown as
// failed in every view and in the status bar; open errors that stay in view.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { startApp } from './harness.mjs';

let app;
const pageErrors = [];
before(async () => {
  app = await startApp();
  app.page.on('pageerror', (err) => pageErrors.push(String(err && err.message || err)));
});
after(async () => { await app?.close(); });

async function freshPage() {
  const page = await app.fresh();
  await page.evaluate(() => {
    window._confirmProceed = async () => true;
    // The commands the page sends, with their arguments.
    window.__sent = [];
    const invoke = shell.invoke.bind(shell);
    shell.invoke = (cmd, args) => { window.__sent.push([cmd, args]); return invoke(cmd, args); };
  });
  pageErrors.length = 0;
  return page;
}

const loadDesign = (page, key) => app.loadDesign(key);
const openView = (page, mode) => app.openView(mode, 40, 40);

const texts = (page, sel) => page.locator(sel).allTextContents();
// The words of a wrapped SVG message, its lines joined by spaces.
const words = (page, sel) => page.$$eval(sel, gs => gs.map(g => [...g.querySelectorAll('text')].map(t => t.textContent).join(' ')));
const statusText = (page) => page.evaluate(() => document.getElementById('status-text').textContent);

test('object heights: the projection lens labels its fields in millimetres and shows its object distance', async () => {
  const page = await freshPage();
  await loadDesign(page, 'uv-projection');
  assert.deepEqual(await page.evaluate(() => [systemState.fieldType, systemState.fields, surfaceData[0].thick]),
    ['object_height', [0, 32, 48], 110.85884]);
  assert.equal(await page.evaluate(() => getSurfaceDetail(surfaceData[0])), 'Object at 110.859 mm');

  let sel = await openView(page, 'spot-diagram');
  const titles = await page.$$eval(sel + ' .spot-field > text[text-anchor="middle"]', ns => ns.map(n => n.textContent));
  assert.deepEqual(titles.slice(0, 3), ['On-axis', '32.0 mm', '48.0 mm']);

  sel = await openView(page, 'ray-fan');
  const fanLabels = await page.$$eval(sel + ' svg > text[text-anchor="end"]', ns => ns.map(n => n.textContent));
  assert.deepEqual(fanLabels, ['0 mm', '32.0 mm', '48.0 mm']);
  // Every label stays inside the view (none is cut at the left edge).
  const minX = await page.$$eval(sel + ' svg > text[text-anchor="end"]', ns => Math.min(...ns.map(n => n.getBBox().x)));
  assert.ok(minX >= 0, 'ray-fan field labels start at x = ' + minX);

  sel = await openView(page, 'rel-illumination');
  assert.equal(await page.locator(sel + ' .axis-title').textContent(), 'Field (mm)');
  const axis = await page.$$eval(sel + ' svg > text[text-anchor="middle"][font-size="7.5"]', ns => ns.map(n => n.textContent));
  assert.deepEqual(axis, ['0 mm', '12.0 mm', '24.0 mm', '36.0 mm', '48.0 mm']);

  // Nothing in the MTF family is drawn as if the fields were angles.
  for (const mode of ['mtf', 'mtf-at-frequency', 'through-focus-psf', 'through-focus-mtf']) {
    sel = await openView(page, mode);
    assert.match(await page.locator(sel).textContent(), /Needs field angles/, mode);
  }
  await page.evaluate(() => setAnalysisMode('mtf'));
  await page.waitForFunction(() => /Needs field angles/.test(document.getElementById('mtf-chart-container').textContent));
  assert.doesNotMatch(await page.locator('#mtf-legend').textContent(), /°/);
  assert.ok(!(await page.evaluate(() => __sent.some(([c]) => c === 'through_focus_mtf'))));
  assert.deepEqual(pageErrors, []);
});

test('small angles: the telescope\'s axes, sweeps and selectors stop at its own 0.15° field', async () => {
  const page = await freshPage();
  await loadDesign(page, 'hubble');
  assert.deepEqual(await page.evaluate(() => systemState.fields), [0, 0.15]);
  const sweeps = await page.evaluate(() => __sent.filter(([c]) => ['distortion_curve', 'vignetting_map', 'seidel_aberrations'].includes(c))
    .map(([c, a]) => [c, a.maxField ?? a.fieldAngle]));
  assert.deepEqual(sweeps.sort(), [['distortion_curve', 0.15], ['seidel_aberrations', 0.15], ['vignetting_map', 0.15]]);

  let sel = await openView(page, 'distortion');
  const fieldTicks = await page.$$eval(sel + ' svg > text[text-anchor="end"][font-size="7"]', ns => ns.map(n => n.textContent));
  assert.equal(fieldTicks.at(-1), '0.15°');
  assert.equal(fieldTicks[0], '0°');
  const pctTicks = await page.$$eval(sel + ' svg > text[text-anchor="middle"][font-size="7"]', ns => ns.map(n => parseFloat(n.textContent)));
  const dist = await page.evaluate(() => _cachedDistortion.distortion_pct.filter(Number.isFinite).map(Math.abs));
  const top = Math.max(...pctTicks);
  const worst = Math.max(...dist);
  assert.ok(top >= 0.5 * worst && top <= 2 * worst, `the % axis (ticks to ${top}) scales to the largest distortion ${worst}`);

  sel = await openView(page, 'vignetting');
  const vigTicks = await page.$$eval(sel + ' svg > text[text-anchor="middle"][font-size="7"]', ns => ns.map(n => n.textContent));
  assert.equal(vigTicks.at(-1), '0.15°');

  sel = await openView(page, 'through-focus-mtf');
  assert.deepEqual(await texts(page, sel + ' .tfmtf-field option'), ['On-axis', '0.15°']);

  sel = await openView(page, 'spot-diagram');
  const titles = await page.$$eval(sel + ' .spot-field > text[text-anchor="middle"]', ns => ns.map(n => n.textContent));
  assert.deepEqual(titles, ['On-axis', '0.15°']);

  sel = await openView(page, 'wavefront');
  assert.deepEqual(await texts(page, sel + ' .wf-field-btn'), ['0°', '0.15°']);

  await page.evaluate(() => setAnalysisMode('mtf'));
  await page.waitForFunction(() => /0\.15° T/.test(document.getElementById('mtf-legend').textContent));
  assert.doesNotMatch(await page.locator('#mtf-legend').textContent(), /0\.1° /);
  assert.deepEqual(pageErrors, []);
});

test('field labels keep the digits a field needs and name the design\'s unit', async () => {
  const page = await freshPage();
  const got = await page.evaluate(() => {
    const cases = [['angle', 'mm', 0.15, undefined], ['angle', 'mm', 14, undefined], ['angle', 'mm', 0.0375, undefined],
      ['angle', 'mm', 20, 0], ['angle', 'mm', 0.15, 0], ['object_height', 'in', 1.5, undefined], ['object_height', 'mm', 32, undefined],
      ['object_height', 'cm', 0, undefined]];
    return cases.map(([type, units, v, digits]) => {
      Object.assign(systemState, { fieldType: type, units });
      return fieldLabel(v, digits === undefined ? {} : { digits });
    });
  });
  assert.deepEqual(got, ['0.15°', '14.0°', '0.0375°', '20°', '0.15°', '1.5 in', '32.0 mm', '0 cm']);
});

test('a distortion sweep with every off-axis ray lost shows no grade and says the rays were lost', async () => {
  const page = await freshPage();
  await page.evaluate(() => { _cachedDistortion = { field_angles_deg: [0, 5, 10, 15, 20], distortion_pct: [0, null, null, null, null] }; });
  let sel = await openView(page, 'distortion');
  const read = () => page.evaluate((s) => ['.dist-grade', '.dist-max', '.dist-type', '.dist-lost']
    .map(c => [...document.querySelectorAll(s + ' ' + c)].map(n => n.textContent).join(' ')), sel);
  const [grade, max, type, lost] = await read();
  assert.deepEqual([grade, max, type], ['—', 'Max: —', 'Type: —']);
  assert.match(lost, /lost/);
  assert.doesNotMatch(await page.locator(sel).textContent(), /Excellent|Pincushion/);

  // One lost sample among measured ones: graded from the others, and noted.
  await page.evaluate(() => { _cachedDistortion = { field_angles_deg: [0, 10, 20], distortion_pct: [0, -0.8, null] }; });
  sel = await openView(page, 'distortion');
  assert.deepEqual((await read()).slice(0, 3), ['Good', 'Max: 0.80%', 'Type: Barrel']);
  assert.match(await page.locator(sel + ' .dist-lost-note').textContent(), /chief ray lost/);

  // Lateral colour of a field whose chief ray is lost: a dash, and the reason once.
  await page.evaluate(() => {
    _cachedChromatic = { focal_shift_wavelengths: [0.4, 0.7], focal_shift_mm: [0.01, 0.02], focus_f_mm: 0.01, focus_c_mm: 0.02,
      axial_color_mm: 0.01, secondary_spectrum_mm: 0.003, field_angles_deg: [0, 14, 20], lateral_color_um: [0, 2.5, null] };
  });
  sel = await openView(page, 'chromatic');
  assert.deepEqual(await texts(page, sel + ' .chr-lateral'), ['0.00', '2.50', '—']);
  assert.deepEqual(await texts(page, sel + ' .chr-lost-note'), ['— chief ray lost']);
});

test('a failed field reads as failed in every view and in the status bar', async () => {
  const page = await freshPage();
  // The native side's replies for the start design, with the 20° field failed
  // the way the contract names it.
  await page.evaluate(() => {
    const why = { failure: 'chief ray lost at surface 4', failed_surface: 4 };
    const invoke = shell.invoke;
    shell.invoke = async (cmd, args) => {
      const reply = await invoke(cmd, args);
      if (cmd === 'wavefront_map' && args.fieldAngle === 20) {
        return Object.assign(reply, { opd_rms: null, opd_pv: null, strehl: null }, why);
      }
      if (cmd === 'spot_diagram' || cmd === 'ray_fan') {
        const f = reply.fields[2];
        Object.assign(f, why);
        for (const w of f.per_wavelength) {
          for (const k of ['x', 'y', 'tan_dy', 'sag_dx']) if (Array.isArray(w[k])) w[k] = w[k].map(() => null);
          if (cmd === 'spot_diagram') { w.x = []; w.y = []; w.n_valid = 0; w.rms_radius = null; }
        }
      }
      return reply;
    };
  });
  const g = await page.evaluate(() => _traceGeneration);
  await page.evaluate(() => requestBackendTrace());
  await page.waitForFunction((g0) => _traceGeneration > g0 && _traceSettled === _traceGeneration, g);

  const failed = '20.0°: chief ray lost at surface 4';
  assert.match(await page.locator('#stat-failed-fields').textContent(), new RegExp(failed));

  let sel = await openView(page, 'spot-diagram');
  assert.deepEqual(await words(page, sel + ' .spot-field[data-field="2"] .spot-failure'), ['chief ray lost at surface 4']);
  assert.equal(await page.locator(sel + ' .spot-field[data-field="1"] .spot-failure').count(), 0);
  sel = await openView(page, 'ray-fan');
  assert.deepEqual(await texts(page, sel + ' .fan-failure'), ['chief ray lost at surface 4']);
  sel = await openView(page, 'summary');
  assert.deepEqual(await texts(page, sel + ' .sum-failure'), ['chief ray lost at surface 4']);
  sel = await openView(page, 'mtf-at-frequency');
  assert.match((await texts(page, sel + ' .mtffreq-failure')).join(' '), /chief ray lost at surface 4/);
  assert.equal(await page.locator(sel + ' .mtffreq-bar[data-field="2"]').count(), 0);
  sel = await openView(page, 'through-focus-psf');
  assert.equal(await page.locator(sel + ' .tfpsf-curve[data-field="2"]').count(), 0, 'no perfect curve for a failed field');
  assert.match((await texts(page, sel + ' .tfpsf-failure')).join(' '), /chief ray lost/);

  await page.evaluate(() => { _wfState.fieldIdx = 2; });
  sel = await openView(page, 'wavefront');
  assert.equal(await page.locator(sel + ' .wf-failure').textContent(), failed);

  await page.evaluate(() => setAnalysisMode('mtf'));
  await page.waitForFunction(() => document.querySelector('#mtf-legend .mtf-failed'));
  assert.equal(await page.locator('#mtf-legend .mtf-failed').textContent(), ' ' + failed);

  await page.evaluate(() => { while (_popupPanels.length) closePopupPanel(_popupPanels[0]); });
  await page.click('.ribbon-tab[data-tab="analysis"]');
  await page.click('[data-action="analysis"][data-analysis="strehl"]');
  assert.deepEqual((await texts(page, '#modal-body .strehl-value'))[2], '—');
  assert.deepEqual(await texts(page, '#modal-body .strehl-failure'), ['chief ray lost at surface 4']);
  await page.click('#modal-ok');
  assert.deepEqual(pageErrors, []);
});

test('a corrupt project opened from the ribbon keeps its error in view until the user closes it', async () => {
  const page = await freshPage();
  await page.clock.install();
  writeFileSync(app.path('corrupt.bds'), '{"version": "0.2.0", "surfaces": [');
  const before = await page.evaluate(() => JSON.stringify([surfaceData, systemState, currentFilePath]));
  await app.queueDialogAnswers(['corrupt.bds']);
  await page.click('.ribbon-tab[data-tab="setup"]');
  await page.click('[data-action="open-file"]');
  await page.waitForFunction(() => document.getElementById('modal-backdrop').style.display === 'flex');
  assert.equal(await page.locator('#modal-title').textContent(), 'Could Not Open File');
  assert.match(await page.locator('#modal-body .open-error').textContent(), /^Open error: .+/);
  // Long after any transient message would have gone, the error is still shown.
  await page.clock.runFor(30000);
  assert.match(await statusText(page), /^Open error: /);
  assert.equal(await page.evaluate(() => document.getElementById('modal-backdrop').style.display), 'flex');
  assert.equal(await page.evaluate(() => JSON.stringify([surfaceData, systemState, currentFilePath])), before);
  await page.click('#modal-ok');
  assert.equal(await statusText(page), 'Ready');
});

test('Seidel draws one legend; the spot titles clear the wavelength legend; splash marks are drawn', async () => {
  const page = await freshPage();
  let sel = await openView(page, 'seidel');
  assert.equal(await page.locator(sel + ' .seidel-legend').count(), 5);
  for (const name of ['SI', 'SII', 'SIII', 'SIV', 'SV']) {
    const n = await page.$$eval(sel + ' text', (ns, t) => ns.filter(x => x.textContent === t).length, name);
    assert.equal(n, 1, name + ' is named once');
  }

  sel = await openView(page, 'spot-diagram');
  const overlap = await page.evaluate((s) => {
    const svg = document.querySelector(s + ' svg');
    const legend = [...svg.querySelectorAll(':scope > text')].map(n => n.getBBox());
    const title = svg.querySelector('.spot-field[data-field="0"] > text').getBBox();
    return legend.some(b => b.x < title.x + title.width && title.x < b.x + b.width && b.y < title.y + title.height && title.y < b.y + b.height);
  }, sel);
  assert.equal(overlap, false, 'the "On-axis" title overlaps the wavelength legend');

  await page.evaluate(() => initSplash());
  const marks = await page.$$eval('#splash-overlay .splash-action', rows => rows
    .filter(r => /New Empty System|Open File/.test(r.textContent))
    .map(r => { const m = r.firstElementChild; return [m.textContent.trim(), !!m.querySelector('svg.splash-icon')]; }));
  assert.deepEqual(marks, [['', true], ['', true]]);
  await page.evaluate(() => dismissSplash());
});

test('the layout trace reports the rays it traced', async () => {
  const page = await freshPage();
  const rows = await page.evaluate(() => _sentRows());
  const r = await app.invoke('trace_prescription', { surfaces: rows, fields: [0, 14], wavelength: 0.5876, nRays: 20000 });
  assert.equal(r.ok, true);
  assert.equal(r.value.fields[0].rays.length, 10000);
  assert.match(r.value.message, /^Traced 10000 rays x 2 fields through 7 surfaces in /);
});
