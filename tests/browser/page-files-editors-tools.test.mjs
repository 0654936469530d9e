// Export, the settings editors, pickups and quick focus, driven as a user would.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { inflateSync } from 'node:zlib';
import { startApp } from './harness.mjs';

let app;
before(async () => { app = await startApp(); });
after(async () => { await app?.close(); });

const settled = () => app.settled();
const freshPage = () => app.fresh();

const modalOpen = (page) => page.waitForFunction(() => document.getElementById('modal-backdrop').style.display === 'flex');
const clickModal = (page, label) => page.locator('#modal-box button', { hasText: label }).first().click();
// The latest message, read even after its timer has put "Ready" back.
const statusText = () => app.lastMessage();

// A scratch panel on the page holding one renderer's view.
async function scratch(page, mode) {
  await page.evaluate((m) => {
    let el = document.getElementById('scratch');
    if (el) el.remove();
    el = document.createElement('div');
    el.id = 'scratch';
    el.style.cssText = 'position:fixed;left:10px;top:10px;width:420px;height:420px;z-index:5000;overflow:auto';
    document.body.appendChild(el);
    renderAnalysisInEl(el, m);
  }, mode);
  return page.locator('#scratch');
}

function pngSize(file) {
  const b = readFileSync(file);
  assert.equal(b.toString('latin1', 1, 4), 'PNG');
  return [b.readUInt32BE(16), b.readUInt32BE(20)];
}

// A PNG's colour type and pixels (8-bit RGB or RGBA, not interlaced):
// pixel(x, y) gives [r, g, b, a].
function pngPixels(file) {
  const b = readFileSync(file);
  const width = b.readUInt32BE(16), height = b.readUInt32BE(20), colorType = b[25];
  const idat = [];
  for (let at = 8; at < b.length;) {
    const len = b.readUInt32BE(at), type = b.toString('latin1', at + 4, at + 8);
    if (type === 'IDAT') idat.push(b.subarray(at + 8, at + 8 + len));
    at += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const n = colorType === 2 ? 3 : 4, stride = width * n;
  const out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    for (let i = 0; i < stride; i++) {
      const v = raw[y * (stride + 1) + 1 + i];
      const a = i >= n ? out[y * stride + i - n] : 0;
      const up = y > 0 ? out[(y - 1) * stride + i] : 0;
      const c = y > 0 && i >= n ? out[(y - 1) * stride + i - n] : 0;
      let pred = 0;
      if (filter === 1) pred = a;
      else if (filter === 2) pred = up;
      else if (filter === 3) pred = (a + up) >> 1;
      else if (filter === 4) {
        const p = a + up - c, pa = Math.abs(p - a), pb = Math.abs(p - up), pc = Math.abs(p - c);
        pred = pa <= pb && pa <= pc ? a : pb <= pc ? up : c;
      }
      out[y * stride + i] = (v + pred) & 255;
    }
  }
  const pixel = (x, y) => {
    const p = out.subarray(y * stride + x * n, y * stride + (x + 1) * n);
    return [p[0], p[1], p[2], n === 4 ? p[3] : 255];
  };
  return { colorType, pixel };
}

