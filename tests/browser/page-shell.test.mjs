// The page's frame as a user meets it: start-up, ribbon, placing and removing panels,
// shortcuts, the modal dialog and the themed dropdown.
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

// A freshly loaded page, splash dismissed, start-up finished; no uncaught error on the way.
async function withPage(fn) {
  pageErrors.length = 0;
  await app.reload();
  const { page } = app;
  await page.waitForFunction(() => typeof _startupDone !== 'undefined' && _startupDone &&
    !document.getElementById('start-cover'));
  await page.evaluate(() => { if (typeof dismissSplash === 'function') dismissSplash(); });
  await fn(page);
  assert.deepEqual(pageErrors, [], 'no uncaught page errors');
}

// Replaces page functions by recorders; calls land in window.__calls.
async function record(page, names) {
  await page.evaluate((list) => {
    window.__calls = [];
    for (const n of list) window[n] = (...args) => { window.__calls.push([n, ...args]); };
  }, names);
}

const calls = (page) => page.evaluate(() => window.__calls.map(c =>
  c.map(a => (a && typeof a === 'object') ? JSON.stringify(a) : String(a)).join(':')));

test('start page: title, status, status-bar figures, six tabs', () => withPage(async (page) => {
  assert.equal(await page.title(), 'Brindaso — Optical Design');
  const status = page.locator('#status-text');
  await page.evaluate(() => setStatus('Ready'));
  assert.equal(await status.evaluate(e => getComputedStyle(e).color), 'rgb(102, 187, 106)');
  assert.equal(await page.locator('#start-cover').count(), 0, 'start cover gone');
  assert.match(await page.locator('#stat-efl').textContent(), /^EFL: (\d+\.\d\d|∞) mm$/);
  assert.match(await page.locator('#stat-fno').textContent(), /^f\/(\d+\.\d|∞)$/);
  assert.match(await page.locator('#stat-wl').textContent(), /^\d+ wavelengths$/);
  assert.equal(await page.evaluate(() => Object.keys(ANALYSIS_LABELS).length), 47);

  const tabs = ['setup', 'construction', 'analysis', 'optimization', 'tolerancing', 'view'];
  assert.deepEqual(await page.locator('.ribbon-tab').evaluateAll(ts => ts.map(t => t.dataset.tab)), tabs);
  assert.equal(await page.locator('.ribbon-tab.active').getAttribute('data-tab'), 'setup');
  for (const tab of tabs) {
    await page.click(`.ribbon-tab[data-tab="${tab}"]`);
    const shown = await page.locator('.ribbon-groups').evaluateAll(gs => gs.filter(g => g.style.display !== 'none').map(g => g.id));
    assert.deepEqual(shown, ['tab-' + tab]);
    assert.equal(await page.locator('.ribbon-tab.active').getAttribute('data-tab'), tab);
  }
  // Every ribbon and title-bar button carries its glyph.
  const bare = await page.locator('.ribbon-btn, .qa-btn, .panel-btn').evaluateAll(bs => bs.filter(b => !b.querySelector('svg')).length);
  assert.equal(bare, 0);
  assert.equal(await page.locator('.qa-btn').evaluateAll(bs => bs.map(b => b.title).join(',')), 'New,Open,Save,Undo,Redo');
}));

