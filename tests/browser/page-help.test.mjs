// Help dialogs as a user meets them: the Updates dialog and the splash's
// update notice against a local update server (the real update commands,
// reached through BRINDASO_UPDATE_ORIGIN), the shortcuts list, the about box
// and the problem report posted to a local report server.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startApp } from './harness.mjs';

const shots = process.env.BRINDASO_SCREENSHOT_DIR || '';
const shot = async (page, name, locator) => {
  if (!shots) return;
  mkdirSync(shots, { recursive: true });
  await (locator || page).screenshot({ path: path.join(shots, name + '.png') });
};

// The fake maker's site: the update manifest, installers (without
// signatures) and the report endpoint with CORS for the page's origin.
const site = { manifest: null, reports: [], reply: '{"ok":true}' };
const server = createServer((req, res) => {
  const cors = {
    'Access-Control-Allow-Origin': '*',
    'Access-Control-Allow-Methods': 'POST, OPTIONS',
    'Access-Control-Allow-Headers': 'Content-Type',
  };
  if (req.url === '/updates/latest.json') {
    if (!site.manifest) { res.writeHead(500); res.end('down'); return; }
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(site.manifest));
  } else if (req.url.startsWith('/dl/') && !req.url.endsWith('.sig')) {
    res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
    res.end('not really an installer');
  } else if (req.url === '/report.php' && req.method === 'OPTIONS') {
    res.writeHead(204, cors);
    res.end();
  } else if (req.url === '/report.php' && req.method === 'POST') {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      site.reports.push({ contentType: req.headers['content-type'], body });
      res.writeHead(200, { ...cors, 'Content-Type': 'application/json' });
      res.end(site.reply);
    });
  } else {
    res.writeHead(404);
    res.end();
  }
});

let app;
let home;
let origin;
let deadOrigin; // a port nothing listens on
before(async () => {
  const probe = createServer();
  await new Promise((r) => probe.listen(0, '127.0.0.1', r));
  deadOrigin = `http://127.0.0.1:${probe.address().port}`;
  await new Promise((r) => probe.close(r));
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  origin = `http://127.0.0.1:${server.address().port}`;
  // The host's update cache and downloads live in a home of their own.
  home = mkdtempSync(path.join(tmpdir(), 'brindaso-help-home-'));
  process.env.HOME = home;
  process.env.BRINDASO_UPDATE_ORIGIN = origin;
  app = await startApp();
});
after(async () => {
  await app?.close();
  server.close();
  if (home) rmSync(home, { recursive: true, force: true });
});

const now = () => Date.now() / 1000;
// A new manifest, and the hour-long cache forgotten so the next check reads it.
function publish(manifest) {
  site.manifest = manifest;
  rmSync(path.join(home, '.config', 'velmora_lab', 'update_cache.json'), { force: true });
}
const release = (daysAgo, notes = '') =>
  ({ version: '9.9.9', release_date: now() - daysAgo * 86400, download_url: '/dl/Brindaso-9.9.9.dmg', notes });

// A freshly loaded page after its background update check has answered.
async function freshPage({ keepSplash = false } = {}) {
  const { page } = app;
  await page.evaluate(() => localStorage.clear()).catch(() => {});
  await app.reload();
  await page.waitForFunction(() => typeof _startupDone !== 'undefined' && _startupDone && _updateInfo);
  if (!keepSplash) await page.evaluate(() => dismissSplash());
  return page;
}

const modalOpen = (page) => page.waitForFunction(() => document.getElementById('modal-backdrop').style.display === 'flex');
const modal = (page) => page.evaluate(() => ({
  open: document.getElementById('modal-backdrop').style.display === 'flex',
  title: document.getElementById('modal-title').textContent,
  body: document.getElementById('modal-body').textContent,
}));
const waitTitle = (page, title) => page.waitForFunction((t) =>
  document.getElementById('modal-backdrop').style.display === 'flex' &&
  document.getElementById('modal-title').textContent === t, title);
