// The surface table, system tree, surface operations and the 2D layout as a
// user meets them: in-place edits with undo, the context menu, surface types,
// the lens groups of the tree and the traced rays of the layout.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.mjs';

let app;
before(async () => { app = await startApp(); });
after(async () => { await app?.close(); });

const settled = () => app.settled();
const freshPage = () => app.fresh();

const cellText = (page, row, field) => page.$eval(
  `#surface-tbody tr[data-row-index="${row}"]:not(.conic-subrow) td[data-field="${field}"]`, td => td.textContent.trim());
const numbers = (page) => page.$$eval('#surface-tbody tr:not(.conic-subrow) td.col-num', tds => tds.map(t => t.textContent));

// Double-clicks a cell, types the text and presses Enter.
async function typeInCell(page, row, field, text) {
  await page.dblclick(`#surface-tbody tr[data-row-index="${row}"]:not(.conic-subrow) td[data-field="${field}"]`);
  const input = page.locator('#surface-tbody .cell-edit-input');
  await input.fill(text);
  await input.press('Enter');
}

async function clickRow(page, row) {
  await page.click(`#surface-tbody tr[data-row-index="${row}"]:not(.conic-subrow) td.col-num`);
}

async function undoKey(page) {
  await page.locator('body').click({ position: { x: 5, y: 5 } }).catch(() => {});
  await page.keyboard.press('Control+z');
}

async function contextMenu(page, row) {
  await page.click(`#surface-tbody tr[data-row-index="${row}"]:not(.conic-subrow) td.col-num`, { button: 'right' });
  return page.$$eval('#context-menu .context-menu-item', bs => bs.map(b => ({ label: b.firstChild.textContent, disabled: b.disabled })));
}

test('edits in the table follow the rules and each one undoes', async () => {
  const page = await freshPage();
  assert.deepEqual(await numbers(page), ['OBJ', '1', '2', '3', 'STO', '5', '6', 'IMG']);
  const hist = () => page.evaluate(() => historyIndex);

  await typeInCell(page, 1, 'radius', '30');
  assert.equal(await cellText(page, 1, 'radius'), '30.0000');
  await typeInCell(page, 2, 'radius', 'INFINITY');
  assert.equal(await cellText(page, 2, 'radius'), 'Flat');
  // Text that is not a number leaves the value and the history alone.
  for (const junk of ['abc', '12abc', '1e', '']) {
    if (junk === '') continue;
    const h = await hist();
    await typeInCell(page, 1, 'radius', junk);
    assert.equal(await cellText(page, 1, 'radius'), '30.0000', junk);
    assert.equal(await hist(), h, junk);
  }
  await typeInCell(page, 3, 'thick', '2.5');
  assert.equal(await cellText(page, 3, 'thick'), '2.5000');
  await typeInCell(page, 3, 'glass', '  <b>N-BK7</b> ');
  assert.equal(await cellText(page, 3, 'glass'), '<b>N-BK7</b>');
  assert.equal(await page.$$eval('#surface-tbody b', b => b.length), 0);
  const h = await hist();
  await typeInCell(page, 5, 'sd', '-1');
  assert.equal(await cellText(page, 5, 'sd'), '5.5000');
  assert.equal(await hist(), h);
  await typeInCell(page, 4, 'sd', '3');
  assert.equal(await page.evaluate(() => systemState.apertureType), 'Float');
  assert.equal(await cellText(page, 4, 'sd'), '3.0000');
  // Escape restores the cell unchanged.
  await page.dblclick('#surface-tbody tr[data-row-index="1"] td[data-field="thick"]');
  await page.locator('.cell-edit-input').fill('99');
  await page.locator('.cell-edit-input').press('Escape');
  assert.equal(await cellText(page, 1, 'thick'), '3.2590');
  // The object row's radius has no editor.
  await page.dblclick('#surface-tbody tr[data-row-index="0"] td[data-field="radius"]');
  assert.equal(await page.$$eval('.cell-edit-input', e => e.length), 0);

  await undoKey(page);
  assert.equal(await page.evaluate(() => [surfaceData[4].sd, systemState.apertureType].join()), '5,EPD');
  await undoKey(page);
  assert.equal(await cellText(page, 3, 'glass'), 'F2');
  await undoKey(page);
  assert.equal(await cellText(page, 3, 'thick'), '1.0000');
  await undoKey(page);
  assert.equal(await cellText(page, 2, 'radius'), '-435.7604');
  await undoKey(page);
  assert.equal(await cellText(page, 1, 'radius'), '22.0136');
});