test('every ribbon entry opens something or says what is missing, and never throws', () => withPage(async (page) => {
  // Keep the design and the file system out of it.
  await page.evaluate(() => {
    for (const n of ['openProject', 'saveProject', 'saveProjectAs', 'newSystem', 'loadPreset']) window[n] = () => {};
  });
  const clicked = await page.evaluate(async () => {
    const cleanup = () => {
      cancelOverlay(); closeDropdown();
      if (_modalIsOpen()) document.getElementById('modal-cancel').click();
      while (_popupPanels.length) closePopupPanel(_popupPanels[0]);
    };
    let n = 0;
    for (const tab of document.querySelectorAll('.ribbon-tab')) {
      tab.click();
      for (const btn of document.querySelectorAll(`#tab-${tab.dataset.tab} .ribbon-btn`)) {
        btn.click();
        await new Promise(r => requestAnimationFrame(r));
        cleanup();
        n++;
      }
    }
    document.querySelector('.ribbon-report-bug').click();
    // Its dialog opens; cancelling it sends nothing.
    for (const t0 = performance.now(); !_modalIsOpen() && performance.now() - t0 < 10000;) {
      await new Promise(r => requestAnimationFrame(r));
    }
    const reportAsked = _modalIsOpen();
    cleanup();
    return { n, reportAsked };
  });
  assert.equal(clicked.reportAsked, true, 'Report Bug asks for a description');
  assert.ok(clicked.n > 80, `${clicked.n} ribbon buttons`);
  assert.deepEqual(pageErrors, []);
}));

test('ribbon buttons run their own action once, by value or by label', () => withPage(async (page) => {
  const cases = [
    ['setup', 'Wavelengths', 'showPlacementOverlay:wavelengths'],
    ['setup', 'Aperture', 'showPlacementOverlay:aperture'],
    ['setup', 'Object Distance', 'showObjectDistanceDialog'],
    ['setup', 'Tessar', 'loadPreset:tessar'],
    ['setup', 'Objective 60×', 'loadPreset:objective-60x'],
    ['setup', 'Save .bds As…', 'saveProjectAs'],
    ['setup', 'Export CSV', 'exportCsv'],
    ['construction', 'Add Surface ▾', 'addSurface'],
    ['construction', 'Set Stop', 'setStop'],
    ['construction', 'Custom Coating', 'showPlacementOverlay:custom-coating'],
    ['construction', 'Quick Focus', 'applyQuickFocus'],
    ['analysis', 'Spot Diagram', 'showPlacementOverlay:spot-diagram'],
    ['analysis', 'Strehl Ratio', 'showStrehlModal'],
    ['analysis', 'Rel. Illumination', 'showPlacementOverlay:rel-illumination'],
    ['analysis', 'Sampling', 'showSamplingWindow'],
    ['optimization', 'Merit Function ▾', 'showPlacementOverlay:merit-function'],
    ['optimization', 'Hybrid', 'showPlacementOverlay:opt-hybrid'],
    ['tolerancing', 'Refractive Index', 'showPlacementOverlay:tol-studio:{"typeFilter":"index_n"}'],
    ['tolerancing', 'Decenter', 'showPlacementOverlay:tol-table:{"typeFilter":"decenter"}'],
    ['tolerancing', 'Table', 'showPlacementOverlay:tol-table'],
    ['view', 'Surface Table', 'showPlacementOverlay:surface-table'],
    ['view', 'Properties', 'showPropertiesDialog'],
    ['view', 'Updates', 'showUpdatesDialog'],
    ['view', 'Shortcuts', 'showShortcutsDialog'],
  ];
  await record(page, ['showPlacementOverlay', 'showObjectDistanceDialog', 'loadPreset', 'saveProjectAs', 'exportCsv',
    'addSurface', 'setStop', 'applyQuickFocus', 'showStrehlModal', 'showSamplingWindow', 'showPropertiesDialog',
    'showUpdatesDialog', 'showShortcutsDialog', 'openProject', 'showBugReportDialog', 'newSystem', 'saveProject']);
  for (const [tab, label, expected] of cases) {
    await page.click(`.ribbon-tab[data-tab="${tab}"]`);
    await page.evaluate(() => { window.__calls = []; });
    const i = await page.locator(`#tab-${tab} .ribbon-btn`).evaluateAll((bs, l) => bs.findIndex(b => b.textContent.trim() === l), label);
    await page.locator(`#tab-${tab} .ribbon-btn`).nth(i).click();
    assert.deepEqual(await calls(page), [expected], label);
  }
  // Both Open buttons of the Setup tab, the quick-access row and Report Bug: one call each.
  await page.click('.ribbon-tab[data-tab="setup"]');
  await page.evaluate(() => { window.__calls = []; });
  for (const b of await page.locator('#tab-setup .ribbon-btn', { hasText: 'Open .bds' }).all()) await b.click();
  for (const t of ['New', 'Open', 'Save']) await page.click(`.qa-btn[title="${t}"]`);
  await page.click('.ribbon-report-bug');
  assert.deepEqual(await calls(page), ['openProject', 'openProject', 'newSystem', 'openProject', 'saveProject', 'showBugReportDialog']);
  // The MTF menu selects the method, then places the view.
  await record(page, ['setMtfMethod']);
  await page.click('.ribbon-tab[data-tab="analysis"]');
  await page.click('button[data-analysis="mtf"]');
  await page.click('.ribbon-dropdown-item:text-is("MTF (Huygens)")');
  assert.deepEqual(await calls(page), ['setMtfMethod:huygens', 'showPlacementOverlay:mtf']);
  // A missing part of the page is named in the status line instead of failing.
  await page.evaluate(() => { cancelOverlay(); window.showStrehlModal = undefined; });
  await page.click('button[data-analysis="strehl"]');
  assert.equal(await app.lastMessage(), 'Strehl Ratio is not available');
}));