test('PNG export: the chosen scale sizes the picture from the view box; canvases keep their size', async () => {
  const page = await freshPage();
  await page.evaluate(() => {
    const c = document.querySelector('#right-panel .panel-content');
    c.innerHTML = '<svg viewBox="0 0 600 400" width="150" height="100"><rect x="10" y="10" width="50" height="50" fill="red"/></svg>';
  });
  // Pick 4× in the scale question, then export the same panel directly.
  const asking = page.evaluate(() => _askPngScale());
  await modalOpen(page);
  await page.locator('.png-scale-btn', { hasText: '4×' }).click();
  await clickModal(page, 'Export');
  assert.equal(await asking, true);
  assert.equal(await page.evaluate(() => _exportPngScale), 4);
  await app.queueDialogAnswers(['big']);
  const t0 = Date.now();
  assert.equal(await page.evaluate(() => _exportPanelPngDirect(document.getElementById('right-panel'))), true);
  const ms = Date.now() - t0;
  assert.deepEqual(pngSize(app.path('big.png')), [2400, 1600]);
  console.log(`4x PNG of a 600x400 drawing, end to end: ${ms} ms`);
  // Opaque #1a1a1a behind the drawing, which is drawn at 4× (the red
  // square of 10..60 covers 40..240).
  const big = pngPixels(app.path('big.png'));
  assert.equal(big.colorType, 2, 'RGB, no alpha channel');
  assert.deepEqual(big.pixel(0, 0), [0x1a, 0x1a, 0x1a, 255]);
  assert.deepEqual(big.pixel(2399, 1599), [0x1a, 0x1a, 0x1a, 255]);
  assert.deepEqual(big.pixel(100, 100), [255, 0, 0, 255]);
  assert.deepEqual(big.pixel(250, 100), [0x1a, 0x1a, 0x1a, 255]);
  assert.equal(await statusText(), 'Saved: big.png');

  await page.evaluate(() => { _exportPngScale = 2; });
  await app.queueDialogAnswers(['two.png']);
  await page.evaluate(() => _exportPanelPngDirect(document.getElementById('right-panel')));
  assert.deepEqual(pngSize(app.path('two.png')), [1200, 800]);

  await page.evaluate(() => {
    const c = document.querySelector('#right-panel .panel-content');
    c.innerHTML = '<canvas width="123" height="45"></canvas>';
  });
  await app.queueDialogAnswers(['cv.png']);
  await page.evaluate(() => _exportPanelPngDirect(document.getElementById('right-panel')));
  assert.deepEqual(pngSize(app.path('cv.png')), [123, 45]);

  // A cancelled dialog: nothing written, nothing said.
  const files = readdirSync(app.host.root).length;
  const shown = (await app.statusShown()).length;
  await app.queueDialogAnswers([null]);
  assert.equal(await page.evaluate(() => _exportPanelPngDirect(document.getElementById('right-panel'))), false);
  assert.equal(await app.lastMessage({ since: shown }), null);
  assert.equal(readdirSync(app.host.root).length, files);

  // The Surface Table holds no drawing.
  assert.equal(await page.evaluate(() => _exportPanelPngDirect(document.getElementById('table-panel'))), false);
  assert.equal(await statusText(), 'No renderable content in that panel');

  // The 2D layout at 4×: time the whole path, bytes across the bridge included.
  await page.evaluate(() => { _exportPngScale = 4; });
  await app.queueDialogAnswers(['layout.png']);
  const t1 = Date.now();
  assert.equal(await page.evaluate(() => _exportPanelPngDirect(document.getElementById('layout-panel'))), true);
  console.log(`4x PNG of the 2D layout, end to end: ${Date.now() - t1} ms`);
});

