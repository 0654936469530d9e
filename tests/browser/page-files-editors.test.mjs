// Project files as a user meets them: Save As / Open round trips, failed
// saves, the unsaved-changes and close questions, New, recent files and the
// splash screen.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, mkdirSync, existsSync } from 'node:fs';
import { startApp, waitUntil } from './harness.mjs';

let app;
before(async () => { app = await startApp(); });
after(async () => { await app?.close(); });

async function freshPage({ keepSplash = false } = {}) {
  const { page } = app;
  await page.evaluate(() => localStorage.clear()).catch(() => {});
  await app.reload();
  await page.waitForFunction(() => typeof _startupDone !== 'undefined' && _startupDone);
  if (!keepSplash) await page.evaluate(() => dismissSplash());
  return page;
}

const modalOpen = (page) => page.waitForFunction(() => document.getElementById('modal-backdrop').style.display === 'flex');
const modalTitle = (page) => page.evaluate(() => document.getElementById('modal-title').textContent);
const modalClosed = (page) => page.evaluate(() => document.getElementById('modal-backdrop').style.display !== 'flex');
const clickModal = (page, label) => page.locator('#modal-box button', { hasText: label }).first().click();
// The latest message, read even after its timer has put "Ready" back.
const statusText = () => app.lastMessage();
const editDesign = (page) => page.evaluate(() => { surfaceData[1].thick = 7.25; pushHistory(); refreshAll(); });