test('placement overlay: one at a time, Escape places nothing, an edge splits, the centre pops up', () => withPage(async (page) => {
  await page.keyboard.press('F5');
  assert.equal(await page.locator('.overlay-caption').textContent(), 'Place: Spot Diagram');
  await page.evaluate(() => showPlacementOverlay('psf'));
  assert.equal(await page.locator('.overlay-caption').count(), 1, 'a second overlay is refused');
  assert.equal(await page.locator('.overlay-caption').textContent(), 'Place: Spot Diagram');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.overlay-zone').count(), 0);
  assert.equal(await page.locator('.dynamic-panel, .popup-panel').count(), 0);

  // Bottom edge of the layout panel: a Spot Diagram panel below it, in a column split.
  await page.keyboard.press('F5');
  const lp = await page.locator('#layout-panel').boundingBox();
  await page.mouse.click(lp.x + lp.width / 2, lp.y + lp.height - 10);
  const dyn = page.locator('.dynamic-panel[data-analysis-mode="spot-diagram"]');
  assert.equal(await dyn.count(), 1);
  assert.equal(await page.locator('.dynamic-panel .panel-title').textContent(), 'Spot Diagram');
  assert.equal(await app.lastMessage(), 'Placed Spot Diagram');
  const order = await page.evaluate(() => {
    const c = document.getElementById('layout-panel').parentElement;
    return [c.className, [...c.children].map(e => e.id || e.className)];
  });
  assert.match(order[0], /split-col/);
  assert.equal(order[1][0], 'layout-panel');
  assert.match(order[1][2], /^dynamic-/);
  assert.equal(await page.evaluate(() => Object.values(_panelRegistry).filter(i => !i.isOriginal).map(i => i.analysisMode).join()), 'spot-diagram');

  // Centre of the right panel: a pop-up of the mode centred on the click.
  await page.evaluate(() => showPlacementOverlay('ghost'));
  const rp = await page.locator('#right-panel').boundingBox();
  await page.mouse.click(rp.x + rp.width / 2, rp.y + rp.height / 2);
  const pop = page.locator('.popup-panel[data-analysis-mode="ghost"]');
  assert.equal(await pop.count(), 1);
  assert.equal(await pop.locator('.popup-title').textContent(), 'Ghost Analysis');
  assert.equal(await app.lastMessage(), 'Opened Ghost Analysis as popup');
  const box = await pop.boundingBox();
  assert.ok(box.width >= 360 && box.height >= 280, 'an unlisted mode takes at least 360 x 280');
  // Right-click cancels an overlay too, without the platform menu.
  await page.keyboard.press('F5');
  await page.mouse.click(300, 500, { button: 'right' });
  assert.equal(await page.evaluate(() => _overlayActive), false);
}));

