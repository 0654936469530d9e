// The glass catalogue browser, the glass picker and the custom glasses panel
// as a user meets them: sectioned lists with recent glasses, filters, applying
// a glass to a surface, the Abbe diagram, and custom glasses that trace with
// their own index in this run and after a reload.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.mjs';

let app;
before(async () => { app = await startApp(); });
after(async () => { await app?.close(); });

const settled = () => app.settled();
const freshPage = () => app.fresh();

// Pop-ups open at the right, clear of the surface table's row numbers.
async function openPopup(page, mode) {
  await page.evaluate((m) => createPopupPanel(m, 1040, 450), mode);
  return page.locator(`.popup-panel[data-analysis-mode="${mode}"] .popup-content`);
}

const closePopups = (page) => page.evaluate(() => document.querySelectorAll('.popup-panel').forEach(closePopupPanel));

async function clickRow(page, row) {
  await page.click(`#surface-tbody tr[data-row-index="${row}"]:not(.conic-subrow) td.col-num`);
}

async function typeInCell(page, row, field, text) {
  await page.dblclick(`#surface-tbody tr[data-row-index="${row}"]:not(.conic-subrow) td[data-field="${field}"]`);
  const input = page.locator('#surface-tbody .cell-edit-input');
  await input.fill(text);
  await input.press('Enter');
}

// A sectioned list as { 'RECENT GLASSES': [names], ..., hint }.
function readSections(list) {
  return list.evaluate((el) => {
    const out = {};
    let current = null;
    for (const child of el.children) {
      if (child.classList.contains('glass-section-label')) out[current = child.textContent] = [];
      else if (child.classList.contains('glass-section-hint')) out.hint = child.textContent;
      else out[current].push(child.querySelector('.gc-name, .gp-name').textContent);
    }
    return out;
  });
}

// The latest message, read even after its timer has put "Ready" back.
const statusText = () => app.lastMessage();
const NO_GLASS_ROW = 'The object and image rows take no glass: select a lens surface';
const waitForReady = (page) => page.waitForFunction(
  () => document.getElementById('status-text').textContent === 'Ready', null, { timeout: 5000 });

test('catalogue browser: sections, filters, counts and applying a glass', async () => {
  const page = await freshPage();
  const scan = (await app.invoke('glass_catalog_scan', {})).value;
  assert.ok(scan.length > 40);
  const panel = await openPopup(page, 'glass-catalog');
  const list = panel.locator('.gc-list');
  await panel.locator('.gc-row').first().waitFor();

  // The design's own glasses are recent before anything was applied; the rest
  // stands behind the hint line.
  let s = await readSections(list);
  assert.deepEqual(Object.keys(s), ['RECENT GLASSES', 'COMMON GLASSES', 'hint']);
  assert.deepEqual(s['RECENT GLASSES'], ['N-SK16', 'F2']);
  assert.equal(s['COMMON GLASSES'][0], 'N-BK7');
  assert.ok(!s['COMMON GLASSES'].includes('N-SK16'), 'a recent glass is not listed twice');
  const rest = scan.length - 2 - s['COMMON GLASSES'].length;
  const grouped = (n) => n.toLocaleString('en-US');
  assert.equal(s.hint, `Type to search ${grouped(rest)} more glasses…`);
  assert.equal(await panel.locator('.gc-count').textContent(),
    `${2 + s['COMMON GLASSES'].length} shown · ${grouped(rest)} more`);

  // A maker alone lists that maker's glasses in every section.
  await panel.locator('.gc-maker').selectOption('ohara');
  s = await readSections(list);
  const ohara = scan.filter(g => g.catalog === 'ohara').map(g => g.name);
  assert.deepEqual(s['ALL GLASSES'], ohara);
  assert.equal(s.hint, undefined);
  assert.deepEqual(await panel.locator('.gc-cat').allTextContents(), ohara.map(() => 'Ohara'));
  assert.equal(await panel.locator('.gc-count').textContent(), `${ohara.length} matches`);

  // The search text is trimmed and compared without letter case.
  await panel.locator('.gc-maker').selectOption('');
  await panel.locator('.gc-search').fill('  Sf ');
  const sf = scan.filter(g => g.name.toLowerCase().includes('sf'));
  assert.equal(await panel.locator('.gc-count').textContent(), `${sf.length} matches`);
  assert.equal(await panel.locator('.gc-row').count(), sf.length);

  // Choosing a glass shows its properties and its dispersion curve.
  await panel.locator('.gc-search').fill('n-bk7');
  await panel.locator('.gc-row', { hasText: 'N-BK7' }).first().click();
  assert.equal(await panel.locator('.gc-info').textContent(), 'N-BK7 | Schott | nd=1.5168 Vd=64.1700');
  assert.match(await panel.locator('.gc-row', { hasText: 'N-BK7' }).first().getAttribute('style'), /--selection/);

  // Applying to the first surface after the object row reports surface 2
  // (once the pop-up's own message has given way, so no earlier timer cuts it short).
  await waitForReady(page);
  await clickRow(page, 1);
  const h = await page.evaluate(() => historyIndex);
  await panel.locator('.gc-apply').click();
  assert.equal(await statusText(), 'Applied N-BK7 to surface 2');
  assert.equal(await page.evaluate(() => [surfaceData[1].glass, historyIndex].join()), `N-BK7,${h + 1}`);
  await panel.locator('.gc-search').fill('');
  assert.deepEqual((await readSections(list))['RECENT GLASSES'], ['N-BK7', 'N-SK16', 'F2']);

  // The message gives way to "Ready" after two seconds.
  await waitForReady(page);

  // The object and image rows take no glass: the browser says so and changes nothing.
  for (const row of [0, 7]) {
    await clickRow(page, row);
    const before = await page.evaluate(() => JSON.stringify([surfaceData, historyIndex, _isDirty]));
    await panel.locator('.gc-apply').click();
    assert.equal(await statusText(page), NO_GLASS_ROW, `row ${row}`);
    assert.equal(await page.evaluate(() => JSON.stringify([surfaceData, historyIndex, _isDirty])), before);
  }
});