const versionRows = (page) => page.evaluate(() =>
  [...document.querySelectorAll('#modal-body > div')].filter((d) => d.children.length === 2)
    .map((d) => [d.children[0].textContent, d.children[1].textContent]));
const closeModal = (page) => page.locator('#modal-ok').click();

async function openUpdatesFromRibbon(page) {
  await page.click('.ribbon-tab[data-tab="view"]');
  await page.click('[data-action="show-updates"]');
  await modalOpen(page);
}

const splash = (page) => page.evaluate(() => {
  const sec = document.getElementById('splash-update-section');
  const pill = document.getElementById('splash-update-pill');
  const btn = document.getElementById('splash-install-btn');
  return {
    section: sec.style.display !== 'none' ? sec.textContent : null,
    pill: pill.style.display !== 'none' ? pill.textContent : null,
    pillColor: getComputedStyle(pill.querySelector('.splash-pill-text')).color,
    button: btn && btn.textContent, buttonEnabled: !!btn && !btn.disabled,
    rows: [...document.querySelectorAll('.splash-action')].map((r) => [r.dataset.disabled, r.style.opacity]),
  };
});

test('no update: both rows read 0.2.0, the dimmed Update button does nothing, the splash says up to date', async () => {
  publish({ version: '0.2.0', release_date: now() - 86400 });
  const page = await freshPage({ keepSplash: true });
  const s = await splash(page);
  assert.equal(s.pill, null, 'no notice pill without an update');
  assert.match(s.section, /Up to date {2}· {2}v0\.2\.0/);
  assert.equal(s.button, 'Install Update');
  assert.equal(s.buttonEnabled, false);
  assert.ok(s.rows.length > 0 && s.rows.every(([d]) => d === ''), 'splash rows stay usable');
  await shot(page, 'splash-up-to-date', page.locator('.splash-card'));
  await page.evaluate(() => dismissSplash());

  await openUpdatesFromRibbon(page);
  assert.equal((await modal(page)).title, 'Updates');
  assert.deepEqual(await versionRows(page), [
    ['Current version', '0.2.0'], ['Available version', '0.2.0 (up to date)']]);
  const update = page.locator('#modal-footer button', { hasText: 'Update' });
  assert.equal(await update.evaluate((b) => getComputedStyle(b).opacity), '0.35');
  await shot(page, 'updates-no-update', page.locator('#modal-box'));
  await update.click({ force: true });
  await update.evaluate((b) => b.click());
  await page.keyboard.press('Tab');
  const m = await modal(page);
  assert.equal(m.open && m.title, 'Updates', 'the dialog stays open');
  assert.equal(await page.locator('#status-text').textContent(), 'Ready');
  await closeModal(page);
  assert.equal((await modal(page)).open, false);
});

test('an update: days remaining rounded up, notes shown literally, the Updates flow reports the installer failure', async () => {
  const notes = '<b>Faster</b> traces & <img src=x onerror="window.__pwned=1">';
  for (const [days, text] of [[0.2, 'v9.9.9 available, 1 day remaining'], [2.5, 'v9.9.9 available, 3 days remaining']]) {
    publish(release(7 - days, notes));
    const page = await freshPage({ keepSplash: true });
    const s = await splash(page);
    assert.equal(s.pill, '●Update Available');
    assert.equal(s.pillColor, 'rgb(255, 167, 38)');
    assert.ok(s.section.includes(text), `${days} days: ${s.section}`);
    assert.ok(s.section.includes(notes), 'notes as the literal characters');
    assert.equal(s.button, 'Download & Install');
    assert.ok(s.rows.every(([d]) => d === ''), 'an optional update leaves the rows usable');
    if (days === 2.5) await shot(page, 'splash-update-available', page.locator('.splash-card'));
  }
  const page = app.page;
  await page.evaluate(() => dismissSplash());
  await openUpdatesFromRibbon(page);
  assert.deepEqual(await versionRows(page), [
    ['Current version', '0.2.0 (installed)'], ['Available version', '9.9.9 ✓']]);
  assert.equal(await page.locator('#modal-body .update-notes').textContent(), notes);
  assert.equal(await page.locator('#modal-body b, #modal-body img, #splash-update-section img').count(), 0);
  await shot(page, 'updates-available', page.locator('#modal-box'));

  // The real download from the local server succeeds; the unsigned file is refused.
  await page.locator('#modal-footer button', { hasText: 'Update' }).click();
  await waitTitle(page, 'Update Error');
  assert.match((await modal(page)).body, /^Installer could not be verified/);
  assert.equal(await page.locator('#modal-body div').evaluate((d) => getComputedStyle(d).color), 'rgb(239, 83, 80)');
  await shot(page, 'update-error', page.locator('#modal-box'));
  await closeModal(page);
  assert.equal(await page.locator('#status-text').textContent(), 'Ready');
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
});

