// What the optimizer and tolerancing panels refuse, driven through their
// controls: a failed run cannot be accepted, a result is written only onto
// the design it was run on, negative merit weights are refused, bounds hold
// the start value (or say that they do not), crossed surfaces are named
// before Accept, tolerance files are checked whole, one surface numbering,
// and the Optimization Studio leaves the ribbon usable.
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
    window.__replies = {};
    window.__args = {};
    const invoke = shell.invoke.bind(shell);
    shell.invoke = async (cmd, args) => {
      window.__args[cmd] = args;
      const r = await invoke(cmd, args);
      window.__replies[cmd] = r;
      return r;
    };
  });
  pageErrors.length = 0;
  return page;
}

// The design as saved, to show that nothing of it changed.
const design = (page) => page.evaluate(() => serializeProject());

async function openPanel(page, mode) {
  await page.evaluate((m) => {
    while (_popupPanels.length) closePopupPanel(_popupPanels[0]);
    createPopupPanel(m, 700, 450);
  }, mode);
  await page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))));
  return page.locator(`.popup-panel[data-analysis-mode="${mode}"] .popup-content`);
}

// One Studio operand through its form.
async function addStudioOperand(studio, kind, fields) {
  await studio.locator('.studio-add-op').click();
  await studio.locator('.studio-op-form [data-f="kind"]').selectOption(kind);
  for (const [f, v] of Object.entries(fields)) await studio.locator(`.studio-op-form [data-f="${f}"]`).fill(String(v));
  await studio.locator('button[data-act="confirm"]').click();
}

const studioVar = (studio, label) => studio.locator('tr.studio-var', { hasText: label });
async function setBounds(studio, label, min, max) {
  // Typing and leaving the field commits it (the table is then redrawn).
  await studioVar(studio, label).locator('input[data-bound="min"]').fill(String(min));
  await studioVar(studio, label).locator('input[data-bound="min"]').press('Tab');
  await studioVar(studio, label).locator('input[data-bound="max"]').fill(String(max));
  await studioVar(studio, label).locator('input[data-bound="max"]').press('Tab');
  await studio.locator(`tr.studio-var input[data-bound="max"][value="${max}"]`).waitFor();
}

async function runStudio(page, studio, method, maxIters) {
  await page.evaluate(() => { delete window.__replies.optimize; });
  await studio.locator('.studio-method').selectOption(method);
  if (maxIters != null) await studio.locator('.studio-inputs .opt-in[data-key="maxIters"]').fill(String(maxIters));
  await studio.locator('.opt-run').click();
  const res = await page.waitForFunction(() => window.__replies.optimize, null, { timeout: 30000 }).then(h => h.jsonValue());
  await studio.locator('.opt-result').waitFor({ state: 'visible' });
  return res;
}

const statusText = (page) => page.locator('#status-text').textContent();

test('a failed run shows its error and offers no Accept; the design stays as it was', async () => {
  const page = await freshPage();
  const studio = await openPanel(page, 'opt-studio');
  await setBounds(studio, 'S1 Radius', 5, 1);
  await studioVar(studio, 'S1 Radius').locator('input[type=checkbox]').check();
  const before = await design(page);
  const history = await page.evaluate(() => historyIndex);
  const res = await runStudio(page, studio, 'de', 5);
  assert.equal(res.success, false, 'inverted bounds make the DE run fail');
  const message = await studio.locator('.opt-r-message').textContent();
  assert.equal(message, 'Optimization failed: ' + res.message);
  assert.equal(await studio.locator('.opt-accept').isVisible(), false, 'no Accept for a failed run');
  assert.match(await studio.locator('.opt-notice').textContent(), /S1 Radius: min 5 is above max 1/);
  // Even a programmatic click on the hidden button writes nothing.
  await studio.locator('.opt-accept').evaluate((b) => b.click());
  assert.notEqual(await statusText(page), 'Optimization accepted');
  assert.equal(await design(page), before);
  assert.equal(await page.evaluate(() => historyIndex), history);
  await studio.locator('.opt-reject').click();
  await studio.locator('.opt-result').waitFor({ state: 'hidden' });
  assert.deepEqual(pageErrors, []);
});