test('picker: built-in list until the scan answers, numeric filter, targets and recent glasses', async () => {
  const page = await freshPage();
  const scan = (await app.invoke('glass_catalog_scan', {})).value;
  // Hold the page's own scan back until the test lets it go.
  await page.evaluate(() => {
    const invoke = shell.invoke;
    let release;
    window._scanGate = new Promise((r) => { release = r; });
    window._releaseScan = release;
    shell.invoke = (cmd, args) => cmd === 'glass_catalog_scan'
      ? window._scanGate.then(() => invoke(cmd, args)) : invoke(cmd, args);
  });
  await clickRow(page, 3);
  const panel = await openPopup(page, 'glass-picker');
  const list = panel.locator('.gp-list');
  const listed = async () => {
    const s = await readSections(list);
    const more = s.hint ? Number(/(\d[\d,]*) more/.exec(s.hint)[1].replace(/,/g, '')) : 0;
    return (s['RECENT GLASSES'] || []).length + (s['COMMON GLASSES'] || []).length + more;
  };
  assert.equal(await listed(), 15);
  await page.evaluate(() => _releaseScan());
  await page.waitForFunction(() => _glassCatalogAllGlasses !== null);
  await page.waitForFunction(() => document.querySelectorAll('.popup-panel .gp-row').length > 6);
  assert.equal(await listed(), scan.length + 1, 'the whole catalogue and MIRROR');

  // Numeric filters match nd (four decimals) or Vd (two), never a zero index.
  for (const q of ['1.51', '0']) {
    await panel.locator('.gp-filter').fill(q);
    const rows = await panel.locator('.gp-row').evaluateAll(rs => rs.map(r =>
      [...r.querySelectorAll('span')].map(x => x.textContent)));
    const names = rows.map(r => r[0]);
    assert.ok(!names.includes('MIRROR'), q);
    const expect = scan.filter(g => g.name.toLowerCase().includes(q) || g.nd.toFixed(4).includes(q) ||
      g.vd.toFixed(2).includes(q)).map(g => g.name);
    assert.deepEqual([...new Set(names)].sort(), [...new Set(expect)].sort(), q);
    for (const [name, nd, vd] of rows) {
      assert.ok(name.toLowerCase().includes(q) || nd.includes(q) || vd.includes(q), `${q}: ${name}`);
    }
  }
  await panel.locator('.gp-filter').fill('');
  // A type alone lists every glass of that type.
  await panel.locator('.gp-type-select').selectOption('Flint');
  const types = await panel.locator('.gp-row .gp-type').allTextContents();
  assert.equal(types.length, scan.filter(g => g.vd < 50).length);
  assert.ok(types.every(t => t === 'Flint'));
  await panel.locator('.gp-type-select').selectOption('');

  // Object and image rows are not targets: the picker shows "—" and ignores clicks.
  for (const row of [0, 7]) {
    await clickRow(page, row);
    assert.equal(await panel.locator('.gp-surface').textContent(), '—');
    assert.equal(await panel.locator('.gp-foot').textContent(), 'Select a surface row first.');
    const before = await page.evaluate(() => JSON.stringify([surfaceData, historyIndex]));
    await panel.locator('.gp-row', { hasText: 'N-BK7' }).first().click();
    assert.equal(await page.evaluate(() => JSON.stringify([surfaceData, historyIndex])), before);
    assert.equal(await statusText(page), NO_GLASS_ROW, `row ${row}`);
  }

  // A click applies at once; six applied glasses keep the latest five; MIRROR is never recent.
  await clickRow(page, 1);
  assert.equal(await panel.locator('.gp-surface').textContent(), 'S1');
  assert.equal(await panel.locator('.gp-current-name').textContent(), 'N-SK16');
  assert.equal(await panel.locator('.gp-foot').textContent(), 'Click a row to apply immediately.');
  const applied = ['N-LAK9', 'N-SF5', 'N-SF11', 'N-F2', 'N-BAF10', 'N-SF10'];
  const h = await page.evaluate(() => historyIndex);
  for (const name of [...applied, 'MIRROR']) {
    await panel.locator(`.gp-row[data-name="${name}"]`).first().click();
    assert.equal(await panel.locator('.gp-current-name').textContent(), name);
  }
  assert.equal(await page.evaluate(() => [surfaceData[1].glass, historyIndex].join()), `MIRROR,${h + 7}`);
  await settled(page);
  const want = applied.slice(1).reverse();
  assert.deepEqual((await readSections(list))['RECENT GLASSES'], want);
  assert.deepEqual(await panel.locator('.gp-current').evaluateAll(rs => rs.map(r => r.dataset.name)), ['MIRROR']);
  await closePopups(page);
  const browser = await openPopup(page, 'glass-catalog');
  await browser.locator('.gc-row').first().waitFor();
  assert.deepEqual((await readSections(browser.locator('.gc-list')))['RECENT GLASSES'], want);
});

