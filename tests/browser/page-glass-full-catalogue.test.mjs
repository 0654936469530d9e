// The makers' whole glass catalogues reach the page: the browser lists every
// glass of the six makers, and the picker's search finds glasses of each.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.mjs';

let app;
before(async () => { app = await startApp(); });
after(async () => { await app?.close(); });

test('the browser lists the six makers\' catalogues and the picker finds their glasses', async () => {
  const page = await app.fresh();
  const scan = (await app.invoke('glass_catalog_scan', {})).value;
  assert.ok(scan.length >= 1500, `${scan.length} glasses`);
  const makers = new Set(scan.map(g => g.catalog));
  assert.deepEqual([...makers].sort(), ['cdgm', 'hikari', 'hoya', 'ohara', 'schott', 'sumita']);

  await page.evaluate(() => createPopupPanel('glass-catalog', 1040, 450));
  const browser = page.locator('.popup-panel[data-analysis-mode="glass-catalog"] .popup-content');
  await browser.locator('.gc-row').first().waitFor();
  // Everything not shown in the first sections is counted behind the hint.
  const count = await browser.locator('.gc-count').textContent();
  const [, shown, more] = /^([\d,]+) shown · ([\d,]+) more$/.exec(count) || [];
  assert.ok(shown, count);
  assert.equal(Number(shown.replace(/,/g, '')) + Number(more.replace(/,/g, '')), scan.length);
  await browser.locator('.gc-maker').selectOption('cdgm');
  await browser.locator('.gc-search').fill('H-ZF52');
  await page.waitForFunction(() => [...document.querySelectorAll('.popup-panel .gc-row .gc-name')]
    .some(n => n.textContent === 'H-ZF52A'));
  await page.evaluate(() => document.querySelectorAll('.popup-panel').forEach(closePopupPanel));

  await page.click('#surface-tbody tr[data-row-index="1"]:not(.conic-subrow) td.col-num');
  await page.evaluate(() => createPopupPanel('glass-picker', 1040, 450));
  const picker = page.locator('.popup-panel[data-analysis-mode="glass-picker"] .popup-content');
  await page.waitForFunction(() => _glassCatalogAllGlasses !== null);
  for (const name of ['N-BK7', 'S-LAH64', 'H-ZF52A']) {
    await picker.locator('.gp-filter').fill(name.toLowerCase());
    await page.waitForFunction((n) => [...document.querySelectorAll('.popup-panel .gp-row')]
      .some(r => r.querySelector('span')?.textContent === n), name, { timeout: 5000 });
  }
});
