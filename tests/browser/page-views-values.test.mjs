// The views' handling of values that could not be formed and of edge inputs,
// drawn from small replies into a sized element of the page.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.mjs';

let app;
before(async () => {
  app = await startApp();
  await app.page.waitForFunction(() => typeof _startupDone !== 'undefined' && _startupDone &&
    !document.getElementById('start-cover'));
  await app.page.evaluate(() => { if (typeof dismissSplash === 'function') dismissSplash(); });
});
after(async () => { await app?.close(); });

// Draws `fn(el, ...args)` into a fresh 500 × 400 element; answers the texts of
// the elements matching each selector.
function draw(fn, args, selectors, setup) {
  return app.page.evaluate(([f, a, sels, pre]) => {
    if (pre) (0, eval)(pre);
    let el = document.getElementById('__view');
    if (el) el.remove();
    el = document.createElement('div');
    el.id = '__view';
    el.style.cssText = 'position:fixed;left:0;top:0;width:500px;height:400px;z-index:9999';
    document.body.appendChild(el);
    globalThis[f](el, ...a);
    return Object.fromEntries(sels.map(s => [s, [...el.querySelectorAll(s)].map(n => n.textContent)]));
  }, [fn, args, selectors, setup || null]);
}

const angles = "systemState.fieldType = 'angle'; systemState.units = 'mm';";

test('values that could not be formed read "—" and are not graded', async () => {
  const chromatic = {
    focal_shift_wavelengths: [0.4, 0.7], focal_shift_mm: [0.01, 0.01], focus_f_mm: null, focus_c_mm: 0.002,
    axial_color_mm: null, secondary_spectrum_mm: 0.003, field_angles_deg: [0, 10], lateral_color_um: [null, 2.5],
  };
  let r = await draw('renderChromatic', [chromatic], ['.chr-axial', '.chr-lateral'], angles);
  assert.deepEqual(r['.chr-lateral'], ['—', '2.50']);
  assert.deepEqual(r['.chr-axial'], ['—']);
  const fills = await app.page.$$eval('#__view .chr-lateral', ns => ns.map(n => n.getAttribute('fill')));
  assert.deepEqual(fills, ['#A0A0A0', '#FFA726']);

  const n = 21;
  const fields = Array.from({ length: n }, (_, i) => i);
  r = await draw('renderDistortion', [{ field_angles_deg: fields, distortion_pct: fields.map(() => null), actual_heights_mm: [], ideal_heights_mm: [], efl_mm: 50 }],
    ['.dist-grade', '.dist-max', '.dist-type', '.dist-row']);
  assert.deepEqual([r['.dist-grade'], r['.dist-max'], r['.dist-type']], [['—'], ['Max: —'], ['Type: —']]);
  assert.equal(r['.dist-row'].length, 6);
  assert.ok(r['.dist-row'].every(t => t === '—'));

  r = await draw('renderDistortion', [{ field_angles_deg: [0, 10, 20], distortion_pct: [0, -0.8, -1.5] }], ['.dist-grade', '.dist-type']);
  assert.deepEqual([r['.dist-grade'], r['.dist-type']], [['Fair'], ['Type: Barrel']]);

  r = await draw('renderVignetting', [{ field_angles_deg: fields, transmission: fields.map(() => null), n_rays_ref: 0 }],
    ['.vig-grade', '.vig-edge', '.vig-row']);
  assert.deepEqual([r['.vig-grade'], r['.vig-edge']], [['—'], ['Edge: —']]);
  assert.equal(r['.vig-row'].length, 7, 'samples 0, 3, ... 18');

  const wl = (n, x) => ({ x: x || [0], y: x || [0], n_valid: n, rms_radius: 0, geometric_radius: 0, centroid_x: 0, centroid_y: 0, wavelength: 0.5876 });
  const spot = (counts) => ({ fields: counts.map((c, i) => ({ field_angle: i * 10, per_wavelength: [wl(c)] })) });
  r = await draw('renderRelIllumination', [spot([100, 90, 45])], ['.ri-value']);
  assert.deepEqual(r['.ri-value'], ['100.0%', '90.0%', '45.0%']);
  r = await draw('renderRelIllumination', [spot([0, 90, 45])], ['.ri-value', '.ri-edge']);
  assert.deepEqual([r['.ri-value'], r['.ri-edge']], [['—', '—', '—'], ['—']]);
  r = await draw('renderRelIllumination', [spot([50, 80])], ['.ri-value']);
  assert.deepEqual(r['.ri-value'], ['100.0%', '100.0%'], 'more rays off axis still 100 %');

  // A failed wavefront field: no red 0.0 % in the Strehl dialog.
  await app.page.evaluate(() => {
    systemState.fields = [0, 10];
    _cachedWavefront = [{ strehl: 0.9, opd_rms: 0.05 }, null];
    showStrehlModal();
  });
  assert.deepEqual(await app.page.locator('#modal-body .strehl-value').allTextContents(), ['90.0%', '—']);
  assert.deepEqual(await app.page.locator('#modal-body .strehl-rms').allTextContents(), ['0.0500 λ RMS', '—']);
  await app.page.click('#modal-ok');
});