test('Abbe diagram leaves out glasses beyond vd 110 or nd 2.25 and highlights only a chosen glass in range', async () => {
  const page = await freshPage();
  const errorsBefore = app.consoleErrors.length;
  await page.evaluate(() => {
    _glassCatalogAllGlasses = [
      { name: 'IN-RANGE', catalog: 'ohara', nd: 1.7, vd: 50 },
      { name: 'HIGH-VD', catalog: 'ohara', nd: 1.5, vd: 112 },
      { name: 'HIGH-ND', catalog: 'ohara', nd: 2.27, vd: 30 },
    ];
  });
  const panel = await openPopup(page, 'glass-catalog');
  assert.equal(await panel.locator('.glass-section-hint').textContent(), 'Type to search 3 more glasses…');
  await panel.locator('.gc-search').fill('-');
  // The colour at a glass's place in the diagram, in CSS pixels.
  const pixelAt = (name) => panel.locator('.gc-abbe').evaluate((c, n) => {
    const g = _glassCatalogAllGlasses.find(x => x.name === n);
    const ratio = c.width / c.clientWidth;
    const W = c.clientWidth;
    const H = c.clientHeight;
    const x = 44 + (g.vd - 10) / 100 * (W - 64);
    const y = (H - 36) - (g.nd - 1.3) / 0.95 * (H - 54);
    return [...c.getContext('2d').getImageData(Math.round(x * ratio), Math.round(y * ratio), 1, 1).data.slice(0, 3)];
  }, name);
  const background = [26, 26, 26];
  const white = [255, 255, 255];
  assert.notDeepEqual(await pixelAt('IN-RANGE'), background);
  assert.deepEqual(await pixelAt('HIGH-VD'), background);
  assert.deepEqual(await pixelAt('HIGH-ND'), background);
  for (const [name, want] of [['HIGH-VD', background], ['HIGH-ND', background], ['IN-RANGE', white]]) {
    await panel.locator('.gc-row', { hasText: name }).click();
    assert.deepEqual(await pixelAt(name), want, name);
  }
  // Their dispersion requests fail: the empty plot, nothing thrown.
  assert.deepEqual(app.consoleErrors.slice(errorsBefore), []);
});