test('surface operations, their disabled states and the renumbered pickups and solves', async () => {
  const page = await freshPage();
  // With nothing selected, Insert puts a row before the image and selects it.
  await page.keyboard.press('Insert');
  assert.deepEqual(await numbers(page), ['OBJ', '1', '2', '3', 'STO', '5', '6', '7', 'IMG']);
  assert.equal(await page.evaluate(() => selectedRowIndex), 7);
  assert.equal(await page.$eval('#surface-tbody tr.selected td.col-num', t => t.textContent), '7');

  let items = await contextMenu(page, 0);
  const state = (its) => Object.fromEntries(its.map(i => [i.label, i.disabled]));
  assert.deepEqual(state(items), {
    'Insert Surface After': false, 'Duplicate': true, 'Delete': true, 'Move Up': true, 'Move Down': true,
    'Set as Stop': true, 'Glass Picker': false,
  });
  await page.click('#surface-table thead');
  assert.equal(await page.$eval('#context-menu', m => m.style.display), 'none');
  assert.equal(state(await contextMenu(page, 1))['Move Up'], true);
  await page.click('#surface-table thead');
  items = state(await contextMenu(page, 7));
  assert.equal(items['Move Down'], true);
  assert.equal(items['Move Up'], false);
  await page.click('#surface-table thead');

  // Pickups and solves follow their rows through every operation.
  await page.evaluate(() => {
    systemState.pickups = [{ targetSurf: 6, targetParam: 'thickness', sourceSurf: 2, sourceParam: 'thickness', scale: 1, offset: 0 }];
    systemState.solves = [{ surfaceIndex: 6, type: 'Quick Focus', target: 0 }];
    pushHistory(); refreshAll();
  });
  await contextMenu(page, 4);
  await page.click('#context-menu .context-menu-item:has-text("Duplicate")');
  assert.deepEqual(await numbers(page), ['OBJ', '1', '2', '3', 'STO', '5', '6', '7', '8', 'IMG']);
  assert.equal(await page.evaluate(() => [!!surfaceData[5].isSto, surfaceData[5].radius].join()), 'false,20.2919');
  const refs = () => page.evaluate(() => JSON.stringify([systemState.pickups.map(p => [p.targetSurf, p.sourceSurf]),
    systemState.solves.map(s => s.surfaceIndex)]));
  assert.equal(await refs(), '[[[7,2]],[7]]');
  await contextMenu(page, 2);
  await page.click('#context-menu .context-menu-item:has-text("Move Up")');
  assert.equal(await refs(), '[[[7,1]],[7]]');
  await page.click('.ribbon-tab[data-tab="construction"]');
  await clickRow(page, 7);
  await page.keyboard.press('Delete');
  assert.equal(await refs(), '[[],[]]');
  // The image row is never written by a stale pickup.
  assert.equal(await page.evaluate(() => surfaceData[surfaceData.length - 1].thick), 0);

  await contextMenu(page, 2);
  await page.click('#context-menu .context-menu-item:has-text("Set as Stop")');
  assert.deepEqual(await page.evaluate(() => surfaceData.map((r, i) => r.isSto ? i : -1).filter(i => i >= 0)), [2]);
  await contextMenu(page, 2);
  await page.click('#context-menu .context-menu-item:has-text("Move Down")');
  assert.equal(await page.evaluate(() => [selectedRowIndex, surfaceData[3].isSto].join()), '3,true');

  // Changing the type: Mirror sets and then clears the glass; Conic gets a sub-row.
  const setType = async (label) => {
    await page.click('[data-action="surface-type-dropdown"]');
    await page.click(`.ribbon-dropdown-item:text-is("${label}")`);
  };
  await clickRow(page, 1);
  await setType('Mirror');
  assert.equal(await cellText(page, 1, 'glass'), 'MIRROR');
  await setType('Standard');
  assert.equal(await cellText(page, 1, 'glass'), '');
  await setType('Zernike');
  assert.equal(await page.evaluate(() => surfaceData[1].zernikeCoeffs.length), 36);
  await setType('Conic');
  assert.equal(await cellText(page, 1, 'type'), 'Conic');
});