test('CSV export: every mode has its header, values are quoted, missing data gives null', async () => {
  const page = await freshPage();
  const heads = await page.evaluate(() => _CSV_EXPORTABLE.map(m => [m, (_generateCsv(m) || '').split('\n')[0]]));
  const expect = {
    'mtf': /^Frequency \(cy\/mm\),/,
    'spot-diagram': /^Field,Wavelength,X \(mm\),Y \(mm\)$/,
    'ray-fan': /^Field,Wavelength,Fan,Pupil,Aberration \(mm\)$/,
    'seidel': /^Coefficient,Value$/,
    'chromatic': /^Wavelength \(µm\),Focal Shift \(mm\)$/,
    'distortion': /^Field Angle \(deg\),Distortion \(%\)$/,
    'vignetting': /^Field Angle \(deg\),Transmission$/,
    'encircled-energy': /^Field,Radius \(mm\),Encircled Energy$/,
    'surface-table': /^#,Type,Radius \(mm\),Thickness \(mm\),Glass,Semi-Dia \(mm\),Stop$/,
    'through-focus-mtf': /^$/,
  };
  for (const [mode, head] of heads) assert.match(head, expect[mode], mode);

  const csv = await page.evaluate(() => {
    surfaceData[1].glass = 'A,"B"';
    return { table: _generateCsv('surface-table'), seidel: _generateCsv('seidel'), ee: _generateCsv('encircled-energy'),
      fan: _generateCsv('ray-fan'), spot: _generateCsv('spot-diagram') };
  });
  const lines = csv.table.split('\n');
  assert.equal(lines.length, 9);
  assert.equal(lines[1], 'OBJ,Standard,Infinity,Infinity,,0,');
  assert.equal(lines[2], '1,Standard,22.0136,3.259,"A,""B""",7.5,');
  assert.equal(lines[5], 'STO,Standard,20.2919,4.75,,5,STO');
  assert.ok(!csv.table.endsWith('\n'));
  assert.deepEqual(csv.seidel.split('\n').map(l => l.split(',')[0]).slice(1),
    ['SI (Spherical)', 'SII (Coma)', 'SIII (Astigmatism)', 'SIV (Field Curvature)', 'SV (Distortion)']);
  const ee = csv.ee.split('\n').slice(1).filter(l => l.startsWith('0,')).map(l => l.split(','));
  assert.equal(ee.at(-1)[2], '1.0000');
  assert.match(ee[0][1], /^\d+\.\d{6}$/);
  assert.ok(csv.fan.includes(',Tangential,') && csv.fan.includes(',Sagittal,'));
  assert.ok(csv.spot.split('\n').length > 10);

  // Without spot results: refused from the title-bar button.
  await page.evaluate(() => { _cachedSpot = null; });
  assert.equal(await page.evaluate(() => _generateCsv('encircled-energy')), null);
  await page.evaluate(() => { currentAnalysisMode = 'spot-diagram'; });
  assert.equal(await page.evaluate(() => _exportPanelCsvDirect(document.getElementById('right-panel'))), false);
  assert.equal(await statusText(), 'No CSV data for this panel');

  // The surface table's own button writes a file, with the extension added.
  await app.queueDialogAnswers(['table']);
  assert.equal(await page.evaluate(() => _exportPanelCsvDirect(document.getElementById('table-panel'))), true);
  assert.equal(readFileSync(app.path('table.csv'), 'utf8'), csv.table);
  assert.equal((await app.state()).dialogs.at(-1).defaultPath, 'surface-table.csv');

  // Through-focus MTF exports its own curves, not the MTF table.
  const view = await scratch(page, 'through-focus-mtf');
  await page.waitForFunction(() => /Best focus/.test(document.querySelector('#scratch .tfmtf-best').textContent), null, { timeout: 20000 });
  const tf = await page.evaluate(() => _generateCsv('through-focus-mtf', document.getElementById('scratch')));
  const tfl = tf.split('\n');
  assert.equal(tfl[0], 'Defocus (mm),Tangential,Sagittal');
  assert.equal(tfl.length, 22);
  assert.ok(await view.isVisible());
});

test('Units: converting to inches scales every stored length; without Convert only the unit changes', async () => {
  const page = await freshPage();
  await page.evaluate(() => {
    surfaceData[3].innerSd = 2.54; surfaceData[5].type = 'Cylindrical'; surfaceData[5].radiusX = 50.8;
    surfaceData[5].radiusY = Infinity; systemState.objectDistance = 254; pushHistory();
  });
  const dialog = page.evaluate(() => showUnitsDialog());
  await modalOpen(page);
  await page.locator('#units-pick').click();
  await page.locator('#units-menu .units-item', { hasText: 'Inches (in)' }).click();
  await clickModal(page, 'OK');
  assert.equal(await dialog, true);
  const got = await page.evaluate(() => ({
    units: systemState.units, r1: surfaceData[1].radius, t1: surfaceData[1].thick, sd1: surfaceData[1].sd,
    r0: surfaceData[0].radius, t0: surfaceData[0].thick, inner: surfaceData[3].innerSd, rx: surfaceData[5].radiusX,
    ry: surfaceData[5].radiusY, epd: systemState.apertureValue, dist: systemState.objectDistance,
  }));
  assert.equal(got.units, 'in');
  assert.ok(Math.abs(got.r1 - 22.0136 / 25.4) < 1e-12);
  assert.ok(Math.abs(got.t1 - 3.259 / 25.4) < 1e-12);
  assert.ok(Math.abs(got.sd1 - 7.5 / 25.4) < 1e-12);
  assert.equal(got.r0, Infinity);
  assert.equal(got.t0, Infinity);
  assert.ok(Math.abs(got.inner - 0.1) < 1e-12);
  assert.ok(Math.abs(got.rx - 2) < 1e-12);
  assert.equal(got.ry, Infinity);
  assert.ok(Math.abs(got.epd - 10 / 25.4) < 1e-12);
  assert.ok(Math.abs(got.dist - 10) < 1e-12);

  const second = page.evaluate(() => showUnitsDialog());
  await modalOpen(page);
  await page.locator('#units-convert').uncheck();
  await page.locator('#units-pick').click();
  await page.locator('#units-menu .units-item', { hasText: 'Millimeters (mm)' }).click();
  await clickModal(page, 'OK');
  await second;
  assert.deepEqual(await page.evaluate(() => [systemState.units, surfaceData[5].radiusX]), ['mm', got.rx]);

  // Object Distance: "INFINITY" and an empty entry give ∞; junk keeps the value.
  for (const [text, want] of [['120.5', 120.5], ['junk', 120.5], ['INFINITY', Infinity], ['', Infinity]]) {
    const d = page.evaluate(() => showObjectDistanceDialog());
    await modalOpen(page);
    await page.locator('#objdist-input').fill(text);
    await clickModal(page, 'OK');
    await d;
    assert.equal(await page.evaluate(() => systemState.objectDistance), want, text);
  }
});

