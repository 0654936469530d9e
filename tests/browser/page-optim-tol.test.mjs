// Optimization and tolerancing as a designer drives them: the Optimization
// Studio with a variable and an EFL operand (run, progress, stop, accept,
// undo) and the Tolerance Studio's sensitivity and Monte Carlo runs.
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
    // The last reply and the arguments of every command, by name.
    window.__replies = {};
    window.__args = {};
    window.__events = [];
    const invoke = shell.invoke.bind(shell);
    shell.invoke = async (cmd, args) => {
      window.__args[cmd] = args;
      const r = await invoke(cmd, args);
      window.__replies[cmd] = r;
      return r;
    };
    shell.listen('opt-progress', (ev) => window.__events.push(ev.payload));
  });
  await page.waitForFunction(() => _traceSettled === _traceGeneration, null, { timeout: 30000 });
  pageErrors.length = 0;
  return page;
}

async function openPanel(page, mode) {
  await page.evaluate((m) => {
    while (_popupPanels.length) closePopupPanel(_popupPanels[0]);
    createPopupPanel(m, 900, 720);
  }, mode);
  await page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))));
  return page.locator(`.popup-panel[data-analysis-mode="${mode}"] .popup-content`);
}

test('Optimization Studio: EFL target reached by DLS, stop, accept and undo', async () => {
  const page = await freshPage();
  const studio = await openPanel(page, 'opt-studio');

  // Merit function: drop the default RMS operand, add EFL = 60 mm.
  await studio.locator('.studio-mf button[data-act="del"]').first().click();
  await studio.getByText('No operands. Click + Add to build your merit function.').waitFor();
  await studio.locator('.studio-add-op').click();
  await studio.locator('.studio-op-form [data-f="kind"]').selectOption('efl');
  await studio.locator('.studio-op-form [data-f="target"]').fill('60');
  await studio.locator('button[data-act="confirm"]').click();
  const efl = studio.locator('tr.studio-op');
  await assert.equal(await efl.count(), 1);
  assert.match(await efl.textContent(), /EFL.*= 60\.000/);
  // The current value cell fills from get_operand_values.
  await page.waitForFunction(() => /\d/.test(document.querySelector('tr.studio-op .op-current').textContent));

  // Variable: the first radius.
  const before = await page.evaluate(() => surfaceData[1].radius);
  await studio.locator('tr.studio-var', { hasText: 'S1 Radius' }).locator('input[type=checkbox]').check();
  await assert.equal(await studio.locator('.studio-var-count').textContent(), '1 active');

  await studio.locator('.opt-run').click();
  const res = await page.waitForFunction(() => window.__replies.optimize, null, { timeout: 20000 }).then(h => h.jsonValue());
  await studio.locator('.opt-result').waitFor({ state: 'visible' });
  const sent = await page.evaluate(() => window.__args.optimize);
  assert.deepEqual(sent.variables.map(v => [v.surface_idx, v.param]), [[0, 'radius']]);
  assert.deepEqual(sent.operands.map(o => [o.kind, o.target]), [['efl', 60]]);
  assert.ok(res.final_merit < res.initial_merit * 1e-3, `merit ${res.initial_merit} -> ${res.final_merit}`);
  assert.equal(await studio.locator('.opt-r-initial').textContent(), res.initial_merit.toFixed(5));
  assert.equal(await studio.locator('.opt-r-final').textContent(), res.final_merit.toFixed(5));
  const events = await page.evaluate(() => window.__events.slice());
  if (events.length) {
    assert.ok(events.at(-1).bestMerit <= events[0].bestMerit);
    assert.match(await studio.locator('.opt-merit').textContent(), /^Merit: \d+\.\d{5}$/);
  }
  assert.ok(await studio.locator('.opt-chart polyline').count() === 1, 'merit chart drawn');
  assert.equal(await studio.locator('.opt-run').isDisabled(), false);
  assert.equal(await studio.locator('.opt-stop').isDisabled(), true);

  // Accept writes the optimized radius; one undo brings the old one back.
  await studio.locator('.opt-accept').click();
  const accepted = await page.evaluate(() => surfaceData[1].radius);
  assert.equal(accepted, res.surfaces[0].radius);
  assert.notEqual(accepted, before);
  await studio.locator('.opt-result').waitFor({ state: 'hidden' });
  await page.evaluate(() => undo());
  assert.equal(await page.evaluate(() => surfaceData[1].radius), before);
  await page.evaluate(() => redo());
  assert.equal(await page.evaluate(() => surfaceData[1].radius), accepted);

  // A Nelder-Mead run that cannot converge (tolerance -1), stopped after its
  // first progress event, still answers.
  await page.evaluate(() => { window.__replies = {}; window.__events = []; });
  await studio.locator('.studio-all-fields').click();
  await studio.locator('.studio-all-fields').click();
  assert.equal(await studio.locator('tr.studio-op').count(), 1 + 3, 'one RMS Spot per field, added once');
  for (const label of ['S2 Radius', 'S3 Radius', 'S5 Radius']) {
    await studio.locator('tr.studio-var', { hasText: label }).locator('input[type=checkbox]').check();
  }
  await studio.locator('.studio-method').selectOption('nelder-mead');
  await studio.locator('.studio-inputs .opt-in[data-key="maxIters"]').fill('200000');
  await studio.locator('.studio-inputs .opt-in[data-key="tolerance"]').fill('-1');
  // The page presses Stop itself at the first progress event: a run this
  // fast may otherwise end before the test gets to the button.
  await page.evaluate(() => {
    window.__atFirst = null;
    shell.listen('opt-progress', () => {
      if (window.__atFirst) return;
      const panel = document.querySelector('.popup-panel[data-analysis-mode="opt-studio"]');
      const stop = panel.querySelector('.opt-stop');
      window.__atFirst = { badge: panel.querySelector('.opt-badge').style.display !== 'none',
        iter: panel.querySelector('.opt-iter').textContent, stopEnabled: !stop.disabled };
      stop.click();
    });
  });
  await studio.locator('.opt-run').click();
  const atFirst = await page.waitForFunction(() => window.__atFirst, null, { timeout: 20000 }).then(h => h.jsonValue());
  assert.equal(atFirst.badge, true);
  assert.equal(atFirst.stopEnabled, true);
  assert.match(atFirst.iter, /^Iteration \d+ \/ 200000$/);
  const stopped = await page.waitForFunction(() => window.__replies.optimize, null, { timeout: 20000 }).then(h => h.jsonValue());
  assert.ok(stopped.iterations < 200000);
  await studio.locator('.opt-result').waitFor({ state: 'visible' });
  assert.equal(await studio.locator('.opt-badge').isVisible(), false);
  await studio.locator('.opt-reject').click();
  await studio.locator('.opt-result').waitFor({ state: 'hidden' });
  assert.equal(await page.evaluate(() => surfaceData[1].radius), accepted);
  assert.deepEqual(pageErrors, []);
});