// The default Cooke triplet, surfaces 1 to 6: radius, thickness to the next
// surface, glass.
const TRIPLET = [
  [22.0136, 3.259, 'N-SK16'], [-435.7604, 6.008, ''], [-22.2133, 1.0, 'F2'],
  [20.2919, 4.75, ''], [79.6836, 2.952, 'N-SK16'], [-18.3953, 42.415, ''],
];

// Effective and back focal lengths by a paraxial y-nu trace from infinity;
// index maps the triplet's glass names to the index of the glass in their place.
function focalLengths(index) {
  let y = 1;
  let nu = 0;
  let n = 1;
  TRIPLET.forEach(([r, t, glass], i) => {
    const n2 = glass ? index[glass] : 1;
    nu -= y * (n2 - n) / r;
    n = n2;
    if (i < TRIPLET.length - 1) y += t * nu / n;
  });
  return { efl: -1 / nu, bfl: -y / nu };
}

const firstOrder = (page) => page.evaluate(() => ['EFL', 'BFL'].map(k =>
  parseFloat(document.querySelector(`#system-tree .tree-prop[data-prop="${k}"] .tree-prop-value`).textContent)));

async function assertFocalLengths(page, index, what) {
  await settled(page);
  const [efl, bfl] = await firstOrder(page);
  const want = focalLengths(index);
  assert.ok(Math.abs(efl - want.efl) < 0.002, `${what}: EFL ${efl} vs ${want.efl}`);
  assert.ok(Math.abs(bfl - want.bfl) < 0.002, `${what}: BFL ${bfl} vs ${want.bfl}`);
}

// The index of a stored glass by the three-term Sellmeier formula.
function sellmeier(g, wl) {
  const l2 = wl * wl;
  const term = (b, c) => (b === 0 ? 0 : b * l2 / (l2 - c));
  return Math.sqrt(1 + term(g.b1, g.c1) + term(g.b2, g.c2) + term(g.b3, g.c3));
}
const LINES = { F: 0.4861327, d: 0.5875618, C: 0.6562725 };

// Rows in millimetres as the page sends them, object row left out.
const sentRow = (radius, thick, glass, extra = {}) =>
  ({ type: 'Standard', radius, thick, glass, sd: 10, isImg: false, isSto: false, ...extra });

const nextPass = (page, generation) => page.waitForFunction(
  (g) => _traceGeneration > g && _traceSettled === _traceGeneration, generation, { timeout: 20000 });

