// Coatings as a designer uses them: the coating catalogue (stacks sent, the
// once-per-coating spectrum, the design-wavelength read-out, applying to a
// row), its failure paths, the one-click picker with undo, and the custom
// coating editor (stack editing, preview, save and apply).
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

const SHOTS = process.env.BRINDASO_SHOTS_DIR || '/tmp';

async function freshPage() {
  await app.reload();
  const { page } = app;
  await page.waitForFunction(() => typeof _startupDone !== 'undefined' && _startupDone &&
    !document.getElementById('start-cover'));
  await page.evaluate(() => {
    if (typeof dismissSplash === 'function') dismissSplash();
    localStorage.removeItem('savedCoatings');
    // Every coating command the page sends, with its arguments; __rename maps
    // a material name to another before the call goes out (to stand for a
    // material file that is not there).
    // Status-bar messages as shown (a later "Ready" may clear one early).
    window.__status = [];
    const show = setStatus;
    window.setStatus = (msg) => { window.__status.push(String(msg)); show(msg); };
    window.__coat = [];
    window.__rename = {};
    const invoke = shell.invoke.bind(shell);
    const rename = (m) => (Object.hasOwn(window.__rename, m) ? window.__rename[m] : m);
    shell.invoke = (cmd, args) => {
      if (!/coating/.test(cmd)) return invoke(cmd, args);
      window.__coat.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
      const out = JSON.parse(JSON.stringify(args));
      if (out.name) out.name = rename(out.name);
      if (out.layers) out.layers.forEach((l) => { l.material = rename(l.material); });
      return invoke(cmd, out);
    };
  });
  await page.waitForFunction(() => _traceSettled === _traceGeneration, null, { timeout: 30000 });
  pageErrors.length = 0;
  return page;
}

async function openPanel(page, mode) {
  await page.evaluate((m) => {
    while (_popupPanels.length) closePopupPanel(_popupPanels[0]);
    createPopupPanel(m, 700, 450);
  }, mode);
  await page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))));
  return page.locator(`.popup-panel[data-analysis-mode="${mode}"] .popup-content`);
}

const sent = (page, cmd) => page.evaluate((c) => window.__coat.filter(x => x.cmd === c).map(x => x.args), cmd);
const statusBar = (page) => page.evaluate(() => window.__status.filter(m => m !== 'Ready').at(-1));
// Whatever the last action set off has been asked, answered and drawn.
const settle = () => app.quiet();

// Pixels of a canvas near a colour (device pixels).
const inkOf = (locator, rgb) => locator.evaluate((canvas, [r, g, b]) => {
  const d = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  let n = 0;
  for (let i = 0; i < d.length; i += 4) {
    if (Math.abs(d[i] - r) < 24 && Math.abs(d[i + 1] - g) < 24 && Math.abs(d[i + 2] - b) < 24) n++;
  }
  return n;
}, rgb);
const RED = [0xef, 0x53, 0x50];
const GREEN = [0x66, 0xbb, 0x6a];

// Pixels that are not the chart background.
const nonBackground = (locator) => locator.evaluate((canvas) => {
  const d = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  let n = 0;
  for (let i = 0; i < d.length; i += 4) if (d[i] !== 0x1a || d[i + 1] !== 0x1a || d[i + 2] !== 0x1a) n++;
  return n;
});