test('Tolerance Studio: sensitivity table and Monte Carlo statistics', async () => {
  const page = await freshPage();
  const studio = await openPanel(page, 'tol-studio');
  // Auto-populated commercial rows for the Cooke triplet: six radii, six
  // thicknesses, three glasses, tilts and decentres of the 6 lens rows.
  const rows = studio.locator('.tol-spec-table tbody tr');
  assert.equal(await rows.count(), 6 + 6 + 3 + 6 * 4);
  assert.equal(await rows.first().locator('.spec-name').inputValue(), 'S1 Radius');
  assert.equal(await rows.first().locator('.spec-delta').inputValue(), String(Math.round(22.0136 * 0.002 * 1e6) / 1e6));

  // Keep the run short: radius and thickness rows only.
  await studio.locator('.tol-type-sel').selectOption('thickness');
  await studio.locator('.tol-populate-btn').click();
  assert.equal(await rows.count(), 6);
  await rows.nth(1).locator('.spec-ena').uncheck();

  await studio.locator('.tol-run-sens-btn').click();
  await studio.locator('.tol-sens-table-wrap').waitFor({ state: 'visible', timeout: 20000 });
  const sens = await page.evaluate(() => window.__replies.run_sensitivity);
  assert.equal(sens.rows.length, 5, 'the disabled row is skipped');
  const lines = studio.locator('.tol-sens-table tbody tr');
  assert.equal(await lines.count(), 5);
  assert.equal(await lines.first().locator('.sens-name').textContent(), sens.rows[0].name);
  assert.equal(await lines.first().locator('.sens-plus').textContent(), (sens.rows[0].delta_merit_plus * 1000).toFixed(3));
  assert.equal(await studio.locator('.tol-sens-chart .sens-bar').count(), 5);

  await studio.locator('.tol-mc-n').fill('50');
  await studio.locator('.tol-run-mc-btn').click();
  await studio.locator('.tol-mc-stats').waitFor({ state: 'visible', timeout: 20000 });
  const mc = await page.evaluate(() => window.__replies.run_monte_carlo);
  const sentMc = await page.evaluate(() => window.__args.run_monte_carlo);
  assert.equal(sentMc.nSamples, 50);
  assert.equal(sentMc.specs.length, 6);
  const um = (v) => (v * 1000).toFixed(3);
  assert.equal(await studio.locator('.tol-mc-stats').textContent(),
    `N=${mc.n_samples}  Nom=${um(mc.nominal_merit)}  Mean=${um(mc.mean)}  σ=${um(mc.std_dev)}  P90=${um(mc.p90)} µm`);
  assert.equal(mc.n_samples + mc.n_failed, 50);
  await page.waitForFunction(() => document.querySelectorAll('.tol-mc-chart .mc-bin').length > 0);
  // A pass limit above every sample yields 100 %.
  const top = (mc.hist_bins.at(-1) + (mc.hist_bins[1] - mc.hist_bins[0])) * 1000;
  await studio.locator('.tol-pass-limit').fill(String(top * 0.999));
  assert.equal(await studio.locator('.tol-mc-chart .mc-yield').textContent(), 'Yield 100.0%');
  assert.deepEqual(pageErrors, []);
});