test('seidel bars: tiny values draw nothing and the largest reaches 43 % of the chart', async () => {
  const row = (label, v) => ({ si: v[0], sii: v[1], siii: v[2], siv: v[3], sv: v[4], label });
  const seidel = { si: 0.2, sii: null, siii: 0.0005, siv: 0.02, sv: 0, cl: 1e-3, ct: 2e-4, lagrange_invariant: 1.5,
    per_surface: [row('S1', [0.4, 5e-13, -0.2, 0.1, 0]), row('S2', [-0.2, 0.01, 0, 0, 0])] };
  const r = await draw('renderSeidel', [seidel], ['.seidel-sum', '.seidel-extra']);
  assert.deepEqual(r['.seidel-sum'], ['2.000e-1', '—', '5.000e-4', '2.000e-2', '0.000e+0']);
  assert.deepEqual(r['.seidel-extra'], ['1.000e-3', '2.000e-4', '1.500e+0']);
  const bars = await app.page.$$eval('#__view .seidel-bar', ns => ns.map(n => [n.dataset.row + n.dataset.term, Number(n.getAttribute('height'))]));
  assert.deepEqual(bars.map(b => b[0]), ['0si', '0siii', '0siv', '1si', '1sii']);
  const chartH = await app.page.$eval('#__view svg rect[rx="2"]', n => Number(n.getAttribute('height')));
  assert.ok(Math.abs(bars[0][1] - 0.43 * chartH) < 0.02);
  const empty = await draw('renderSeidel', [{ ...seidel, per_surface: [] }], ['.seidel-sum']);
  assert.equal(empty['.seidel-sum'].length, 5);
});

test('field axes follow the field type and the design unit', async () => {
  const spot = { fields: [0, 5].map(v => ({ field_angle: v, per_wavelength: [{ x: [0], y: [0], n_valid: 10, rms_radius: 0, geometric_radius: 0, centroid_x: 0, centroid_y: 0, wavelength: 0.55 }] })) };
  let r = await draw('renderRelIllumination', [spot], ['.axis-title'], "systemState.fieldType = 'object_height'; systemState.units = 'in';");
  assert.deepEqual(r['.axis-title'], ['Field (in)']);
  r = await draw('renderRelIllumination', [spot], ['.axis-title'], angles);
  assert.deepEqual(r['.axis-title'], ['Field (deg)']);
});

test('the wavefront map draws +y up, relative to piston, on a symmetric scale', async () => {
  // A 4 × 4 map whose only raised row is row 0 (the pupil's -y edge).
  const N = 4;
  const grid = Array.from({ length: N * N }, (_, k) => (Math.floor(k / N) === 0 ? 1.5 : 0.5));
  const data = { opd_grid: grid, grid_size: N, opd_rms: 0.1, opd_pv: 1, strehl: 0.4, wavelength: 0.5876, zernike_coefficients: [0.5, 0, 0, 0.2] };
  const r = await draw('renderWavefront', [data], ['.wf-bar-top', '.wf-strehl'], angles);
  assert.deepEqual(r['.wf-bar-top'], ['+1.00']);
  const rows = await app.page.$eval('#__view canvas.wf-map', (c) => {
    const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    return [0, c.height - 1].map(y => [px[(y * c.width) * 4], px[(y * c.width) * 4 + 1]]);
  });
  assert.deepEqual(rows, [[255, 255], [255, 30]], 'top row white (0), bottom row red (+1)');
  assert.equal(await app.page.$eval('#__view .wf-strehl', n => n.getAttribute('fill')), '#EF5350');
  const flat = await draw('renderWavefront', [{ ...data, opd_grid: grid.map(() => 0), zernike_coefficients: [] }], ['.wf-bar-top', '.wf-bar-bottom']);
  assert.deepEqual([flat['.wf-bar-top'], flat['.wf-bar-bottom']], [['+0.01'], ['−0.01']]);
});

test('properties print every length in millimetres', async () => {
  const props = await app.page.evaluate(() => {
    _cachedParaxial = null;
    systemState.units = 'in';
    surfaceData = [
      { isObj: true, thick: 1e10 },
      { radius: 2, thick: 0.2, glass: 'N-BK7', sd: 0.5, isSto: true },
      { radius: -2, thick: 0.1, glass: 'MIRROR', sd: 0.5 },
      { radius: 0, thick: 3, glass: '', sd: 0.5 },
      { isImg: true, sd: 0.25 },
    ];
    return computeProperties();
  });
  assert.equal(props.imgDiameter, 2 * 0.25 * 25.4);
  assert.equal(props.entrancePupilDiam, 2 * 0.5 * 25.4);
  assert.ok(Math.abs(props.totalLength - 3.3 * 25.4) < 1e-9);
  assert.equal(props.bfl, 3 * 25.4);
  assert.deepEqual([props.nSurfaces, props.nElements], [3, 1]);
});