test('surface properties edit the shape of each type', async () => {
  const page = await freshPage();
  await clickRow(page, 2);
  await page.click('.ribbon-tab[data-tab="construction"]');
  await page.click('[data-action="surface-type-dropdown"]');
  await page.click('.ribbon-dropdown-item:text-is("Conic")');
  await page.dblclick('#surface-tbody tr[data-row-index="2"] td[data-field="type"]');
  const win = page.locator('[data-tool-id="surface-properties"]');
  await win.locator('[data-sp="k"]').fill('-1.5');
  await win.locator('[data-sp="coeffs"]').fill('1e-6, x');
  assert.equal(await win.locator('[data-sp="coeffs"]').evaluate(e => e.style.borderColor), 'rgb(192, 57, 43)');
  await win.locator('[data-sp="coeffs"]').fill('1e-6, -2e-9');
  await win.locator('.sp-apply').click();
  assert.equal(await cellText(page, 2, 'type'), 'Conic*');
  assert.match(await page.$eval('#surface-tbody tr.conic-subrow', t => t.textContent), /K = -1\.500e\+0.*A4 = 1\.000e-6.*A6 = -2\.000e-9/);
  assert.equal(await win.locator('.sp-title').textContent(), 'Surface 2');
  // Selecting the next surface highlights its row, not the sub-row.
  await clickRow(page, 3);
  assert.deepEqual(await page.$$eval('#surface-tbody tr.selected', t => t.map(r => r.getAttribute('data-row-index'))), ['3']);
  assert.equal(await win.locator('.sp-title').textContent(), 'Surface 3');

  await page.click('[data-action="surface-type-dropdown"]');
  await page.click('.ribbon-dropdown-item:text-is("Zernike")');
  await settled(page);
  const names = await win.locator('.sp-zernike span').allTextContents();
  assert.equal(names.length, 36);
  assert.equal(names[10], 'Z11 Sph Aberr');
  await win.locator('[data-sp="z3"]').fill('0.25');
  await win.locator('.sp-apply').click();
  assert.equal(await page.evaluate(() => surfaceData[3].zernikeCoeffs[3]), 0.25);
  assert.equal(await cellText(page, 3, 'radius'), '-22.2133');
});

test('the tree groups lenses and shows first-order values after a trace', async () => {
  const page = await freshPage();
  const lenses = await page.$$eval('#system-tree .tree-lens', ls => ls.map(l => ({
    title: l.querySelector('.tree-lens-title').textContent,
    leaves: [...l.querySelectorAll('.tree-leaf')].map(x => x.textContent.split(':')[0]),
  })));
  assert.deepEqual(lenses, [
    { title: 'Lens 1 (N-SK16)', leaves: ['1', '2'] },
    { title: 'Lens 2 (F2)', leaves: ['3', 'STO'] },
    { title: 'Lens 3 (N-SK16)', leaves: ['5', '6'] },
  ]);
  const efl = await page.evaluate(() => _cachedParaxial.efl);
  assert.ok(efl > 0);
  assert.equal(await page.$eval('#system-tree .tree-prop[data-prop="EFL"] .tree-prop-value', e => e.textContent), efl.toFixed(3) + ' mm');
  await page.click('#system-tree .tree-leaf:has-text("5: R=79.68")');
  assert.equal(await page.evaluate(() => selectedRowIndex), 5);
  // A cemented doublet is one group of three rows.
  await page.evaluate(() => loadPreset('cemented-achromat'));
  assert.deepEqual(await page.$$eval('#system-tree .tree-lens', ls => ls.map(l => l.querySelectorAll('.tree-leaf').length)), [3]);
});

// Ray polylines of the layout as lists of [x, y].
const rayPaths = (page) => page.$$eval('#layout-svg polyline.ray', ps => ps.map(p =>
  p.getAttribute('points').split(' ').map(s => s.split(',').map(Number))));

const slopes = (pts) => pts.slice(1).map((p, i) => (p[1] - pts[i][1]) / (p[0] - pts[i][0]));