test('a required update locks the splash: only the install button acts, through download, failure, hand-off and quit', async () => {
  publish(release(30, 'Mandatory fix'));
  const page = await freshPage({ keepSplash: true });
  const s = await splash(page);
  assert.equal(s.pill, '●Update Required');
  assert.equal(s.pillColor, 'rgb(239, 83, 80)');
  const expired = await page.evaluate(() => new Date((_updateInfo.release_date_unix + 7 * 86400) * 1000)
    .toLocaleDateString(undefined, { month: 'short', day: 'numeric', year: 'numeric' }));
  assert.ok(s.section.includes('v9.9.9 required, grace period expired ' + expired), s.section);
  assert.ok(s.rows.length >= 8 && s.rows.every((r) => r[0] === '1' && r[1] === '0.35'), JSON.stringify(s.rows));
  const enabled = await page.locator('#splash-overlay button:not([disabled])').evaluateAll((bs) => bs.map((b) => b.id));
  assert.deepEqual(enabled, ['splash-install-btn']);
  await shot(page, 'splash-forced', page.locator('.splash-card'));

  // A disabled row neither acts nor removes the splash; shortcuts do not reach the page behind it.
  await page.evaluate(() => {
    window.__acted = [];
    window.loadPreset = (k) => window.__acted.push('loadPreset ' + k);
    window.newSystem = () => window.__acted.push('newSystem');
  });
  await page.locator('.splash-action').first().click({ force: true });
  await page.keyboard.press('Control+N');
  assert.deepEqual(await page.evaluate(() => window.__acted), []);
  assert.equal(await page.locator('#splash-overlay').count(), 1);

  // Real download, then the unsigned installer is refused: the button comes back, with the reason.
  const btn = page.locator('#splash-install-btn');
  await btn.click();
  await page.waitForFunction(() => !document.getElementById('splash-install-btn').disabled);
  assert.equal(await btn.textContent(), 'Download & Install');
  assert.match(await page.locator('.splash-install-error').textContent(), /could not be verified/);
  assert.equal(await page.evaluate(() => _updateInfo.pre_downloaded), true);

  // A hand-off the system accepts turns the button into Quit, with the hint.
  await page.evaluate(() => {
    const real = shell.invoke.bind(shell);
    window.__calls = [];
    shell.invoke = (cmd, args) => {
      window.__calls.push(cmd);
      return cmd === 'update_install_downloaded' ? Promise.resolve(null) : real(cmd, args);
    };
  });
  await btn.click();
  await page.waitForFunction(() => document.getElementById('splash-install-btn').textContent === 'Quit Brindaso');
  assert.deepEqual(await page.evaluate(() => window.__calls), ['update_download_only', 'update_install_downloaded']);
  assert.equal(await btn.evaluate((b) => getComputedStyle(b).backgroundColor), 'rgb(102, 187, 106)');
  assert.equal(await page.locator('.splash-install-hint').isVisible(), true);
  await shot(page, 'splash-quit', page.locator('.splash-card'));
  await btn.click();
  await page.waitForFunction(() => window.__calls.includes('quit_app'));
  await app.waitForState((st) => st.exitStatus !== null && st.exitStatus !== undefined);
  assert.equal((await app.state()).exitStatus, 0);
});