test('Save As then Open round-trips the design with its infinities, title and recent list', async () => {
  const page = await freshPage();
  await page.evaluate(() => { surfaceData[2].glass = '__INF__'; systemState.units = 'cm'; pushHistory(); });
  await app.queueDialogAnswers(['a']);
  assert.equal(await page.evaluate(() => saveProjectAs()), true);
  const text = readFileSync(app.path('a.bds'), 'utf8');
  const parsed = JSON.parse(text);
  assert.deepEqual(Object.keys(parsed), ['version', 'surfaces', 'system']);
  assert.equal(parsed.version, '0.2.0');
  assert.equal(parsed.surfaces[0].radius, '__INF__');
  assert.equal(parsed.system.objectDistance, '__INF__');
  assert.match(text, /^\{\n  "version": "0\.2\.0",\n  "surfaces": \[\n    \{/);
  assert.equal((await app.state()).title, 'Brindaso — a.bds');
  assert.equal(await page.evaluate(() => _isDirty), false);
  assert.equal(await statusText(), 'Saved: a.bds');
  // Save As does not add to the recent list.
  assert.deepEqual(await page.evaluate(() => getRecentFiles()), []);

  // A file written elsewhere with only some settings keeps the others.
  const other = { version: '0.2.0', surfaces: parsed.surfaces.slice(), system: { fields: [0, 3] } };
  other.surfaces[1] = Object.assign({}, other.surfaces[1], { radius: '__NEGINF__' });
  writeFileSync(app.path('b.bds'), JSON.stringify(other));
  await page.evaluate(() => { systemState.units = 'in'; });
  await app.queueDialogAnswers(['b.bds']);
  await page.evaluate(() => openProject());
  const got = await page.evaluate(() => ({
    r0: surfaceData[0].radius, r1: surfaceData[1].radius, g2: surfaceData[2].glass,
    fields: systemState.fields, units: systemState.units, dist: systemState.objectDistance,
    dirty: _isDirty, path: currentFilePath, sel: selectedRowIndex,
  }));
  assert.equal(got.r0, Infinity);
  assert.equal(got.r1, -Infinity);
  assert.equal(got.g2, Infinity, 'a text "__INF__" reads back as +∞');
  assert.deepEqual(got.fields, [0, 3]);
  assert.equal(got.units, 'in', 'settings missing from the file keep their values');
  assert.equal(got.dist, Infinity);
  assert.equal(got.dirty, false);
  assert.equal(got.path, app.path('b.bds'));
  assert.equal((await app.state()).title, 'Brindaso — b.bds');

  await app.queueDialogAnswers(['a.bds']);
  await page.evaluate(() => openProject());
  assert.deepEqual(await page.evaluate(() => getRecentFiles()), [app.path('a.bds'), app.path('b.bds')]);
  assert.equal(await page.evaluate(() => systemState.units), 'cm');
  // Undo right after opening returns to the design that was open before.
  await page.evaluate(() => undo());
  assert.equal(await page.evaluate(() => surfaceData[1].radius), -Infinity);
});

test('recent list: reopening moves to the front, an 11th file drops the oldest', async () => {
  const page = await freshPage();
  const paths = Array.from({ length: 11 }, (_, i) => `/r/f${i}.bds`);
  const list = await page.evaluate((ps) => { for (const p of ps) addRecentFile(p); addRecentFile(ps[3]); return getRecentFiles(); }, paths);
  assert.equal(list.length, 10);
  assert.equal(list[0], '/r/f3.bds');
  assert.ok(!list.includes('/r/f0.bds'));
  await page.evaluate(() => localStorage.setItem('recentFiles', '{broken'));
  assert.deepEqual(await page.evaluate(() => getRecentFiles()), []);
});

test('Save As and Open report done only once the window has the title; the later of two titles stays', async () => {
  const page = await freshPage();
  writeFileSync(app.path('slow-open.bds'), JSON.stringify({ version: '0.2.0', surfaces: [{ isObj: true }, { isImg: true }] }));
  // The host answers the next title change only when the test lets it.
  let holdNext = false;
  let held = 0;
  let release = () => {};
  await page.route('**/shell', async (route) => {
    if (holdNext && /"window\.setTitle"/.test(route.request().postData() || '')) {
      holdNext = false;
      held++;
      await new Promise((r) => { release = r; });
    }
    await route.continue().catch(() => {});
  });
  try {
    const cases = [
      ['saveProjectAs', 'slow-save', 'Brindaso — slow-save.bds'],
      ['openProject', 'slow-open.bds', 'Brindaso — slow-open.bds'],
    ];
    for (const [action, answer, title] of cases) {
      await app.queueDialogAnswers([answer]);
      holdNext = true;
      const heldBefore = held;
      await page.evaluate((a) => {
        window.__done = null;
        window[a]().then((v) => { window.__done = v; });
      }, action);
      await waitUntil(() => held > heldBefore, { what: `${action}'s title change` });
      // Everything else is done (the file, the path), but not the title: no answer yet.
      assert.equal(await page.evaluate(() => window.__done), null, action);
      release();
      await page.waitForFunction(() => window.__done !== null);
      assert.equal(await page.evaluate(() => window.__done), true, action);
      assert.equal((await app.state()).title, title, action);
    }
    // Two changes in a row: the first is held, so a second sent beside it
    // would land first; it goes after it instead and its title stays.
    holdNext = true;
    const heldBefore = held;
    const both = page.evaluate(() => Promise.all([_setCurrentPath('/p/one.bds'), _setCurrentPath('/p/two.bds')]));
    await waitUntil(() => held > heldBefore, { what: 'the first title change' });
    release();
    await both;
    assert.equal((await app.state()).title, 'Brindaso — two.bds');
  } finally {
    release();
    await page.unroute('**/shell');
  }
});

test('each status message stands for its own time: an earlier message\'s timer does not end a later one', async () => {
  const page = await freshPage();
  const got = await page.evaluate(() => {
    // Timers the test fires by hand (a cleared one never fires).
    const realSet = window.setTimeout;
    const realClear = window.clearTimeout;
    const pending = new Map();
    let next = 1;
    window.setTimeout = (fn, ms) => { const id = next++; pending.set(id, fn); return id; };
    window.clearTimeout = (id) => { pending.delete(id); };
    const text = () => document.getElementById('status-text').textContent;
    const fire = (id) => { const fn = pending.get(id); pending.delete(id); if (fn) fn(); };
    const out = [];
    try {
      flashStatus('Saved', 1200);
      const first = next - 1;
      flashStatus('Save error: disk full', 3000);
      const second = next - 1;
      fire(first);
      out.push(text());
      fire(second);
      out.push(text());
      // A lasting message is not ended by a transient one's timer either.
      flashStatus('Opened: a.bds', 2000);
      const third = next - 1;
      setStatus('Analysis failed: boom');
      fire(third);
      out.push(text());
    } finally {
      window.setTimeout = realSet;
      window.clearTimeout = realClear;
    }
    return out;
  });
  assert.deepEqual(got, ['Save error: disk full', 'Ready', 'Analysis failed: boom']);
});

test('a failed save keeps the old file and the unsaved mark; files that are not projects are refused', async () => {
  const page = await freshPage();
  await app.queueDialogAnswers(['keep.bds']);
  await page.evaluate(() => saveProjectAs());
  const before = readFileSync(app.path('keep.bds'), 'utf8');
  await editDesign(page);
  // The current path turns into a folder: the write fails.
  await page.evaluate(() => { currentFilePath = currentFilePath + '/missing/x.bds'; });
  assert.equal(await page.evaluate(() => saveProject()), false);
  assert.match(await statusText(), /^Save error: /);
  assert.equal(await page.evaluate(() => _isDirty), true);
  assert.equal(readFileSync(app.path('keep.bds'), 'utf8'), before);

  // Not JSON, and JSON without surface rows: refused, design and path untouched.
  await page.evaluate(() => { currentFilePath = null; _markSaved(); });
  writeFileSync(app.path('junk.bds'), 'not json at all');
  writeFileSync(app.path('rows.bds'), JSON.stringify({ version: '0.2.0', system: { units: 'm' } }));
  for (const name of ['junk.bds', 'rows.bds']) {
    await app.queueDialogAnswers([name]);
    const shown = (await app.statusShown()).length;
    assert.equal(await page.evaluate(() => openProject()), false);
    assert.match(await app.lastMessage({ since: shown }), /^Open error: /);
    assert.deepEqual(await page.evaluate(() => [surfaceData[1].thick, systemState.units, currentFilePath, _isDirty]),
      [7.25, 'mm', null, false]);
    assert.equal(await page.evaluate((p) => _openFilePath(p), app.path(name)), false);
  }
  assert.deepEqual(await page.evaluate(() => getRecentFiles()), []);
});

test('extensions: appended case-sensitively, and an existing appended name is asked about', async () => {
  const page = await freshPage();
  await app.queueDialogAnswers(['x.BDS']);
  await page.evaluate(() => saveProjectAs());
  assert.ok(existsSync(app.path('x.BDS.bds')));
  assert.equal((await app.state()).dialogs.at(-1).defaultPath, 'system.bds');

  writeFileSync(app.path('old.bds'), 'OLD');
  await app.queueDialogAnswers(['old']);
  const saving = page.evaluate(() => saveProjectAs());
  await modalOpen(page);
  assert.equal(await modalTitle(page), 'Replace File');
  await clickModal(page, 'Cancel');
  assert.equal(await saving, false);
  assert.equal(readFileSync(app.path('old.bds'), 'utf8'), 'OLD');
  await app.queueDialogAnswers(['old']);
  const again = page.evaluate(() => saveProjectAs());
  await modalOpen(page);
  await clickModal(page, 'Replace');
  assert.equal(await again, true);
  assert.equal(JSON.parse(readFileSync(app.path('old.bds'), 'utf8')).version, '0.2.0');
});

test('unsaved-changes question: Cancel keeps, a cancelled Save keeps, Discard replaces with New', async () => {
  const page = await freshPage();
  await editDesign(page);
  let news = page.evaluate(() => newSystem());
  await modalOpen(page);
  assert.equal(await modalTitle(page), 'Unsaved Changes');
  const buttons = await page.evaluate(() => [...document.querySelectorAll('#modal-footer button')]
    .filter(b => b.style.display !== 'none').map(b => b.textContent));
  assert.deepEqual([...buttons].sort(), ['Cancel', 'Discard', 'Save']);
  assert.ok(buttons.indexOf('Save') < buttons.indexOf('Discard'), 'Save stands before Discard');
  await page.keyboard.press('Escape');
  assert.equal(await news, false);
  assert.equal(await page.evaluate(() => surfaceData.length), 8);

  // Save whose dialog is cancelled: the design stays.
  await app.queueDialogAnswers([null]);
  news = page.evaluate(() => newSystem());
  await modalOpen(page);
  await clickModal(page, 'Save');
  assert.equal(await news, false);
  assert.equal(await page.evaluate(() => surfaceData[1].thick), 7.25);

  // Open asks too.
  const opening = page.evaluate(() => openProject());
  await modalOpen(page);
  await clickModal(page, 'Cancel');
  assert.equal(await opening, false);

  news = page.evaluate(() => newSystem());
  await modalOpen(page);
  await clickModal(page, 'Discard');
  assert.equal(await news, true);
  const got = await page.evaluate(() => ({
    rows: surfaceData.map(r => [r.radius, r.thick, r.sd, !!r.isObj, !!r.isSto, !!r.isImg]),
    fields: systemState.fields, dirty: _isDirty, path: currentFilePath,
  }));
  assert.deepEqual(got.rows, [[Infinity, Infinity, 0, true, false, false], [Infinity, 10, 5, false, true, false],
    [Infinity, 0, 10, false, false, true]]);
  assert.deepEqual(got.fields, [0]);
  assert.equal(got.dirty, false);
  assert.equal((await app.state()).title, 'Brindaso');
  await page.evaluate(() => undo());
  assert.equal(await page.evaluate(() => surfaceData.length), 8, 'undo returns to the design before New');

  // Save from the question writes the file and then goes on.
  await editDesign(page);
  await app.queueDialogAnswers(['q.bds']);
  news = page.evaluate(() => newSystem());
  await modalOpen(page);
  await clickModal(page, 'Save');
  assert.equal(await news, true);
  assert.equal(JSON.parse(readFileSync(app.path('q.bds'), 'utf8')).surfaces.length, 8);
});

test('closing the window: asks only with unsaved changes; Cancel keeps the window', async () => {
  const page = await freshPage();
  const destroys = async () => (await app.state()).destroyRequests;
  const d0 = await destroys();
  await editDesign(page);
  await app.requestClose();
  await modalOpen(page);
  assert.equal(await modalTitle(page), 'Unsaved Changes');
  assert.match(await page.evaluate(() => document.getElementById('modal-body').textContent), /Close without saving\?/);
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Cancel');
  await clickModal(page, 'Cancel');
  assert.equal(await modalClosed(page), true);
  const s = await app.state();
  assert.equal(s.destroyRequests, d0);

  await app.requestClose();
  await modalOpen(page);
  await clickModal(page, 'Close');
  await app.waitForState((st) => st.destroyRequests === d0 + 1);

  // Nothing unsaved: no question at all.
  await page.evaluate(() => _markSaved());
  await app.requestClose();
  await app.waitForState((st) => st.destroyRequests === d0 + 2);
  assert.equal(await modalClosed(page), true);
  assert.equal((await app.state()).destroyRequests, d0 + 2);
});

test('splash: examples, New, recent rows open their file and the splash goes at once', async () => {
  mkdirSync(app.path('proj'), { recursive: true });
  const page = await freshPage();
  await app.queueDialogAnswers(['proj/s.bds']);
  await page.evaluate(async () => { await loadPreset('tessar'); await saveProjectAs(); });
  await page.evaluate((p) => addRecentFile(p), app.path('proj/s.bds'));
  await app.reload();
  await page.waitForFunction(() => typeof _startupDone !== 'undefined' && _startupDone);
  await page.waitForFunction(() => !document.getElementById('start-cover'));
  const labels = await page.evaluate(() => [...document.querySelectorAll('#splash-overlay .splash-action')].map(r => r.textContent));
  assert.deepEqual(labels.slice(0, 8), ['○Cooke Triplet', '○Tessar', '○Double Gauss', '○Petzval', '○Triplet Telescope',
    '○Heliar', 'New Empty System', 'Open File…'], 'the New and Open marks are drawn, not font glyphs');
  assert.ok(labels[8].startsWith('s.bds'));
  await page.keyboard.press('Escape');
  await page.mouse.click(5, 5);
  assert.equal(await page.evaluate(() => !!document.getElementById('splash-overlay')), true);
  await page.locator('#splash-overlay .splash-action', { hasText: 's.bds' }).click();
  assert.equal(await page.evaluate(() => _splashEl), null);
  // The row's action runs on its own once the splash is gone: wait for what it shows.
  await page.waitForFunction(() => currentFilePath && currentFilePath.endsWith('s.bds'));
  assert.equal(await page.evaluate(() => surfaceData.length), 10);
  await app.waitForState((s) => s.title === 'Brindaso — s.bds');
  await page.waitForFunction(() => document.getElementById('status-text').textContent === 'Opened: s.bds');
  const shot = await page.screenshot({ path: '/tmp/p11-after-open.png' });
  assert.ok(shot.length > 0);
});

test('the 44-row UV projection design saves and opens intact (times reported)', async () => {
  const page = await freshPage();
  await page.evaluate(() => loadPreset('uv-projection'));
  const rows = await page.evaluate(() => JSON.stringify(surfaceData));
  await app.queueDialogAnswers(['uv.bds']);
  await page.evaluate(() => saveProjectAs());
  const t = await page.evaluate(async () => {
    const t0 = performance.now();
    await saveProject();
    const t1 = performance.now();
    await _openFilePath(currentFilePath);
    const t2 = performance.now();
    const text = await shell.invoke('read_file', { path: currentFilePath });
    deserializeProject(text);
    const t3 = performance.now();
    refreshAll();
    return [t1 - t0, t2 - t1, t3 - t2, performance.now() - t3];
  });
  console.log(`44-row design: Save ${t[0].toFixed(1)} ms, Open ${t[1].toFixed(1)} ms ` +
    `(read and apply ${t[2].toFixed(1)} ms, redraw ${t[3].toFixed(1)} ms)`);
  assert.equal(await page.evaluate(() => JSON.stringify(surfaceData)), rows);
  assert.equal(await page.evaluate(() => surfaceData.length), 44);
});