test('the layout draws traced rays that bend at the lenses and fold at the mirrors', async () => {
  const page = await freshPage();
  const paths = await rayPaths(page);
  assert.ok(paths.length >= 20, `rays drawn: ${paths.length}`);
  // An on-axis ray reaching the image: bent at each lens, converging at the end.
  const edge = paths.find(p => p.length === 7);
  assert.ok(edge);
  // Edge rays that miss the stop end on it without a fade-out.
  const clipped = paths.filter(p => p.length === 4);
  const stopX = await page.$eval('#layout-svg line.stop-mark', l => Number(l.getAttribute('x1')));
  for (const p of clipped) assert.ok(Math.abs(p[3][0] - stopX) < 0.11);
  const s = slopes(edge);
  assert.ok(new Set(s.map(v => v.toFixed(3))).size >= 4);
  const cy = 200;
  assert.ok(Math.abs(edge[6][1] - cy) < Math.abs(edge[0][1] - cy) / 10, 'focused near the axis at the image');
  assert.equal(await page.$eval('#stat-lens-errors', e => e.style.display), 'none');
  assert.deepEqual(await page.$$eval('#layout-lens-labels span', s => s.map(x => x.textContent)), ['L1', 'L2', 'L3']);
  assert.equal(await page.$$eval('#layout-field-legend > div', d => d.length), 3);

  // Before a trace result exists: nine straight rays per field.
  const placeholders = await page.evaluate(() => {
    const keep = _cachedTraceResult; _cachedTraceResult = null;
    drawLayout(true);
    const n = document.querySelectorAll('#layout-svg line.ray-placeholder').length;
    _cachedTraceResult = keep; drawLayout(true);
    return n;
  });
  assert.equal(placeholders, 3 * 9 * 2);

  // A lens thinner than nothing on the axis is crossed.
  await typeInCell(page, 1, 'thick', '-1');
  await settled(page);
  assert.equal(await page.$eval('#stat-lens-errors', e => e.textContent), '⚠ Crossed surfaces: L1');
  assert.ok(await page.$$eval('#layout-svg polyline[stroke="#CC4444"]', p => p.length) >= 2);

  await page.evaluate(() => { _markSaved(); return loadPreset('hubble'); });
  await settled(page);
  const mirrors = await page.$$eval('#layout-svg polyline[stroke="#C0C0C0"]', p => p.length);
  assert.equal(mirrors, 3, 'primary in two halves around its hole, one secondary');
  const folded = (await rayPaths(page)).filter(pts => {
    // Forward to the primary, back to the secondary, forward to the image.
    const xs = pts.map(p => p[0]);
    return xs.length === 4 && xs[1] > xs[0] + 100 && xs[2] < xs[1] - 100 && xs[3] > xs[1];
  });
  assert.ok(folded.length >= 5, `folded rays: ${folded.length}`);
});

test('zoom and pan move only the view box, within 0.2x to 20x', async () => {
  const page = await freshPage();
  const svgState = () => page.$eval('#layout-svg', s => ({ vb: s.getAttribute('viewBox').split(' ').map(Number), n: s.innerHTML.length }));
  const before = await svgState();
  const base = await page.$eval('#layout-svg', s => s.getAttribute('data-base-viewbox').split(' ').map(Number));
  const box = await page.locator('#layout-canvas-container').boundingBox();
  const cx = box.x + box.width / 2, cy = box.y + box.height / 2;
  await page.mouse.move(cx, cy);
  await page.mouse.wheel(0, -100);
  const zoomed = await svgState();
  assert.equal(zoomed.n, before.n);
  assert.ok(Math.abs(zoomed.vb[2] - base[2] / 1.07) < 1e-2);
  for (let i = 0; i < 60; i++) await page.mouse.wheel(0, -100);
  assert.ok(Math.abs((await svgState()).vb[2] - base[2] / 20) < 1e-2);
  for (let i = 0; i < 120; i++) await page.mouse.wheel(0, 100);
  assert.ok(Math.abs((await svgState()).vb[2] - base[2] / 0.2) < 1e-1);
  await page.click('#btn-frame-all');
  const framed = await svgState();
  assert.ok(framed.vb[2] < base[2] / 0.2);
  await page.mouse.move(cx, cy);
  await page.mouse.down();
  await page.mouse.move(cx + 100, cy + 40, { steps: 4 });
  await page.mouse.up();
  const panned = await svgState();
  assert.ok(panned.vb[0] < framed.vb[0] - 1 && panned.vb[1] < framed.vb[1] - 1);
  assert.equal(panned.vb[2], framed.vb[2]);
  assert.equal(panned.n, before.n);
});