test('a required update that cannot be installed never locks the user out: retry, or continue to the designs', async () => {
  // Verification refused (the unsigned installer) and no download at all (offline).
  for (const [what, url, why] of [['refused installer', '/dl/Brindaso-9.9.9.dmg', /could not be verified/],
    ['no download', deadOrigin + '/dl/Brindaso-9.9.9.dmg', /\S/]]) {
    publish({ ...release(30, 'Mandatory fix'), download_url: url });
    const page = await freshPage({ keepSplash: true });
    assert.equal((await splash(page)).pill, '●Update Required', what);
    const cont = page.locator('#splash-continue-btn');
    assert.equal(await cont.isVisible(), false, `${what}: nothing to skip before an install was tried`);
    const btn = page.locator('#splash-install-btn');
    for (let attempt = 1; attempt <= 2; attempt++) {
      await btn.click();
      await page.waitForFunction(() => !document.getElementById('splash-install-btn').disabled &&
        document.querySelector('.splash-install-error').style.display !== 'none');
      assert.match(await page.locator('.splash-install-error').textContent(), why, `${what}, attempt ${attempt}`);
      assert.equal(await cont.isVisible(), true, `${what}: a way on after attempt ${attempt}`);
    }
    const before = await page.evaluate(() => serializeProject());
    assert.ok((await splash(page)).rows.every(([d]) => d === '1'), 'the rows stay locked until the user chooses to go on');
    await cont.click();
    assert.equal(await cont.count(), 0);
    assert.ok((await splash(page)).rows.every(([d, o]) => d === '' && o === ''), `${what}: the rows act again`);
    assert.match(await page.locator('#status-text').textContent(), /offered again at the next start/);
    assert.equal(await page.evaluate(() => serializeProject()), before, 'the design is untouched');
    // An example design from the splash, then a shortcut reaching the page.
    await page.locator('.splash-action', { hasText: 'Tessar' }).click();
    await page.waitForFunction(() => !document.getElementById('splash-overlay') && surfaceData.some((r) => r.glass === 'N-SK15'));
    await page.keyboard.press('Control+N');
    await page.waitForFunction(() => surfaceData.length === 3, null, { timeout: 5000 });
  }
});

test('shortcuts list and about box', async () => {
  publish({ version: '0.2.0', release_date: now() });
  const page = await freshPage();
  await page.evaluate(() => { showShortcutsDialog(); });
  await modalOpen(page);
  const rows = await page.evaluate(() => {
    const cells = [...document.querySelectorAll('.shortcuts-grid > span')];
    const out = [];
    for (let i = 0; i < cells.length; i += 2) out.push([cells[i].textContent, cells[i + 1].textContent]);
    return out;
  });
  const M = await page.evaluate(() => (_isMac ? '⌘' : 'Ctrl'));
  assert.equal(rows.length, 17);
  assert.deepEqual(rows[0], ['New System', `${M}+N`]);
  assert.deepEqual(rows[3], ['Save As…', `${M}+Shift+S`]);
  assert.deepEqual(rows[8], ['Insert Surface', `Insert / ${M}+I`]);
  assert.deepEqual(rows[16], ['Pan 2D Layout', 'Click + Drag']);
  const grid = await page.locator('.shortcuts-grid').evaluate((g) => getComputedStyle(g).rowGap + ' ' + getComputedStyle(g).columnGap);
  assert.equal(grid, '4px 20px');
  assert.equal((await modal(page)).title, 'Keyboard Shortcuts');
  await shot(page, 'shortcuts', page.locator('#modal-box'));

  await page.evaluate(() => { showAboutDialog(); });
  await waitTitle(page, 'About Brindaso');
  assert.equal((await modal(page)).body, 'BrindasoOptical Design SoftwareVersion 0.2.0');
  assert.equal(await page.locator('#modal-box').evaluate((b) => b.style.width), '360px');
  await shot(page, 'about', page.locator('#modal-box'));
  await closeModal(page);
});