test('destroying and resetting panels keeps the fixed panels in the page', () => withPage(async (page) => {
  // A dragged right panel keeps its width through a split and the new panel's removal.
  const sp = await page.locator('#splitter-right').boundingBox();
  await page.mouse.move(sp.x + 2, sp.y + 100);
  await page.mouse.down();
  await page.mouse.move(sp.x + 82, sp.y + 100, { steps: 4 });
  await page.mouse.up();
  const before = await page.evaluate(() => document.getElementById('right-panel').style.cssText);
  assert.match(before, /width: 44\dpx/);
  await page.evaluate(() => splitPanel('right-panel', 'left', 'seidel'));
  await page.locator('.dynamic-panel[data-analysis-mode="seidel"] .panel-close-btn').click();
  assert.equal(await page.evaluate(() => document.getElementById('right-panel').style.cssText), before);
  assert.equal(await page.locator('.split-container').count(), 0);
  assert.equal(await app.lastMessage(), 'Panel destroyed');

  // Destroying the fixed panel of a split hides it; its elements stay for the views.
  await page.evaluate(() => splitPanel('right-panel', 'top', 'distortion'));
  await page.click('.ribbon-tab[data-tab="view"]');
  await page.click('button[data-action="destroy-window"]');
  assert.equal(await page.locator('.overlay-caption').textContent(), 'Destroy Window — Click a panel to remove it');
  const rp = await page.locator('#right-panel').boundingBox();
  await page.mouse.click(rp.x + rp.width / 2, rp.y + rp.height / 2);
  const state = await page.evaluate(() => ({
    inPage: !!document.getElementById('analysis-placeholder') && !!document.getElementById('mtf-chart'),
    hidden: document.getElementById('right-panel').style.display,
    registered: !!_panelRegistry['right-panel'],
    dynVisible: getComputedStyle(document.querySelector('.dynamic-panel')).display,
  }));
  assert.deepEqual(state, { inPage: true, hidden: 'none', registered: true, dynVisible: 'flex' });

  // Hiding the table lets the remaining bottom panel fill the row; hiding the layout too.
  await page.click('#table-panel [data-action="panel-close"]');
  assert.equal(await page.evaluate(() => document.getElementById('splitter-right').style.display), 'none');
  await page.evaluate(() => destroyPanel('layout-panel'));
  assert.equal(await page.evaluate(() => document.getElementById('splitter-center').style.display), 'none');

  // Reset brings back the fixed arrangement, with no dynamic panel left.
  await page.click('button[data-action="reset-layout"]');
  const after = await page.evaluate(() => ({
    ids: Object.keys(_panelRegistry).sort().join(),
    hidden: ['sidebar', 'layout-panel', 'table-panel', 'right-panel', 'splitter-left', 'splitter-center', 'splitter-right', 'bottom-row']
      .filter(id => document.getElementById(id).style.display === 'none'),
    dynamic: document.querySelectorAll('.dynamic-panel, .split-container, .popup-panel').length,
    rightW: Math.round(document.getElementById('right-panel').getBoundingClientRect().width),
    sideW: Math.round(document.getElementById('sidebar').getBoundingClientRect().width),
    splits: _splitHistory.length,
  }));
  assert.deepEqual(after, {
    ids: 'layout-panel,right-panel,sidebar,table-panel', hidden: [], dynamic: 0, rightW: 520, sideW: 210, splits: 0,
  });

  // Table hidden and shown again: the right panel fills the row, then gets its 520 px back.
  await page.click('#table-panel [data-action="panel-close"]');
  assert.equal(await page.evaluate(() => document.getElementById('right-panel').classList.contains('panel-fill-h')), true);
  await page.evaluate(() => togglePanelVisibility('table-panel', 'splitter-right'));
  assert.equal(Math.round((await page.locator('#right-panel').boundingBox()).width), 520);
  // Both bottom panels hidden: the layout fills the column.
  await page.evaluate(() => { togglePanelVisibility('table-panel'); togglePanelVisibility('right-panel'); });
  assert.deepEqual(await page.evaluate(() => [
    document.getElementById('bottom-row').style.display,
    document.getElementById('splitter-center').style.display,
    document.getElementById('layout-panel').classList.contains('panel-fill-v'),
  ]), ['none', 'none', true]);
}));