test('a result is written only onto the design that was run: an inserted surface or a unit change refuses Accept', async () => {
  const page = await freshPage();
  const studio = await openPanel(page, 'opt-studio');
  await studio.locator('.studio-mf button[data-act="del"]').first().click();
  await addStudioOperand(studio, 'efl', { target: 60 });
  const changes = [
    ['a surface inserted before the image through the ribbon', async () => {
      await page.click('.ribbon-tab[data-tab="construction"]');
      await page.click('[data-action="add-surface"]');
      await page.waitForFunction(() => surfaceData.length === 9);
    }],
    ['the units changed to inches', async () => {
      await page.click('.ribbon-tab[data-tab="setup"]');
      await page.locator('#ribbon .ribbon-btn', { hasText: 'Units' }).click();
      await page.click('#units-pick');
      await page.click('.units-item[data-unit="in"]');
      await page.click('#modal-ok');
      await page.waitForFunction(() => systemState.units === 'in');
    }],
  ];
  for (const [what, change] of changes) {
    // Undo takes the variable flags back with the rows: set it for each run.
    await studioVar(studio, 'S1 Radius').locator('input[type=checkbox]').check();
    const res = await runStudio(page, studio, 'dls', 50);
    assert.equal(res.success, true, what);
    await change();
    // The studio gives a new row its default variable bounds when the pass
    // that follows the change redraws it: take the design after that.
    await app.settled();
    const changed = await design(page);
    await studio.locator('.opt-accept').click();
    assert.match(await studio.locator('.opt-r-message').textContent(), /^The design has changed since this optimization ran; nothing was written/, what);
    assert.equal(await design(page), changed, `${what}: nothing written`);
    await studio.locator('.opt-accept').click();
    assert.equal(await design(page), changed, `${what}: a second Accept writes nothing either`);
    // Undo through the ribbon returns to the design that was run: Accept writes.
    await page.click('[data-action="undo"]');
    await page.waitForFunction(() => surfaceData.length === 8 && (systemState.units || 'mm') === 'mm');
    await studio.locator('.opt-accept').click();
    await studio.locator('.opt-result').waitFor({ state: 'hidden' });
    assert.equal(await page.evaluate(() => surfaceData[1].radius), res.surfaces[0].radius, what);
    await page.click('[data-action="undo"]');
    await page.waitForFunction(() => surfaceData[1].radius === 22.0136);
  }
  assert.deepEqual(pageErrors, []);
});

test('negative merit weights are refused by both operand forms and by the native side', async () => {
  const page = await freshPage();
  const before = await page.evaluate(() => JSON.stringify(optOperands));
  const mf = await openPanel(page, 'merit-function');
  await mf.locator('button[data-act="add"]').click();
  await mf.locator('[data-f="kind"]').selectOption('efl');
  await mf.locator('[data-f="weight"]').fill('-4');
  await mf.locator('button[data-act="confirm"]').click();
  assert.match(await mf.locator('.op-form-error').textContent(), /^Weight must be 0 or more/);
  assert.equal(await mf.locator('.op-form').count(), 1, 'the form stays open');
  assert.equal(await page.evaluate(() => JSON.stringify(optOperands)), before);
  // A weight of 0 or more goes through.
  await mf.locator('[data-f="weight"]').fill('2');
  await mf.locator('button[data-act="confirm"]').click();
  await mf.locator('.mf-table').waitFor();
  assert.equal(await page.evaluate(() => optOperands.at(-1).weight), 2);

  const studio = await openPanel(page, 'opt-studio');
  const count = await page.evaluate(() => optOperands.length);
  await addStudioOperand(studio, 'bfl', { weight: -0.5 });
  assert.match(await studio.locator('.op-form-error').textContent(), /^Weight must be 0 or more/);
  assert.equal(await page.evaluate(() => optOperands.length), count);

  // The commands refuse it too, whoever sends it.
  const args = await page.evaluate(() => Object.assign(_designArgs(), {
    variables: [{ surface_idx: 0, param: 'radius', min: 10, max: 40 }],
    operands: [{ kind: 'efl', target: 100, weight: -4 }], method: 'nelder-mead', maxIters: 5 }));
  for (const cmd of ['optimize', 'get_operand_values']) {
    const r = await app.invoke(cmd, args);
    assert.deepEqual(r, { ok: false, error: 'operand 1 (efl): the weight -4 is negative; merit weights must be 0 or more' }, cmd);
  }
  assert.deepEqual(pageErrors, []);
});