test('coating catalogue: stacks sent, one spectrum per coating, design-wavelength read-out, apply with undo', async () => {
  const page = await freshPage();
  const cat = await openPanel(page, 'coating-catalog');
  const rows = cat.locator('.cc-row');
  const status = cat.locator('.cc-status');
  assert.equal(await cat.locator('.cc-count').textContent(), '13 coatings');
  assert.equal(await status.textContent(), 'Select a coating to view its properties.');

  // Filters: name (trimmed, any case) and source.
  for (const [text, source, count] of [[' ar ', '', 8], ['MIRROR', '', 2], ['', 'Built-in', 5], ['ar', 'Catalog', 6]]) {
    await cat.locator('.cc-search').fill(text);
    await cat.locator('.cc-source').selectOption(source);
    assert.equal(await cat.locator('.cc-count').textContent(), `${count} coatings`, `${JSON.stringify(text)} ${source}`);
    assert.equal(await rows.count(), count);
  }
  await cat.locator('.cc-search').fill('');
  await cat.locator('.cc-source').selectOption('');

  // The mirror goes out as its 20 layers, TiO2 outermost, on the catalogue's grid.
  await rows.filter({ hasText: 'High-Reflect Mirror' }).click();
  await page.waitForFunction(() => /^High-Reflect Mirror \| R=/.test(document.querySelector('.cc-status').textContent));
  const [hr] = await sent(page, 'compute_coating_tmm');
  assert.equal(hr.layers.length, 20);
  hr.layers.forEach((l, i) => assert.deepEqual(l, i % 2 === 0
    ? { material: 'TiO2', thickness_nm: 57.3 } : { material: 'SiO2', thickness_nm: 94.2 }));
  assert.deepEqual([hr.wlMinNm, hr.wlMaxNm, hr.nPoints, hr.nSubstrate], [380, 760, 150, 1.52]);
  const m = /^High-Reflect Mirror \| R=(\d+\.\d\d)% T=(\d+\.\d\d)% at 550 nm$/.exec(await status.textContent());
  assert.ok(m && Number(m[1]) > 99 && Number(m[2]) < 1, await status.textContent());
  assert.equal(await cat.locator('.cc-title').textContent(), 'High-Reflect Mirror');
  assert.equal(await cat.locator('.cc-outer').textContent(), 'Outer layer: TiO2');
  assert.deepEqual(await sent(page, 'get_coating_material_nk'), [{ name: 'TiO2' }]);
  assert.ok(await inkOf(cat.locator('.cc-rt'), RED) > 100, 'R curve drawn');
  assert.ok(await inkOf(cat.locator('.cc-rt'), GREEN) > 100, 'T curve drawn');
  await page.waitForFunction(() => document.querySelector('.cc-nk').getContext('2d')
    .getImageData(0, 0, 400, 150).data.some((v, i) => i % 4 === 2 && v === 0xf7));
  assert.match(await rows.filter({ hasText: 'High-Reflect Mirror' }).evaluate(r => r.style.background), /selection/);

  await rows.filter({ hasText: /^Single-Layer ARBuilt-in/ }).click();
  await page.waitForFunction(() => /^Single-Layer AR \| R=1\.\d\d% /.test(document.querySelector('.cc-status').textContent));
  assert.deepEqual((await sent(page, 'compute_coating_tmm'))[1].layers, [{ material: 'MgF2', thickness_nm: 99.6 }]);
  const afterAr = await status.textContent();

  // The mirror again: its held spectrum is drawn, nothing is sent and the read-out stays.
  await rows.filter({ hasText: 'High-Reflect Mirror' }).click();
  await settle(page);
  assert.equal((await sent(page, 'compute_coating_tmm')).length, 2);
  assert.equal(await status.textContent(), afterAr);
  assert.equal(await cat.locator('.cc-title').textContent(), 'High-Reflect Mirror');

  // 800 nm lies past the 760 nm grid: a new spectrum arrives, the read-out stays.
  await cat.locator('.cc-design-wl').fill('800');
  await rows.filter({ hasText: 'V-Coat 532' }).click();
  await page.waitForFunction(() => document.querySelector('.popup-panel[data-analysis-mode="coating-catalog"] .popup-content')
    ._coatingCatalogState.replies['V-Coat 532']);
  await settle(page);
  assert.equal(await status.textContent(), afterAr);
  await cat.locator('.cc-design-wl').fill('532');
  await rows.filter({ hasText: '50/50 Beamsplitter' }).click();
  await page.waitForFunction(() => /^50\/50 Beamsplitter \| R=\d+\.\d\d% T=\d+\.\d\d% at 532 nm$/.test(
    document.querySelector('.cc-status').textContent));

  // Each apply is one undo step and marks the design unsaved; the object row
  // is a target like any other.
  const [h, dirty] = await page.evaluate(() => [historyIndex, _isDirty]);
  assert.equal(dirty, false);
  await page.evaluate(() => selectSurfaceRow(1));
  await cat.locator('.cc-apply').click();
  assert.equal(await statusBar(page), 'Applied 50/50 Beamsplitter to surface 2');
  await page.evaluate(() => selectSurfaceRow(0));
  await cat.locator('.cc-apply').click();
  assert.equal(await statusBar(page), 'Applied 50/50 Beamsplitter to surface 1');
  const coatings = () => page.evaluate(() => [surfaceData[0]._coating, surfaceData[1]._coating, historyIndex, _isDirty]);
  assert.deepEqual(await coatings(), ['50/50 Beamsplitter', '50/50 Beamsplitter', h + 2, true]);
  assert.equal(await page.evaluate(() => surfaceData[1]._coatingLayers), undefined);
  // Undo takes them off one at a time, back to the saved design; redo puts one back.
  await page.evaluate(() => undo());
  assert.deepEqual(await coatings(), [undefined, '50/50 Beamsplitter', h + 1, true]);
  await page.evaluate(() => undo());
  assert.deepEqual(await coatings(), [undefined, undefined, h, false]);
  await page.evaluate(() => redo());
  assert.deepEqual(await coatings(), [undefined, '50/50 Beamsplitter', h + 1, true]);

  // Coatings stay on the page side: the rows sent to the trace do not carry them.
  assert.equal(await page.evaluate(() => serializeSurface(surfaceData[1])._coating), undefined);

  await cat.screenshot({ path: `${SHOTS}/coating-catalog.png` });
  assert.deepEqual(pageErrors, []);
});