test('custom glasses: nd and Vd become a dispersing glass that traces as typed; edits re-trace; unreadable values are refused', async () => {
  const page = await freshPage();
  const alerts = [];
  page.on('dialog', (d) => { alerts.push(d.message()); d.dismiss().catch(() => {}); });
  const panel = await openPopup(page, 'custom-glasses');
  assert.equal(await panel.locator('.cg-list').textContent(), 'No custom glasses yet.');

  // A name is required, nd above 1 and Vd above 0; the dialog stays open otherwise.
  await panel.locator('.cg-add').click();
  await page.locator('.cg-ok').click();
  await page.locator('.cg-in-name').fill('  my-glass ');
  for (const [nd, vd] of [['0.9', '30'], ['1.7', '-5']]) {
    await page.locator('.cg-in-nd').fill(nd);
    await page.locator('.cg-in-vd').fill(vd);
    await page.locator('.cg-ok').click();
  }
  assert.deepEqual(alerts, ['Enter a glass name.', 'nd must be a number greater than 1.', 'Vd must be a positive number.']);
  assert.equal(await page.locator('.cg-overlay').count(), 1);
  assert.deepEqual(await page.evaluate(() => getCustomGlasses()), []);

  await page.locator('.cg-in-nd').fill('1.7');
  await page.locator('.cg-in-vd').fill('30');
  await page.locator('.cg-ok').click();
  assert.equal(await page.locator('.cg-overlay').count(), 0);

  // The stored coefficients give nd at the d line and Vd = (nd − 1)/(nF − nC).
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('customGlasses')));
  assert.equal(stored.length, 1);
  const g = stored[0];
  assert.deepEqual([g.name, g.nd, g.vd, g.b2, g.b3], ['MY-GLASS', 1.7, 30, 0, 0]);
  const n = Object.fromEntries(Object.entries(LINES).map(([k, wl]) => [k, sellmeier(g, wl)]));
  assert.ok(Math.abs(n.d - 1.7) < 1e-6, `nd ${n.d}`);
  assert.ok(Math.abs((n.d - 1) / (n.F - n.C) - 30) < 1e-6, `Vd ${(n.d - 1) / (n.F - n.C)}`);
  assert.deepEqual(await panel.locator('.cg-row span').allTextContents(),
    ['MY-GLASS', '1.7000', '30.0000', ...['b1', 'b2', 'b3', 'c1', 'c2', 'c3'].map(k => g[k].toFixed(6))]);

  // One surface R 50 into the glass: 1/f = (n − 1)/R, so nd and Vd alone fix
  // f at d and 1/f_F − 1/f_C = (nd − 1)/(Vd R).
  const efl = async (rows, wl) => (await app.invoke('paraxial_analysis', { surfaces: rows, wavelength: wl })).value.efl;
  const single = [sentRow(50, 100, 'my-glass'), sentRow(null, 0, '', { isImg: true })];
  const f = {};
  for (const [k, wl] of Object.entries(LINES)) f[k] = await efl(single, wl);
  assert.ok(Math.abs(f.d - 50 / 0.7) < 1e-4, `f_d ${f.d}`);
  assert.ok(Math.abs((1 / f.F - 1 / f.C) - 0.7 / (30 * 50)) < 1e-8, `${1 / f.F - 1 / f.C}`);

  // The triplet with the glass in every lens, at F, d and C, against a y-nu
  // trace here with the glass's indices there.
  await closePopups(page);
  for (const row of [1, 3, 5]) await typeInCell(page, row, 'glass', 'my-glass');
  await assertFocalLengths(page, { 'N-SK16': sellmeier(g, 0.5876), F2: sellmeier(g, 0.5876) }, 'nd 1.7, Vd 30');
  for (const [k, wl] of Object.entries(LINES)) {
    const want = focalLengths({ 'N-SK16': n[k], F2: n[k] }).efl;
    const got = await page.evaluate((w) => shell.invoke('paraxial_analysis', { surfaces: _sentRows(), wavelength: w }), wl);
    assert.ok(Math.abs(got.efl - want) < 1e-6, `${k}: ${got.efl} vs ${want}`);
  }

  // Editing opens the stored coefficients; OK stores and registers the glass
  // and traces again, with nothing else touched.
  const panel2 = await openPopup(page, 'custom-glasses');
  await panel2.locator('.cg-row').click();
  await panel2.locator('.cg-edit').click();
  assert.equal(await page.locator('.cg-in-advanced').isChecked(), true);
  assert.equal(await page.locator('.cg-in-nd').inputValue(), '1.700000');
  assert.equal(await page.locator('.cg-in-nd').isDisabled(), true);
  assert.equal(await page.locator('.cg-in-b1').inputValue(), g.b1.toFixed(8));

  // An unreadable coefficient is refused with its name; nothing is stored.
  await page.locator('.cg-in-c2').fill('');
  await page.locator('.cg-ok').click();
  assert.equal(alerts.at(-1), 'C2 (µm²) is not a number. Enter every Sellmeier coefficient as a number.');
  assert.equal(await page.locator('.cg-overlay').count(), 1);
  assert.deepEqual(await page.evaluate(() => getCustomGlasses()), stored);

  await page.locator('.cg-in-c2').fill('1');
  await page.locator('.cg-in-b1').fill('1.25');
  await page.locator('.cg-in-c1').fill('0');
  const generation = await page.evaluate(() => _traceGeneration);
  await page.locator('.cg-ok').click();
  assert.deepEqual(await page.evaluate(() => getCustomGlasses().map(x => [x.name, x.b1, x.c1])), [['MY-GLASS', 1.25, 0]]);
  await nextPass(page, generation);
  await assertFocalLengths(page, { 'N-SK16': 1.5, F2: 1.5 }, 'b1 1.25');

  // Delete removes it from storage at once.
  await panel2.locator('.cg-row').click();
  await panel2.locator('.cg-delete').click();
  assert.equal(await panel2.locator('.cg-list').textContent(), 'No custom glasses yet.');
  assert.deepEqual(await page.evaluate(() => getCustomGlasses()), []);
});