test('Wavelengths: presets set the middle primary; deleting keeps the same primary; bad values ignored', async () => {
  const page = await freshPage();
  const view = await scratch(page, 'wavelengths');
  await view.locator('.wl-set', { hasText: 'Wide5' }).click();
  assert.deepEqual(await page.evaluate(() => [systemState.wavelengths, systemState.primaryWavelength]),
    [[435.8, 486.1, 546.1, 587.6, 656.3], 2]);
  await view.locator('.wl-row').nth(0).locator('.wl-del').click();
  assert.deepEqual(await page.evaluate(() => systemState.wavelengths[systemState.primaryWavelength]), 546.1);
  await view.locator('.wl-row').nth(3).locator('.wl-primary').click();
  await view.locator('.wl-row').nth(3).locator('.wl-del').click();
  assert.equal(await page.evaluate(() => systemState.primaryWavelength), 0, 'deleting the last, primary entry');
  await view.locator('.wl-row').nth(1).locator('.wl-input').fill('-3');
  await view.locator('.wl-row').nth(1).locator('.wl-input').press('Enter');
  assert.equal(await page.evaluate(() => systemState.wavelengths[1]), 546.1);
  await view.locator('.wl-set', { hasText: 'Mono' }).click();
  await view.locator('.wl-del').click();
  assert.deepEqual(await page.evaluate(() => [systemState.wavelengths, systemState.primaryWavelength]), [[587.6], 0]);
  await view.locator('.wl-line', { hasText: 'g 435.8' }).click();
  assert.deepEqual(await page.evaluate(() => systemState.wavelengths), [587.6, 435.8]);
  assert.equal(await page.evaluate(() => _isDirty), true);
  assert.deepEqual(await page.evaluate(() => [_wlRgb(380), _wlRgb(550), _wlRgb(800)]), [[77, 0, 77], [170, 255, 0], [120, 120, 120]]);
});

test('Fields and Aperture: clamping, adding, and conversions between aperture types', async () => {
  const page = await freshPage();
  const fields = await scratch(page, 'fields');
  await fields.locator('.field-row').nth(2).locator('.field-input').fill('120');
  await fields.locator('.field-row').nth(2).locator('.field-input').press('Enter');
  assert.equal(await page.evaluate(() => systemState.fields[2]), 90);
  await page.evaluate(() => { systemState.fields[2] = 88; });
  await fields.locator('.field-add').click();
  await fields.locator('.field-add').click();
  assert.deepEqual(await page.evaluate(() => systemState.fields), [0, 14, 88, 90, 90]);
  await fields.locator('.field-set', { hasText: 'Axial' }).click();
  await fields.locator('.field-del').click();
  assert.deepEqual(await page.evaluate(() => systemState.fields), [0]);

  await settled(page);
  const efl = await page.evaluate(() => _cachedParaxial.efl);
  const apt = await scratch(page, 'aperture');
  assert.match(await apt.locator('.apt-efl').textContent(), /^EFL \d+\.\d\d mm · from ray trace$/);
  await apt.locator('.apt-quad[data-type="f/#"]').click();
  const fno = await page.evaluate(() => [systemState.apertureType, systemState.apertureValue]);
  assert.equal(fno[0], 'f/#');
  assert.ok(Math.abs(fno[1] - Math.round(efl / 10 * 1e4) / 1e4) < 1e-9);
  await apt.locator('.apt-quad[data-type="NA"]').click();
  const na = await page.evaluate(() => systemState.apertureValue);
  assert.ok(Math.abs(na - Math.round(Math.sin(Math.atan(0.5 / fno[1])) * 1e4) / 1e4) < 1e-9);
  await apt.locator('.apt-quad[data-type="EPD"]').click();
  await apt.locator('.apt-value').fill('8');
  await apt.locator('.apt-value').press('Enter');
  assert.deepEqual(await page.evaluate(() => [systemState.apertureType, systemState.apertureValue]), ['EPD', 8]);
  // Without a first-order reply the defaults are taken.
  await settled(page);
  await page.evaluate(() => { _nativeAvailable = false; _cachedParaxial = null; });
  await apt.locator('.apt-quad[data-type="f/#"]').click();
  assert.equal(await page.evaluate(() => systemState.apertureValue), 4);
  await apt.locator('.apt-quad[data-type="NA"]').click();
  assert.equal(await page.evaluate(() => systemState.apertureValue), 0.25);
});