test('keyboard shortcuts reach their actions', () => withPage(async (page) => {
  const mod = 'Control';
  const cases = [
    [`${mod}+z`, 'undo'],
    [`${mod}+Shift+Z`, 'redo'],
    [`${mod}+y`, 'redo'],
    [`${mod}+Shift+S`, 'saveProjectAs'],
    [`${mod}+s`, 'saveProject'],
    [`${mod}+n`, 'newSystem'],
    [`${mod}+o`, 'openProject'],
    [`${mod}+d`, 'duplicateSurface'],
    [`${mod}+i`, 'addSurface'],
    ['Insert', 'addSurface'],
    ['F6', 'setAnalysisMode:mtf'],
    ['F9', 'refreshAll'],
  ];
  await record(page, ['undo', 'redo', 'saveProjectAs', 'saveProject', 'newSystem', 'openProject',
    'duplicateSurface', 'addSurface', 'setAnalysisMode', 'refreshAll', 'deleteSurface']);
  for (const [keys, expected] of cases) {
    await page.evaluate(() => { window.__calls = []; });
    await page.keyboard.press(keys);
    assert.deepEqual(await calls(page), [expected], keys);
  }
  assert.equal(await app.lastMessage(), 'Refreshed');

  // Delete: nothing while typing in a field; the selected row with the focus elsewhere.
  await page.evaluate(() => {
    window.__calls = [];
    selectedRowIndex = 1;
    const inp = document.createElement('input');
    inp.id = 'probe-input';
    document.body.appendChild(inp);
  });
  await page.focus('#probe-input');
  await page.keyboard.press('Delete');
  await page.keyboard.press(`${mod}+z`);
  assert.deepEqual(await calls(page), []);
  await page.evaluate(() => document.getElementById('probe-input').blur());
  await page.keyboard.press('Delete');
  assert.deepEqual(await calls(page), ['deleteSurface']);
  // Arrows move the selection without redrawing anything.
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.evaluate(() => selectedRowIndex), 2);
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowUp');
  assert.equal(await page.evaluate(() => selectedRowIndex), 0);
  // F5 starts placing a spot diagram; F11 asks the window for full screen.
  await page.keyboard.press('F5');
  assert.equal(await page.locator('.overlay-caption').textContent(), 'Place: Spot Diagram');
  await page.keyboard.press('Escape');
  const fs0 = (await app.state()).fullscreen;
  await page.keyboard.press('F11');
  await page.waitForFunction(() => shell.window.isFullscreen());
  assert.equal((await app.state()).fullscreen, !fs0);
  await page.keyboard.press('F11');
  await page.waitForFunction(() => shell.window.isFullscreen().then(f => !f));
}));