test('default bounds hold a negative radius; a start outside typed bounds is shown', async () => {
  const page = await freshPage();
  const studio = await openPanel(page, 'opt-studio');
  // S3 has radius -22.2133: [-(22.2133·5 + 10), -22.2133·0.2].
  const row = studioVar(studio, 'S3 Radius');
  assert.equal(await row.locator('input[data-bound="min"]').inputValue(), '-121.0665');
  assert.equal(await row.locator('input[data-bound="max"]').inputValue(), '-4.4427');
  assert.equal(await studio.locator('tr.studio-var-outside').count(), 0, 'every default holds its value');
  await row.locator('input[type=checkbox]').check();
  const res = await runStudio(page, studio, 'dls', 1);
  const sent = await page.evaluate(() => window.__args.optimize);
  assert.deepEqual(sent.variables, [{ surface_idx: 2, param: 'radius', min: -121.0665, max: -4.4427 }]);
  // The run starts at the design's own merit: (RMS spot)² for the one RMS operand.
  const vals = await app.invoke('get_operand_values', { ...sent, operands: [{ kind: 'rms_spot', weight: 1 }] });
  assert.ok(Math.abs(res.initial_merit - vals.value[0] ** 2) <= 1e-9 * res.initial_merit, `${res.initial_merit} vs ${vals.value[0] ** 2}`);
  assert.equal(await studio.locator('.opt-notice').isVisible(), false);
  await studio.locator('.opt-reject').click();

  // Typed bounds that leave the value out: the row is marked, Run says so.
  await setBounds(studio, 'S3 Radius', -10, -5);
  assert.equal(await studio.locator('tr.studio-var-outside').count(), 1);
  assert.match(await studio.locator('tr.studio-var-outside').textContent(), /S3 Radius.*⚠/);
  const before = await design(page);
  await runStudio(page, studio, 'dls', 1);
  assert.equal(await studio.locator('.opt-notice').textContent(),
    'Start outside the bounds (the run begins at the nearest bound): S3 Radius starts at -22.2133, outside [-10, -5]');
  assert.match(await studio.locator('.opt-r-warning').textContent(), /Started from the nearest bound: S3 Radius/);
  assert.equal(await design(page), before, 'nothing moves before Accept');
  assert.deepEqual(pageErrors, []);
});

test('in inches an asphere variable travels and comes back in the design unit', async () => {
  const page = await freshPage();
  // Set-up: the first surface a conic with an r⁴ term, the design in inches.
  await page.evaluate(() => {
    Object.assign(surfaceData[1], { type: 'Conic', k: 0, asphereCoeffs: [2e-6] });
    _applyUnitChange('in', true);
  });
  const a4 = await page.evaluate(() => surfaceData[1].asphereCoeffs[0]);
  assert.ok(Math.abs(a4 / (2e-6 * 25.4 ** 3) - 1) < 1e-12, 'z = a·h⁴ scales by 25.4³ into inches');
  const studio = await openPanel(page, 'opt-studio');
  await setBounds(studio, 'S1 A4', -0.1, 0.1);
  await studioVar(studio, 'S1 A4').locator('input[type=checkbox]').check();
  const res = await runStudio(page, studio, 'dls', 3);
  const sent = await page.evaluate(() => window.__args.optimize);
  assert.ok(Math.abs(sent.surfaces[0].asphereCoeffs[0] / 2e-6 - 1) < 1e-9, 'the row goes in millimetres');
  assert.ok(Math.abs(sent.variables[0].max / (0.1 / 25.4 ** 3) - 1) < 1e-9, 'and so do its bounds');
  await studio.locator('.opt-accept').click();
  await studio.locator('.opt-result').waitFor({ state: 'hidden' });
  const written = await page.evaluate(() => surfaceData[1].asphereCoeffs[0]);
  assert.ok(Math.abs(written / (res.surfaces[0].asphereCoeffs[0] * 25.4 ** 3) - 1) < 1e-9, `${written}`);
  assert.deepEqual(pageErrors, []);
});