test('coating catalogue: the air gap, and a material file that is missing', async () => {
  const page = await freshPage();
  const cat = await openPanel(page, 'coating-catalog');
  const status = cat.locator('.cc-status');
  const airRow = cat.locator('.cc-row', { hasText: 'Air Gap' });

  // The shipped database has Air: an air layer is a bare substrate (R ≈ 4.26 %).
  await airRow.click();
  await page.waitForFunction(() => /^Air Gap .* \| R=/.test(document.querySelector('.cc-status').textContent));
  assert.equal(await status.textContent(), 'Air Gap (Thin, 0.01 QWOT) | R=4.26% T=95.74% at 550 nm');
  assert.deepEqual(await sent(page, 'get_coating_material_nk'), [{ name: 'Air' }]);
  await page.waitForFunction(() => document.querySelector('.cc-nk').getContext('2d')
    .getImageData(0, 0, 400, 150).data.some((v, i) => i % 4 === 2 && v === 0xf7));

  // Without the file: the spectrum fails with the load message and the n,k chart stays empty.
  const page2 = await freshPage();
  await page2.evaluate(() => { window.__rename = { Air: 'NoSuchMaterial' }; });
  const cat2 = await openPanel(page2, 'coating-catalog');
  await cat2.locator('.cc-row', { hasText: 'Air Gap' }).click();
  await page2.waitForFunction(() => /^TMM error: /.test(document.querySelector('.cc-status').textContent));
  assert.match(await cat2.locator('.cc-status').textContent(),
    /^TMM error: read \S*NoSuchMaterial\.npy: No such file or directory \(os error 2\)$/);
  await settle(page2);
  assert.equal(await nonBackground(cat2.locator('.cc-nk')), 0, 'empty n,k chart');
  assert.equal(await inkOf(cat2.locator('.cc-rt'), RED), 0, 'no R curve');
  assert.equal(await page2.locator('#modal-backdrop').isVisible(), false);
  assert.deepEqual(pageErrors, []);
});

test('coating picker: one click applies with undo; object and image rows are not targets', async () => {
  const page = await freshPage();
  await page.evaluate(() => { surfaceData[2]._coatingLayers = [{ material: 'MgF2', thickness_nm: 50 }]; selectSurfaceRow(2); });
  const picker = await openPanel(page, 'coating-picker');
  const rows = picker.locator('.cp-row');
  assert.equal(await picker.locator('.cp-surface').textContent(), 'S2');
  assert.equal(await picker.locator('.cp-current').textContent(), '(none)');
  assert.equal(await picker.locator('.cp-foot').textContent(), 'Click a row to apply immediately.');
  assert.equal(await rows.count(), 13);
  assert.equal(await rows.first().locator('.coat-name').getAttribute('title'),
    'MgF₂ quarter-wave on glass. Cuts reflection from ~4% to ~1.3% at 550 nm. Simple and cost-effective.');

  for (const [text, source, count] of [['single', '', 2], ['', 'Catalog', 8], ['ar', 'Built-in', 2], ['zzz', '', 0]]) {
    await picker.locator('.cp-filter').fill(text);
    await picker.locator('.cp-source').selectOption(source);
    assert.equal(await rows.count(), count, `${text} ${source}`);
  }
  await picker.locator('.cp-filter').fill('beam');
  await picker.locator('.cp-source').selectOption('');

  const hist = await page.evaluate(() => historyIndex);
  await rows.filter({ hasText: '50/50 Beamsplitter' }).click();
  assert.deepEqual(await page.evaluate(() => [surfaceData[2]._coating, surfaceData[2]._coatingLayers, historyIndex, _isDirty]),
    ['50/50 Beamsplitter', [{ material: 'MgF2', thickness_nm: 50 }], hist + 1, true]);
  assert.equal(await picker.locator('.cp-current').textContent(), '50/50 Beamsplitter');
  // The trace pass that follows rebuilds the picker: the filter and the highlight survive it.
  await page.waitForFunction(() => _traceSettled === _traceGeneration, null, { timeout: 30000 });
  await page.evaluate(() => refreshCoatingPickerPanels());
  assert.equal(await picker.locator('.cp-filter').inputValue(), 'beam');
  assert.equal(await picker.locator('.cp-current-row').textContent(), '50/50 BeamsplitterBuilt-in1');
  await page.screenshot({ path: `${SHOTS}/coating-picker-page.png` });
  await picker.screenshot({ path: `${SHOTS}/coating-picker.png` });

  await page.evaluate(() => undo());
  assert.equal(await page.evaluate(() => surfaceData[2]._coating), undefined);

  // Object and image rows: no target, clicks do nothing.
  for (const which of ['object', 'image']) {
    await page.evaluate((w) => selectSurfaceRow(w === 'object' ? 0 : surfaceData.length - 1), which);
    assert.equal(await picker.locator('.cp-surface').textContent(), '—', which);
    assert.equal(await picker.locator('.cp-foot').textContent(), 'Select a surface row first.');
    const before = await page.evaluate(() => historyIndex);
    await picker.locator('.cp-row').first().click();
    assert.deepEqual(await page.evaluate(() => [historyIndex, surfaceData.some(r => r._coating)]), [before, false]);
  }
  assert.deepEqual(pageErrors, []);
});