test('problem report: the posted JSON and every way the server can answer', async () => {
  publish({ version: '0.2.0', release_date: now() });
  const page = await freshPage();
  const cases = [
    { desc: '   ', reply: '{"ok":true}', title: 'Report Sent', body: 'Thanks — your bug report was sent successfully.' },
    { desc: '  Lens flips  ', reply: '{"ok":false}', title: 'Send Failed', body: 'Could not send report: server error' },
    { desc: 'x', reply: '{"ok":false,"error":"<i>quota</i>"}', title: 'Send Failed', body: 'Could not send report: <i>quota</i>' },
    { desc: 'x', reply: '<html>oops</html>', title: 'Send Failed', body: /^Could not send report: \S/ },
    { desc: 'x', dead: true, title: 'Send Failed', body: /^Could not send report: \S/ },
  ];
  for (const c of cases) {
    site.reports.length = 0;
    site.reply = c.reply || '';
    await page.evaluate((o) => localStorage.setItem('reportServer', o), c.dead ? deadOrigin : origin + '/');
    await page.click('.ribbon-report-bug');
    await waitTitle(page, 'Report a Bug');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'bug-desc-ta');
    await page.keyboard.type(c.desc);
    if (c === cases[1]) await shot(page, 'bug-report', page.locator('#modal-box'));
    await page.locator('#modal-ok').click();
    await waitTitle(page, c.title);
    const m = await modal(page);
    if (c.body instanceof RegExp) assert.match(m.body, c.body);
    else assert.equal(m.body, c.body);
    assert.equal(await page.locator('#modal-body i').count(), 0, 'server text is text');
    if (c === cases[2]) await shot(page, 'send-failed', page.locator('#modal-box'));
    await closeModal(page);
    if (c.dead) { assert.equal(site.reports.length, 0); continue; }
    assert.equal(site.reports.length, 1);
    assert.equal(site.reports[0].contentType, 'application/json');
    const sent = JSON.parse(site.reports[0].body);
    assert.deepEqual(Object.keys(sent), ['description', 'version', 'ts', 'state']);
    assert.equal(sent.description, c.desc.trim() || '(no description)');
    assert.equal(sent.version, '0.2.0');
    assert.match(sent.ts, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.deepEqual(Object.keys(sent.state), ['surfaces', 'system']);
    const expected = await page.evaluate(() => JSON.stringify({ surfaces: surfaceData, system: systemState }));
    assert.deepEqual(sent.state, JSON.parse(expected));
    assert.equal(sent.state.surfaces[0].radius, null, 'the object surface\'s infinite radius goes as null');
  }

  // The server setting: an http(s) address gives its origin; anything else the maker's site.
  const origins = await page.evaluate(() => ['http://10.0.0.5:8080/some/path', 'ftp://h/', 'javascript:alert(1)', '', 'nonsense']
    .map((v) => { localStorage.setItem('reportServer', v); return _reportServerOrigin(); }));
  assert.deepEqual(origins, ['http://10.0.0.5:8080', ...Array(4).fill('https://www.brindaso.com')]);

  // Cancel sends nothing.
  site.reports.length = 0;
  await page.click('.ribbon-report-bug');
  await waitTitle(page, 'Report a Bug');
  await page.locator('#modal-cancel').click();
  // Whatever the answer set off has been sent and answered.
  await app.quiet();
  assert.equal(site.reports.length, 0);
  assert.equal((await modal(page)).open, false);
  assert.deepEqual(app.consoleErrors.filter((e) => /Error|Uncaught/.test(e) && !/Failed to load resource/.test(e)), []);
});