test('crossed surfaces of a result are named in the result box before Accept', async () => {
  const page = await freshPage();
  const studio = await openPanel(page, 'opt-studio');
  await studio.locator('.studio-mf button[data-act="del"]').first().click();
  await addStudioOperand(studio, 'center_thickness', { surf: 1, target: 0.2 });
  await studioVar(studio, 'S1 Thickness').locator('input[type=checkbox]').check();
  const before = await design(page);
  const res = await runStudio(page, studio, 'dls', 50);
  const t = res.surfaces[0].thick;
  assert.ok(t < 1, `thickness driven down to ${t}`);
  const warning = await studio.locator('.opt-r-warning').textContent();
  const m = /^⚠ Crossed surfaces or negative edge thickness: S1–S2 (-?\d+\.\d{3}) mm$/.exec(warning);
  assert.ok(m, warning);
  // Edge thickness at the 7.5 mm semi-diameter, by hand: t + sag(R2) − sag(R1).
  const sag = (R, h) => R - Math.sign(R) * Math.sqrt(R * R - h * h);
  assert.ok(Math.abs(Number(m[1]) - (t + sag(-435.7604, 7.5) - sag(22.0136, 7.5))) < 1e-3, m[1]);
  assert.equal(await design(page), before);
  assert.equal(await studio.locator('.opt-accept').isVisible(), true, 'a warning, not a refusal');
  assert.deepEqual(pageErrors, []);
});

test('a tolerance file is checked whole: any bad row keeps the old table and says what was wrong', async () => {
  const page = await freshPage();
  const studio = await openPanel(page, 'tol-studio');
  const names = () => studio.locator('.tol-spec-table tbody .spec-name').evaluateAll((ns) => ns.map((n) => n.value));
  const before = await names();
  assert.equal(before.length, 39);
  const good = { surface_idx: 2, param: 'thickness', delta: 0.05, name: 'gap', enabled: false };
  const cases = [
    ['[null]', /row 1: not a tolerance row \(null\)/],
    ['{"surface_idx":0}', /the file holds no list of tolerance rows/],
    ['[1, 2', /not JSON/],
    [JSON.stringify([good, { ...good, surface_idx: 7 }]), /row 2: surface 7 is not a surface of this design \(S1 to S6 are 0 to 5\)/],
    [JSON.stringify([good, { ...good, surface_idx: 6 }]), /row 2: surface 6 is not a surface/], // the image row
    [JSON.stringify([{ ...good, param: 'wobble' }]), /row 1: unknown parameter "wobble"/],
    [JSON.stringify([{ ...good, delta: -0.1 }]), /row 1: ±δ must be a finite number of 0 or more, not -0.1/],
    [JSON.stringify([{ ...good, delta: '0.1' }]), /row 1: ±δ must be a finite number of 0 or more, not "0.1"/],
    [JSON.stringify([{ ...good, name: { b: 1 } }]), /row 1: the name must be text/],
  ];
  for (const [i, [text, why]] of cases.entries()) {
    writeFileSync(app.path(`bad${i}.tol.json`), text);
    await app.queueDialogAnswers([`bad${i}.tol.json`]);
    await studio.locator('.tol-load-btn').click();
    await page.waitForFunction((n) => document.querySelector('.tol-file-msg').textContent.includes('not loaded') &&
      window.__args.read_file && window.__args.read_file.path.endsWith(n), `bad${i}.tol.json`);
    const msg = await studio.locator('.tol-file-msg').textContent();
    assert.match(msg, /^Tolerance file not loaded, the table is unchanged: /, text);
    assert.match(msg, why, text);
    assert.deepEqual(await names(), before, `${text}: the table is unchanged`);
    await page.evaluate(() => { document.querySelector('.tol-file-msg').textContent = ''; });
  }
  // A whole good file replaces the list, with missing keys filled in.
  writeFileSync(app.path('good.tol.json'), JSON.stringify([good, { surface_idx: 3, param: 'tilt_x', delta: 0.002 }]));
  await app.queueDialogAnswers(['good.tol.json']);
  await studio.locator('.tol-load-btn').click();
  await page.waitForFunction(() => document.querySelectorAll('.tol-spec-table tbody tr').length === 2);
  assert.deepEqual(await names(), ['gap', '']);
  assert.equal(await studio.locator('.tol-file-msg').isVisible(), false);
  assert.deepEqual(await studio.locator('.tol-spec-table tbody .spec-ena').evaluateAll((c) => c.map((x) => x.checked)), [false, true]);
  assert.deepEqual(pageErrors, []);
});