test('Pickups follow their source on refresh; cycles are refused; solves are stored', async () => {
  const page = await freshPage();
  await page.evaluate(() => openPickupManager(3, 'thickness'));
  const win = page.locator('.tool-window[data-tool-id="pickups"]');
  await win.locator('.pk-tparam').selectOption('thickness');
  await win.locator('.pk-ssurf').selectOption('2');
  await win.locator('.pk-sparam').selectOption('thickness');
  await win.locator('.pk-add').click();
  await page.evaluate(() => { surfaceData[2].thick = 9.5; refreshAll(); });
  assert.equal(await page.evaluate(() => surfaceData[3].thick), 9.5);
  assert.match(await win.locator('.pickup-active').first().textContent(), /S3\.thickness = S2\.thickness × 1 \+ 0/);

  // The reverse pickup would feed itself: refused, nothing grows.
  const err = await page.evaluate(() => addPickup({ targetSurf: 2, targetParam: 'thickness', sourceSurf: 3,
    sourceParam: 'thickness', scale: 2, offset: 1 }));
  assert.match(err, /cycle/);
  await page.evaluate(() => { refreshAll(); refreshAll(); });
  assert.deepEqual(await page.evaluate(() => [surfaceData[2].thick, surfaceData[3].thick, systemState.pickups.length]), [9.5, 9.5, 1]);
  assert.equal(await page.evaluate(() => addPickup({ targetSurf: 5, targetParam: 'radius', sourceSurf: 1,
    sourceParam: 'conic', scale: 0, offset: 5 })), null);
  assert.equal(await page.evaluate(() => surfaceData[5].radius), 5);

  await page.evaluate(() => openSolveDialog(4));
  const sv = page.locator('.tool-window[data-tool-id="solves"]');
  await sv.locator('.sv-type').selectOption('Marginal Ray Height');
  await sv.locator('.sv-target').fill('2.5');
  await sv.locator('.sv-apply').click();
  assert.deepEqual(await page.evaluate(() => systemState.solves), [{ surfaceIndex: 4, type: 'Marginal Ray Height', target: 2.5 }]);
  assert.match(await sv.locator('.solve-active').textContent(), /STO MRH → 2\.5 mm/);
});

test('Quick focus writes the best-focus thickness in design units, undo restores it; no gap is refused', async () => {
  const page = await freshPage();
  const before = await page.evaluate(() => surfaceData[6].thick);
  assert.equal(await page.evaluate(() => applyQuickFocus()), true);
  const after = await page.evaluate(() => surfaceData[6].thick);
  assert.match(await statusText(), /^Quick Focus applied — thickness → \d+\.\d{4} mm {2}\(RMS ≈ \d+\.\d µm\)$/);
  assert.ok(Math.abs(after - before) < 2 && after !== before);
  await page.evaluate(() => undo());
  assert.equal(await page.evaluate(() => surfaceData[6].thick), before);

  // The same design in inches gets the distance divided by 25.4.
  await page.evaluate(() => { _applyUnitChange('in', true); });
  await settled(page);
  await page.evaluate(() => applyQuickFocus());
  const inch = await page.evaluate(() => surfaceData[6].thick);
  assert.ok(Math.abs(inch * 25.4 - after) < 1e-3, `${inch * 25.4} vs ${after}`);

  await page.evaluate(() => { surfaceData.splice(1, surfaceData.length - 2); systemState.objectDistance = 100; pushHistory(); });
  assert.equal(await page.evaluate(() => applyQuickFocus()), false);
  assert.equal(await statusText(), 'Quick Focus: no surface before the image to focus');
  assert.deepEqual(await page.evaluate(() => [surfaceData[0].thick, systemState.objectDistance]), [Infinity, 100]);
});