test('modal dialog: replacement answers cancel, Enter presses the focused button, texts stay text', () => withPage(async (page) => {
  await page.evaluate(() => {
    window.__answers = [];
    showModal('First', '<p>one</p>', { extraButtons: [{ label: 'Extra', result: 'x' }] }).then(a => window.__answers.push('first:' + a));
    showModal('Second <b>bold</b>', '<p id="second-body">two</p>', { okLabel: 'Go' }).then(a => window.__answers.push('second:' + a));
  });
  assert.equal(await page.locator('#modal-title').textContent(), 'Second <b>bold</b>');
  assert.equal(await page.locator('#modal-title b').count(), 0);
  assert.equal(await page.locator('#second-body').count(), 1);
  assert.equal(await page.locator('.modal-extra-btn').count(), 0, 'the first call\'s extra buttons are gone');
  assert.equal(await page.locator('#modal-ok').textContent(), 'Go');
  await page.locator('#modal-backdrop').click({ position: { x: 5, y: 5 } });
  assert.equal(await page.locator('#modal-backdrop').isVisible(), true, 'the backdrop does not answer');
  await page.keyboard.press('Enter');
  assert.deepEqual(await page.evaluate(() => window.__answers), ['first:cancel', 'second:ok']);
  assert.equal(await page.locator('#modal-backdrop').isVisible(), false);

  // A question whose focus starts on the safe choice: Enter cancels.
  const ask = (opts) => page.evaluate((o) => {
    window.__answer = null;
    showModal('Unsaved Changes', 'You have unsaved changes.<textarea id="t"></textarea><input id="i">', o)
      .then(a => { window.__answer = a; });
  }, opts);
  await ask({ okLabel: 'Discard', defaultFocus: 'cancel', extraButtons: [{ label: 'Save', result: 'save' }] });
  assert.equal(await page.evaluate(() => document.activeElement.id), 'modal-cancel');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => window.__answer), 'cancel');
  // The unsaved-changes question itself starts on Cancel: Enter keeps the design.
  await page.evaluate(() => {
    window.__answer = null;
    _isDirty = true;
    _confirmProceed().then(a => { window.__answer = a; });
  });
  assert.equal(await page.locator('#modal-title').textContent(), 'Unsaved Changes');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.__answer !== null);
  assert.equal(await page.evaluate(() => window.__answer), false);
  // Tab to another button and Enter presses that one.
  await ask({ okLabel: 'Discard', defaultFocus: 'cancel', extraButtons: [{ label: 'Save', result: 'save' }] });
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => window.__answer), 'save');
  // Enter in a text area does not answer; in a text field it confirms; Escape cancels.
  await ask({});
  await page.focus('#t');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => window.__answer), null);
  await page.focus('#i');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => window.__answer), 'ok');
  await ask({ okOnly: true, width: 420 });
  assert.equal(await page.locator('#modal-ok').textContent(), 'Close');
  assert.equal(await page.locator('#modal-cancel').isVisible(), false);
  assert.equal(Math.round((await page.locator('#modal-box').boundingBox()).width), 420);
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => window.__answer), 'cancel');
  assert.equal(await page.locator('#modal-box').evaluate(e => e.style.width), '');
}));

test('themed dropdown: marks values compared as text, escapes labels, onChange only on choice', () => withPage(async (page) => {
  await page.evaluate(() => {
    window.__changes = [];
    const host = document.createElement('div');
    host.id = 'cdrop-host';
    host.style.cssText = 'position:fixed;left:300px;top:300px;width:200px;z-index:800';
    host.innerHTML = _cdropHtml('probe', [{ value: 1, label: 'One' }, { value: 3, label: 'Three' }, { value: 7, label: '<img src=x onerror="window.__xss=1">' }], '3');
    document.body.appendChild(host);
    _wireCdrop(document.getElementById('probe'), v => window.__changes.push(v));
  });
  assert.equal(await page.locator('#probe .cdrop-active').getAttribute('data-v'), '3');
  assert.equal(await page.locator('#probe .cdrop-label').textContent(), 'Three');
  assert.equal(await page.locator('#probe img').count(), 0);
  await page.click('#probe .cdrop-btn');
  const menu = await page.locator('#probe .cdrop-menu').boundingBox();
  const btn = await page.locator('#probe .cdrop-btn').boundingBox();
  assert.ok(Math.abs(menu.y - (btn.y + btn.height + 2)) <= 1 && Math.abs(menu.width - btn.width) <= 1);
  await page.click('#probe .cdrop-item[data-v="1"]');
  assert.deepEqual(await page.evaluate(() => [window.__changes, document.getElementById('probe').dataset.value]), [['1'], '1']);
  assert.equal(await page.locator('#probe .cdrop-menu').isVisible(), false);
  await page.evaluate(() => _setCdropValue(document.getElementById('probe'), 7));
  assert.equal(await page.locator('#probe .cdrop-label').textContent(), '<img src=x onerror="window.__xss=1">');
  assert.deepEqual(await page.evaluate(() => [window.__changes.length, window.__xss]), [1, undefined]);
  // An outside click or Escape closes an open menu; so does a second click on a ribbon menu's button.
  await page.click('#probe .cdrop-btn');
  await page.mouse.click(900, 600);
  assert.equal(await page.locator('#probe .cdrop-menu').isVisible(), false);
  await page.click('#probe .cdrop-btn');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#probe .cdrop-menu').isVisible(), false);
  await page.click('.ribbon-tab[data-tab="construction"]');
  await page.click('button[data-action="surface-type-dropdown"]');
  assert.deepEqual(await page.locator('.ribbon-dropdown-item').allTextContents(),
    ['Standard', 'Conic', 'Mirror', 'Axicon', 'Cylindrical', 'Odd Asphere', 'Zernike']);
  assert.equal(await page.locator('.ribbon-dropdown-sep').count(), 1);
  await page.click('button[data-action="surface-type-dropdown"]');
  assert.equal(await page.locator('.ribbon-dropdown').count(), 0);
}));