test('Budget and Inverse Sensitivity panels run by themselves and read their replies', async () => {
  const page = await freshPage();
  // Equal RSS spread: 2 µm over four rows of 0.5 mm/mm gives 0.002 mm each.
  const alloc = await page.evaluate(() => allocateTolerances(
    [0.5, 0.5, 0.5, 0.5].map(s => ({ sensitivity: s, delta: 0.01 })), 2));
  assert.deepEqual(alloc.deltas.map(d => d.toFixed(6)), ['0.002000', '0.002000', '0.002000', '0.002000']);
  assert.equal(alloc.checkUm.toFixed(3), '2.000');
  const keep = await page.evaluate(() => allocateTolerances([{ sensitivity: 0, delta: 0.05 }], 1).deltas[0]);
  assert.equal(keep, 0.05);

  const budget = await openPanel(page, 'tol-budget');
  await page.waitForFunction(() => /RSS total/.test(document.querySelector('.budget-stats').textContent), null, { timeout: 20000 });
  const res = await page.evaluate(() => window.__replies.run_sensitivity);
  const sent = await page.evaluate(() => window.__args.run_sensitivity);
  assert.deepEqual([...new Set(sent.specs.map(s => s.param))].sort(), ['index_n', 'radius', 'thickness']);
  const um = (v) => (v * 1000).toFixed(3);
  assert.equal(await budget.locator('.budget-stats').textContent(),
    `Nominal: ${um(res.nominal_merit)} µm   RSS total: ${um(res.rss_budget)} µm   Linear worst-case: ${um(res.linear_budget)} µm`);
  const worst = res.rows.map(r => r.worst_case).sort((a, b) => b - a);
  assert.equal(await budget.locator('.budget-contrib').first().textContent(), (worst[0] * 1000).toFixed(4));
  const shares = (await budget.locator('.budget-share').allTextContents()).map(t => parseFloat(t));
  assert.ok(Math.abs(shares.reduce((a, b) => a + b, 0) - 100) < 0.5, 'RSS shares add up to 100 %');
  // The Tilt type leaves these panels without rows.
  await budget.locator('.tol-type-sel').selectOption('tilt');
  await budget.locator('.tol-populate-btn').click();
  assert.equal(await budget.locator('.tol-spec-table tbody tr').count(), 0);

  const inv = await openPanel(page, 'inv-sensitivity');
  await page.waitForFunction(() => /Check: /.test(document.querySelector('.inv-stats').textContent), null, { timeout: 20000 });
  assert.match(await inv.locator('.inv-stats').textContent(), /^Target RSS: 1\.000 µm   Current RSS: \d+\.\d{3} µm   Check: 1\.000 µm$/);
  assert.deepEqual(pageErrors, []);
});