test('first-order data: the image row\'s glass takes no part; a glass without a real index is named in the status bar', async () => {
  const page = await freshPage();
  const firstOrderText = () => page.evaluate(() => [document.getElementById('stat-efl').textContent,
    document.getElementById('stat-fno').textContent]);
  const before = await firstOrderText();
  const [efl, bfl] = await firstOrder(page);
  assert.match(before[0], /^EFL: 50\.0\d mm$/);

  // A glass typed on the image row: the image lies in the medium before it.
  await typeInCell(page, 7, 'glass', 'N-BK7');
  await settled(page);
  assert.equal(await page.evaluate(() => surfaceData[7].glass), 'N-BK7');
  assert.deepEqual(await firstOrderText(), before);
  assert.deepEqual(await firstOrder(page), [efl, bfl]);
  // Rows R 50 / t 100 into N-BK7, then the image row with or without a glass:
  // one surface, 1/f = (nd − 1)/R.
  for (const glass of ['', 'N-BK7']) {
    const reply = await app.invoke('paraxial_analysis', {
      surfaces: [sentRow(50, 100, 'N-BK7'), sentRow(null, 0, glass, { isImg: true })], wavelength: 0.5875618,
    });
    assert.ok(Math.abs(reply.value.efl - 50 / 0.5168) < 5e-3, `${glass}: ${reply.value.efl}`);
  }

  // A glass with no real index anywhere in the visible: no number, and the
  // status bar names the glass, the wavelength and the surface.
  const registered = await app.invoke('register_custom_glass', { name: 'NO-INDEX', b1: -5, b2: 0, b3: 0, c1: 0.01, c2: 0, c3: 0 });
  assert.equal(registered.ok, true);
  await typeInCell(page, 3, 'glass', 'NO-INDEX');
  await page.waitForFunction(() => /^No focal length/.test(document.getElementById('status-text').textContent),
    null, { timeout: 20000 });
  assert.equal(await statusText(page), 'No focal length: glass NO-INDEX has no real index at 587.6 nm (surface 3)');
  assert.deepEqual(await firstOrderText(), ['EFL: —', 'f/—']);
  assert.deepEqual(await firstOrder(page), [NaN, NaN]);

  // Put right, the numbers come back.
  await typeInCell(page, 3, 'glass', 'F2');
  await page.waitForFunction((t) => document.getElementById('stat-efl').textContent === t, before[0], { timeout: 20000 });
});

test('stored custom glasses are registered at start-up, in stored order, before the first trace pass', async () => {
  const page = await freshPage();
  const simple = (name, nd) => ({ name, nd, vd: 50, b1: nd * nd - 1, b2: 0, b3: 0, c1: 1e-6, c2: 1, c3: 1 });
  // Two glasses of one name: the later one wins. They override the catalogue's.
  await page.evaluate((list) => {
    localStorage.removeItem('ombrix_trace_cache_v3');
    localStorage.setItem('customGlasses', JSON.stringify(list));
  },
    [simple('N-SK16', 1.6), simple('N-SK16', 1.7), simple('F2', 1.62)]);
  // Leave the native registry holding other values, so only the start-up
  // registration can put the stored ones back.
  for (const [name, nd] of [['N-SK16', 1.55], ['F2', 1.55]]) {
    const { name: n, b1, b2, b3, c1, c2, c3 } = simple(name, nd);
    assert.equal((await app.invoke('register_custom_glass', { name: n, b1, b2, b3, c1, c2, c3 })).ok, true);
  }
  await app.reload();
  await page.waitForFunction(() => typeof _startupDone !== 'undefined' && _startupDone);
  await settled(page);
  assert.equal(await page.evaluate(() => _traceGeneration), 1);
  await assertFocalLengths(page, { 'N-SK16': 1.7, F2: 1.62 }, 'first trace pass after reload');
});