test('status bar figures and the thin-lens estimate', () => withPage(async (page) => {
  const r = await page.evaluate(() => {
    const out = {};
    _cachedParaxial = null;
    systemState.units = 'mm';
    surfaceData = [
      { isObj: true, radius: Infinity, thick: Infinity, glass: '', sd: 0 },
      { radius: Infinity, thick: 5, glass: 'N-BK7', sd: 10 },
      { radius: Infinity, thick: 10, glass: '', sd: 10 },
      { isImg: true, radius: Infinity, thick: 0, glass: '', sd: 10 },
    ];
    out.flat = computeEFL();
    updateStatusBar();
    out.fno = document.getElementById('stat-fno').textContent;       // no stop: sd 5
    surfaceData[1].radius = 50;                                        // plano-convex, n = 1.52
    out.efl = computeEFL();
    _cachedParaxial = { efl: null, fno: Infinity };
    systemState.units = 'in';
    systemState.telecentric = true;
    updateStatusBar();
    out.eflText = document.getElementById('stat-efl').textContent;
    out.fnoText = document.getElementById('stat-fno').textContent;
    out.tele = document.getElementById('stat-telecentric').style.display;
    out.head = document.getElementById('th-radius').textContent;
    setStatus('Saved');
    out.warn = getComputedStyle(document.getElementById('status-text')).color;
    return out;
  });
  assert.equal(r.flat, 100);
  assert.equal(r.fno, 'f/10.0');
  assert.ok(Math.abs(r.efl - 50 / 0.52) < 1e-9);
  assert.equal(r.eflText, 'EFL: ∞ in');
  assert.equal(r.fnoText, 'f/∞');
  assert.equal(r.tele, '');
  assert.equal(r.head, 'Radius (in)');
  assert.equal(r.warn, 'rgb(255, 167, 38)');
}));

test('tool windows: a second opening rebuilds the open one and brings it forward', () => withPage(async (page) => {
  const r = await page.evaluate(() => {
    let builds = 0;
    const build = (el) => { builds++; el.innerHTML = '<div style="width:300px;height:120px">build ' + builds + '</div>'; };
    const a = _openToolWindow('probe-tool', 'Probe', 260, build);
    createPopupPanel('psf', 400, 400);
    const b = _openToolWindow('probe-tool', 'Probe', 260, build);
    return {
      same: a === b, count: document.querySelectorAll('.popup-panel').length, builds,
      text: b.querySelector('.popup-content').textContent,
      front: Number(b.style.zIndex) > Math.max(...[...document.querySelectorAll('.popup-panel')].filter(p => p !== b).map(p => Number(p.style.zIndex))),
    };
  });
  assert.deepEqual(r, { same: true, count: 2, builds: 2, text: 'build 2', front: true });
}));