test('custom coating editor: stack editing, preview at 550 nm, save replaces by name, apply', async () => {
  const page = await freshPage();
  const ed = await openPanel(page, 'custom-coating');
  const layerRows = ed.locator('.ce-row');
  const mats = await page.evaluate(() => shell.invoke('list_coating_materials', {}));
  await ed.locator('.ce-empty').waitFor();
  assert.equal(await ed.locator('.ce-empty').textContent(), 'No layers yet. Click Add Layer.');
  assert.equal(await ed.locator('.ce-status').textContent(), 'Add layers, then apply.');
  assert.equal(await nonBackground(ed.locator('.ce-rt')) > 0, true, 'hint text drawn');
  assert.equal(await inkOf(ed.locator('.ce-rt'), RED), 0);

  // Saving or applying needs a name and layers / a target.
  await ed.locator('.ce-save').click();
  assert.equal(await statusBar(page), 'Enter a name and add layers first');

  // Applying an empty stack stores "Custom" and no layers.
  await page.evaluate(() => selectSurfaceRow(3));
  const saved = await page.evaluate(() => [historyIndex, _isDirty]);
  await ed.locator('.ce-apply').click();
  assert.equal(await statusBar(page), 'Applied Custom to surface 4');
  assert.deepEqual(await page.evaluate(() => [surfaceData[3]._coating, surfaceData[3]._coatingLayers, historyIndex, _isDirty]),
    ['Custom', [], saved[0] + 1, true]);

  // Add: the first material of the list, then the last layer's material.
  await ed.locator('.ce-add').click();
  await layerRows.first().locator('.ce-mat').selectOption('TiO2');
  await ed.locator('.ce-add').click();
  await ed.locator('.ce-add').click();
  await layerRows.nth(2).locator('.ce-mat').selectOption('MgF2');
  await layerRows.nth(2).locator('.ce-thick').fill('99.6');
  assert.deepEqual(await layerRows.first().locator('.ce-mat option').allTextContents(), mats);
  const stack = () => page.evaluate(() => _customCoatingLayers.map(l => `${l.material} ${l.thickness_nm}`));
  assert.deepEqual(await stack(), ['TiO2 100', 'TiO2 100', 'MgF2 99.6']);
  const firstAdd = (await sent(page, 'compute_coating_tmm'))[0];
  assert.deepEqual(firstAdd.layers, [{ material: mats[0], thickness_nm: 100 }]);

  // The selection follows the moves and the removals; ▲ at the top does nothing.
  assert.equal(await ed.locator('.ce-row.ce-selected').getAttribute('data-layer'), '2');
  await ed.locator('.ce-up').click();
  await ed.locator('.ce-up').click();
  await ed.locator('.ce-up').click();
  assert.deepEqual(await stack(), ['MgF2 99.6', 'TiO2 100', 'TiO2 100']);
  assert.equal(await ed.locator('.ce-row.ce-selected').getAttribute('data-layer'), '0');
  await layerRows.nth(2).click({ position: { x: 2, y: 2 } });
  await ed.locator('.ce-remove').click();
  assert.deepEqual(await stack(), ['MgF2 99.6', 'TiO2 100']);
  assert.equal(await ed.locator('.ce-row.ce-selected').getAttribute('data-layer'), '1');
  await ed.locator('.ce-remove').click();
  assert.deepEqual(await stack(), ['MgF2 99.6']);
  await layerRows.first().locator('.ce-thick').fill('');
  assert.deepEqual(await stack(), ['MgF2 0']);
  await layerRows.first().locator('.ce-thick').fill('99.6');

  // The preview of the single MgF2 layer: the editor's grid and the 550 nm read-out.
  await page.waitForFunction(() => /^R=1\.\d\d% T=98\.\d\d% at 550 nm$/.test(document.querySelector('.ce-status').textContent));
  const last = (await sent(page, 'compute_coating_tmm')).at(-1);
  assert.deepEqual(last, { layers: [{ material: 'MgF2', thickness_nm: 99.6 }], wlMinNm: 380, wlMaxNm: 900, nPoints: 200, nSubstrate: 1.52 });
  assert.ok(await inkOf(ed.locator('.ce-rt'), RED) > 100);

  // Saving twice under one name keeps one entry, holding the later stack.
  await ed.locator('.ce-name').fill('  My-AR  ');
  await ed.locator('.ce-save').click();
  assert.equal(await statusBar(page), 'Saved coating: My-AR');
  await ed.locator('.ce-add').click();
  await ed.locator('.ce-save').click();
  await ed.locator('.ce-name').fill('Other');
  await ed.locator('.ce-save').click();
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('savedCoatings'))), [
    { name: 'My-AR', layers: [{ material: 'MgF2', thickness_nm: 99.6 }, { material: 'MgF2', thickness_nm: 100 }] },
    { name: 'Other', layers: [{ material: 'MgF2', thickness_nm: 99.6 }, { material: 'MgF2', thickness_nm: 100 }] },
  ]);

  // Apply to the image row: labelled, stored as a copy, one undo step.
  const hist = await page.evaluate(() => historyIndex);
  await page.evaluate(() => selectSurfaceRow(surfaceData.length - 1));
  await ed.locator('.ce-apply').click();
  assert.equal(await statusBar(page), `Applied Other to surface ${await page.evaluate(() => surfaceData.length)}`);
  const applied = () => page.evaluate(() => {
    const row = surfaceData[surfaceData.length - 1];
    const copy = row._coatingLayers !== _customCoatingLayers;
    return [row._coating, row._coatingLayers && row._coatingLayers.length, copy, historyIndex, _isDirty];
  });
  assert.deepEqual(await applied(), ['Other', 2, true, hist + 1, true]);
  await page.evaluate(() => undo());
  assert.deepEqual(await applied(), [undefined, undefined, true, hist, true]);
  assert.equal(await page.evaluate(() => surfaceData[3]._coating), 'Custom');
  await page.evaluate(() => redo());
  assert.deepEqual(await applied(), ['Other', 2, true, hist + 1, true]);
  await ed.screenshot({ path: `${SHOTS}/custom-coating.png` });

  // The stack and the name outlive the panel.
  const ed2 = await openPanel(page, 'custom-coating');
  await ed2.locator('.ce-row').nth(1).waitFor();
  assert.equal(await ed2.locator('.ce-name').inputValue(), 'Other');
  assert.equal(await ed2.locator('.ce-row').count(), 2);
  assert.deepEqual(pageErrors, []);
});

test('without the command bridge: built-in materials, no requests, charts left empty', async () => {
  const page = await freshPage();
  await page.evaluate(() => { shell.available = false; });
  const cat = await openPanel(page, 'coating-catalog');
  await cat.locator('.cc-row', { hasText: 'Cold Mirror' }).click();
  assert.equal(await cat.locator('.cc-outer').textContent(), 'Outer layer: Nb2O5');
  assert.equal(await cat.locator('.cc-status').textContent(), 'Select a coating to view its properties.');

  const ed = await openPanel(page, 'custom-coating');
  await ed.locator('.ce-add').click();
  assert.deepEqual(await ed.locator('.ce-row .ce-mat option').allTextContents(),
    ['MgF2', 'SiO2', 'TiO2', 'ZrO2', 'Ta2O5', 'HfO2', 'Nb2O5', 'Al2O3', 'Air']);
  assert.equal(await ed.locator('.ce-row .ce-mat').inputValue(), 'MgF2');
  assert.equal(await inkOf(ed.locator('.ce-rt'), RED), 0);
  assert.deepEqual(await page.evaluate(() => [window.__coat.length, _availCoatingMats]), [0, null]);
  assert.deepEqual(pageErrors, []);
});