test('every list names surfaces as the surface table numbers them', async () => {
  const page = await freshPage();
  // The table's tags of the lens rows: 1, 2, 3, STO, 5, 6.
  const tableTags = await page.locator('#surface-tbody tr:not(.conic-subrow) .col-num').allTextContents();
  assert.deepEqual(tableTags, ['OBJ', '1', '2', '3', 'STO', '5', '6', 'IMG']);
  const want = ['S1', 'S2', 'S3', 'STO', 'S5', 'S6'];
  const firstWord = (texts) => texts.map((t) => t.trim().split(/[\s:]/)[0]);

  const tol = await openPanel(page, 'tol-studio');
  assert.deepEqual(firstWord(await tol.locator('.tol-spec-table tbody tr').first().locator('.spec-surf option').allTextContents()), want);
  const radiusNames = await tol.locator('.tol-spec-table tbody .spec-name').evaluateAll((ns) =>
    ns.map((n) => n.value).filter((v) => v.endsWith(' Radius')));
  assert.deepEqual(radiusNames, want.map((t) => t + ' Radius'));

  const studio = await openPanel(page, 'opt-studio');
  const varLabels = await studio.locator('tr.studio-var td:nth-child(2)').allTextContents();
  assert.deepEqual(varLabels.filter((l) => l.endsWith('Radius')), want.map((t) => t + ' Radius'));

  const mf = await openPanel(page, 'merit-function');
  await mf.locator('button[data-act="add"]').click();
  await mf.locator('[data-f="kind"]').selectOption('air_gap');
  assert.deepEqual(firstWord(await mf.locator('[data-f="surf"] option').allTextContents()), want);

  // The solves and pickups windows, with one of each on the table's row 1.
  await page.evaluate(() => { while (_popupPanels.length) closePopupPanel(_popupPanels[0]); openSolveDialog(1); });
  const solves = page.locator('.solve-window');
  await solves.waitFor();
  assert.deepEqual(firstWord(await solves.locator('.sv-surf option').allTextContents()), want);
  await solves.locator('.sv-type').selectOption('Marginal Ray Height');
  await solves.locator('.sv-apply').click();
  await page.waitForFunction(() => document.querySelector('.solve-window .solve-active'));
  assert.match(await page.locator('.solve-window .solve-active span').first().textContent(), /^S1 MRH/);
  await page.evaluate(() => openPickupManager(5, 'radius'));
  const pk = page.locator('.pickup-window');
  await pk.waitFor();
  assert.deepEqual(firstWord(await pk.locator('.pk-tsurf option').allTextContents()), want);
  await pk.locator('.pk-ssurf').selectOption('1');
  await pk.locator('.pk-add').click();
  await page.waitForFunction(() => document.querySelector('.pickup-window .pickup-active'));
  assert.match(await page.locator('.pickup-window .pickup-active span').textContent(), /^S5\.radius = S1\.radius/);
  assert.deepEqual(pageErrors, []);
});

test('the Optimization Studio opens clear of the ribbon, which stays usable', async () => {
  const page = await freshPage();
  await page.click('.ribbon-tab[data-tab="optimization"]');
  await page.locator('#ribbon .ribbon-btn', { hasText: 'Optimization Studio' }).click();
  const rp = await page.locator('#right-panel').boundingBox();
  await page.mouse.click(rp.x + rp.width / 2, rp.y + rp.height / 2);
  const pop = page.locator('.popup-panel[data-analysis-mode="opt-studio"]');
  await pop.waitFor();
  const box = await pop.boundingBox();
  const ribbon = await page.locator('#ribbon').boundingBox();
  const vp = page.viewportSize();
  assert.ok(box.y >= ribbon.y + ribbon.height, `popup top ${box.y} below the ribbon's ${ribbon.y + ribbon.height}`);
  assert.ok(box.y + box.height <= vp.height, 'and inside the window');
  // The ribbon answers clicks while the Studio is open.
  await page.click('.ribbon-tab[data-tab="construction"]');
  assert.equal(await page.locator('#tab-construction').isVisible(), true);
  await page.click('[data-action="add-surface"]');
  await page.waitForFunction(() => surfaceData.length === 9);
  assert.equal(await pop.count(), 1);
  assert.deepEqual(pageErrors, []);
});
