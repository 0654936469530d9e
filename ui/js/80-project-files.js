// Project files: the .bds format, New / Open / Save / Save As, the window
// title, the recent-files list, the close question and the splash screen.

var currentFilePath = null;
const BDS_FILTERS = [{ name: 'BDS Files', extensions: ['bds'] }];
const _RECENT_KEY = 'recentFiles';
const _RECENT_MAX = 10;
const SPLASH_SAMPLES = [
  { label: 'Cooke Triplet', key: 'cooke-triplet' },
  { label: 'Tessar', key: 'tessar' },
  { label: 'Double Gauss', key: 'double-gauss' },
  { label: 'Petzval', key: 'petzval' },
  { label: 'Triplet Telescope', key: 'triplet-telescope' },
  { label: 'Heliar', key: 'heliar' },
];
var _splashEl = null;

function _fileBaseName(path) {
  const s = String(path == null ? '' : path);
  const cut = Math.max(s.lastIndexOf('/'), s.lastIndexOf('\\'));
  return cut >= 0 ? s.slice(cut + 1) : s;
}

function _errText(err) {
  if (err == null) return 'unknown error';
  if (typeof err === 'string') return err;
  return String(err.message || err);
}

// ---------------------------------------------------------------- format

function serializeProject() {
  const project = { version: '0.2.0', surfaces: surfaceData, system: systemState };
  return JSON.stringify(project, (key, value) => {
    if (value === Infinity) return '__INF__';
    if (value === -Infinity) return '__NEGINF__';
    return value;
  }, 2);
}

// Parses a project text; throws on anything that is not a project (so that
// nothing of the open design is touched). Returns {surfaces, system}.
function _parseProjectText(text) {
  const obj = JSON.parse(String(text), (key, value) => {
    if (value === '__INF__') return Infinity;
    if (value === '__NEGINF__') return -Infinity;
    return value;
  });
  if (!obj || typeof obj !== 'object' || Array.isArray(obj)) throw new Error('not a project file');
  const rows = obj.surfaces;
  if (!Array.isArray(rows) || rows.length < 2 ||
      !rows.every(r => r && typeof r === 'object' && !Array.isArray(r))) {
    throw new Error('not a project file (no list of surface rows)');
  }
  const system = obj.system && typeof obj.system === 'object' && !Array.isArray(obj.system) ? obj.system : null;
  return { surfaces: rows, system };
}

function deserializeProject(json) {
  const p = _parseProjectText(json);
  surfaceData = p.surfaces;
  if (p.system) systemState = Object.assign({}, systemState, p.system);
}

// ---------------------------------------------------------------- title, recent files

// Window titles go to the shell one after another, so that of two quick
// changes the later one is the title that stays.
let _windowTitleQueue = Promise.resolve();

// Sets the path and the window title; resolves once the window has the title
// (a failure to set it is ignored), so that the operation that called it
// reports done only when the title a user sees next is in place.
function _setCurrentPath(path) {
  currentFilePath = path == null ? null : String(path);
  const title = currentFilePath ? 'Brindaso — ' + _fileBaseName(currentFilePath) : 'Brindaso';
  document.title = title;
  if (typeof shell === 'undefined' || !shell.available || !shell.window) return Promise.resolve();
  _windowTitleQueue = _windowTitleQueue.then(() => shell.window.setTitle(title)).catch(() => { /* ignored */ });
  return _windowTitleQueue;
}

function getRecentFiles() {
  try {
    const list = JSON.parse(localStorage.getItem(_RECENT_KEY) || '[]');
    return Array.isArray(list) ? list.filter(p => typeof p === 'string') : [];
  } catch (_) {
    return [];
  }
}

function addRecentFile(path) {
  const list = getRecentFiles().filter(p => p !== path);
  list.unshift(path);
  try { localStorage.setItem(_RECENT_KEY, JSON.stringify(list.slice(0, _RECENT_MAX))); } catch (_) { /* full */ }
}

// ---------------------------------------------------------------- saving

// True when a file exists at path (a binary file fails only its text check).
async function _pathExists(path) {
  try {
    await shell.invoke('read_file', { path });
    return true;
  } catch (err) {
    return /UTF-8/i.test(_errText(err));
  }
}

// Asks for a save path with the given extension. The dialog proposes the full
// name; when the extension has to be appended and that file exists, the page
// asks before replacing it. Resolves with the path, or null when cancelled.
async function _askSavePath(title, defaultName, filters, ext) {
  const chosen = await shell.dialog.save({ title, defaultPath: defaultName, filters });
  if (chosen == null || chosen === '') return null;
  let path = String(chosen);
  if (path.endsWith('.' + ext)) return path;
  path += '.' + ext;
  if (await _pathExists(path)) {
    const answer = await showModal('Replace File',
      escapeHtml(_fileBaseName(path)) + ' already exists.<br>Replace it?',
      { width: 360, okLabel: 'Replace', cancelLabel: 'Cancel', defaultFocus: 'cancel' });
    if (answer !== 'ok') return null;
  }
  return path;
}

// Save: resolves true only when the design was written.
async function saveProject() {
  if (!currentFilePath) return saveProjectAs();
  try {
    await shell.invoke('write_file', { path: currentFilePath, content: serializeProject() });
  } catch (err) {
    flashStatus('Save error: ' + _errText(err), 3000);
    return false;
  }
  _markSaved();
  flashStatus('Saved', 1200);
  return true;
}

async function saveProjectAs() {
  try {
    const path = await _askSavePath('Save Project', 'system.bds', BDS_FILTERS, 'bds');
    if (path == null) return false;
    await shell.invoke('write_file', { path, content: serializeProject() });
    await _setCurrentPath(path);
    _markSaved();
    flashStatus('Saved: ' + _fileBaseName(path), 1500);
    return true;
  } catch (err) {
    flashStatus('Save error: ' + _errText(err), 3000);
    return false;
  }
}

// ---------------------------------------------------------------- new, open

function _dropHeldResults() {
  try { if (typeof _clearResults === 'function') _clearResults(); } catch (_) { /* ignored */ }
  try { if (typeof _wfExtraCache !== 'undefined') _wfExtraCache = {}; } catch (_) { /* ignored */ }
  try { if (typeof _cachedHuygensPsf !== 'undefined') _cachedHuygensPsf = []; } catch (_) { /* ignored */ }
  try { if (typeof resetMtfMethod === 'function') resetMtfMethod(); } catch (_) { /* ignored */ }
}

async function newSystem() {
  if (!(await _confirmProceed())) return false;
  surfaceData = [
    { type: 'Standard', radius: Infinity, thick: Infinity, glass: '', sd: 0.0, detail: 'Collimated', isObj: true },
    { type: 'Standard', radius: Infinity, thick: 10.0, glass: '', sd: 5.0, detail: '', isSto: true },
    { type: 'Standard', radius: Infinity, thick: 0.0, glass: '', sd: 10.0, detail: '', isImg: true },
  ];
  systemState = {
    wavelengths: [486.1, 587.6, 656.3], primaryWavelength: 1, fields: [0], fieldWeights: [1.0],
    apertureType: 'EPD', apertureValue: 10.0, telecentric: false, units: 'mm',
    objectDistance: Infinity, fieldType: 'angle', objectNA: null, solves: [], pickups: [],
  };
  selectedRowIndex = -1;
  _resetLayoutView();
  _dropHeldResults();
  const titled = _setCurrentPath(null);
  pushHistory();
  _markSaved();
  refreshAll();
  await titled;
  flashStatus('New system', 1500);
  return true;
}

// Applies a read project text as the open design (redrawn first, then the
// title and the recent list); resolves once the window shows the new title.
// Throws, changing nothing, when the text is not a project.
async function _applyOpenedProject(path, text) {
  deserializeProject(text);
  selectedRowIndex = -1;
  _resetLayoutView();
  _dropHeldResults();
  pushHistory();
  _markSaved();
  refreshAll();
  const titled = _setCurrentPath(path);
  addRecentFile(path);
  await titled;
  flashStatus('Opened: ' + _fileBaseName(path), 2000);
}

async function openProject() {
  try {
    if (!(await _confirmProceed())) return false;
    const picked = await shell.dialog.open({ title: 'Open Project', filters: BDS_FILTERS });
    if (picked == null || picked === '') return false;
    const path = Array.isArray(picked) ? picked[0] : picked;
    const text = await shell.invoke('read_file', { path });
    await _applyOpenedProject(path, text);
    return true;
  } catch (err) {
    console.error('openProject error:', err);
    _showOpenError(err);
    return false;
  }
}

async function _openFilePath(path) {
  try {
    if (!(await _confirmProceed())) return false;
    const text = await shell.invoke('read_file', { path });
    await _applyOpenedProject(path, text);
    return true;
  } catch (err) {
    console.error('open error:', err);
    _showOpenError(err);
    return false;
  }
}

// A file that could not be opened: the error stays in the status bar and in a
// dialog until the user closes it; the design on screen is kept.
function _showOpenError(err) {
  const text = 'Open error: ' + _errText(err);
  setStatus(text);
  const body = '<div class="open-error" style="white-space:pre-wrap;word-break:break-word">' + escapeHtml(text) + '</div>' +
    '<div style="margin-top:8px;color:#888;font-size:11px">The current design is unchanged.</div>';
  showModal('Could Not Open File', body, { okOnly: true, width: 420 }).then(() => {
    const el = document.getElementById('status-text');
    if (el && el.textContent === text) setStatus('Ready');
  });
}

// ---------------------------------------------------------------- closing the window

async function _destroyWindow() {
  try {
    await shell.window.destroy();
  } catch (_) {
    try { await shell.window.close(); } catch (_) { /* nothing more to try */ }
  }
}

async function _onCloseRequested(event) {
  if (event && typeof event.preventDefault === 'function') event.preventDefault();
  if (_isDirty) {
    const answer = await showModal('Unsaved Changes', 'You have unsaved changes.<br>Close without saving?',
      { width: 340, okLabel: 'Close', cancelLabel: 'Cancel', defaultFocus: 'cancel' });
    if (answer !== 'ok') return;
  }
  await _destroyWindow();
}

function _installCloseQuestion() {
  if (typeof shell === 'undefined' || !shell.available || !shell.window ||
      typeof shell.window.onCloseRequested !== 'function') return;
  shell.window.onCloseRequested(_onCloseRequested);
}
_installCloseQuestion();

// ---------------------------------------------------------------- splash

let _splashUpdateStarted = false;

function dismissSplash() {
  if (_splashEl) _splashEl.remove();
  _splashEl = null;
}

// The marks of "New Empty System" and "Open File…" are drawn, not taken from
// a font: a plus and a folder, in the marks' grey.
const _SPLASH_ICON_NEW = '<svg class="splash-icon" width="11" height="11" viewBox="0 0 11 11" aria-hidden="true">' +
  '<path d="M5.5 1v9M1 5.5h9" stroke="#888" stroke-width="1.4" stroke-linecap="round"/></svg>';
const _SPLASH_ICON_OPEN = '<svg class="splash-icon" width="13" height="11" viewBox="0 0 13 11" aria-hidden="true">' +
  '<path d="M1 2.2v7.3h10.4l1-5.2H3.6L2.6 9.5M1 2.2h3.6l1 1.1h4.6v1" fill="none" stroke="#888" stroke-width="1.1" ' +
  'stroke-linejoin="round"/></svg>';

function _splashRow(mark, labelHtml, action, extraHtml) {
  const row = document.createElement('div');
  row.className = 'splash-action';
  row.dataset.disabled = '';
  row.style.cssText = 'display:flex;align-items:center;height:26px;box-sizing:border-box;padding:3px 8px;' +
    'border-radius:4px;cursor:pointer;gap:4px;min-width:0';
  row.innerHTML = '<span style="width:16px;flex:none;font-size:11px;color:#888">' + mark + '</span>' +
    '<span style="font-size:10px;color:#E0E0E0;white-space:nowrap;overflow:hidden;text-overflow:ellipsis">' +
    labelHtml + '</span>' + (extraHtml || '');
  row.addEventListener('mouseenter', () => { if (!row.dataset.disabled) row.style.background = '#2D2D2D'; });
  row.addEventListener('mouseleave', () => { row.style.background = ''; });
  row.addEventListener('click', () => {
    if (row.dataset.disabled) return;
    dismissSplash();
    Promise.resolve().then(action).catch(err => console.error('splash action failed:', err));
  });
  return row;
}

function _splashCaption(text) {
  const c = document.createElement('div');
  c.textContent = text;
  c.style.cssText = 'font-size:9px;font-weight:bold;text-transform:uppercase;color:#888;' +
    'letter-spacing:0.04em;margin-bottom:6px';
  return c;
}

function initSplash() {
  if (_splashEl) return;
  let pending = 2;
  const settle = () => { if (--pending === 0 && typeof _removeStartCover === 'function') _removeStartCover(); };
  for (const name of ['images/splashimage.png', 'images/splashlogo.png']) {
    const img = new Image();
    img.onload = settle;
    img.onerror = settle;
    img.src = name;
  }

  const overlay = document.createElement('div');
  overlay.id = 'splash-overlay';
  overlay.style.cssText = 'position:fixed;inset:0;background:rgba(0,0,0,0.65);z-index:9999;' +
    'display:flex;align-items:center;justify-content:center';
  const card = document.createElement('div');
  card.className = 'splash-card';
  card.style.cssText = 'width:700px;min-height:580px;background:#252525;border:1px solid #3A3A3A;' +
    'border-radius:10px;box-shadow:0 8px 40px rgba(0,0,0,0.85);overflow:hidden;display:flex;flex-direction:column';

  const hero = document.createElement('div');
  hero.className = 'splash-hero';
  hero.style.cssText = 'position:relative;height:260px;flex:none;background:#14161c url("images/splashimage.png") ' +
    'center/cover no-repeat';
  hero.innerHTML =
    '<div style="position:absolute;left:0;right:0;bottom:0;height:60px;' +
    'background:linear-gradient(to bottom, transparent, rgba(30,32,38,0.7))"></div>' +
    '<img src="images/splashlogo.png" alt="" style="position:absolute;left:50%;top:50%;width:55%;' +
    'transform:translate(-50%,-50%);mix-blend-mode:screen;pointer-events:none" onerror="this.style.display=\'none\'">' +
    '<div style="position:absolute;top:10px;left:12px;font-size:11px;color:rgba(255,255,255,0.45)">v0.2.0</div>' +
    '<div id="splash-update-pill" style="display:none;position:absolute;top:12px;right:12px;' +
    'background:rgba(15,16,20,0.85);border:1px solid rgba(255,255,255,0.12);border-radius:14px;padding:5px 14px;' +
    'align-items:center;gap:6px"><span class="splash-pill-dot" style="font-size:8px">●</span>' +
    '<span class="splash-pill-text" style="font-size:12px"></span></div>';

  const main = document.createElement('div');
  main.style.cssText = 'flex:1;display:flex;flex-direction:column;min-height:0';
  const cols = document.createElement('div');
  cols.style.cssText = 'flex:1;display:grid;grid-template-columns:1fr 1px 1fr;gap:24px;padding:16px 20px;min-height:0';
  const left = document.createElement('div');
  left.className = 'splash-new';
  left.appendChild(_splashCaption('New File'));
  for (const s of SPLASH_SAMPLES) {
    left.appendChild(_splashRow('○', escapeHtml(s.label), () => loadPreset(s.key)));
  }
  const rule = document.createElement('div');
  rule.style.cssText = 'height:1px;background:#333;margin:4px 0';
  left.appendChild(rule);
  left.appendChild(_splashRow(_SPLASH_ICON_NEW, 'New Empty System', () => newSystem()));
  left.appendChild(_splashRow(_SPLASH_ICON_OPEN, 'Open File…', () => openProject()));

  const line = document.createElement('div');
  line.style.cssText = 'background:#333';

  const right = document.createElement('div');
  right.className = 'splash-recent';
  right.style.minWidth = '0';
  right.appendChild(_splashCaption('Recent Files'));
  const recent = getRecentFiles().slice(0, 6);
  if (!recent.length) {
    const none = document.createElement('div');
    none.textContent = 'No recent files';
    none.style.cssText = 'font-size:10px;font-style:italic;color:#555;padding:3px 8px';
    right.appendChild(none);
  }
  for (const p of recent) {
    const parts = String(p).split(/[\\/]/);
    const name = parts.pop();
    const folder = parts.join('/');
    const folderHtml = '<span style="margin-left:auto;font-size:10px;color:#555;max-width:130px;overflow:hidden;' +
      'text-overflow:ellipsis;white-space:nowrap;flex:none">' + escapeHtml(folder) + '</span>';
    const row = _splashRow('', '<span style="color:#4FC3F7">' + escapeHtml(name) + '</span>',
      () => _openFilePath(p), folderHtml);
    row.dataset.path = p;
    right.appendChild(row);
  }
  cols.appendChild(left);
  cols.appendChild(line);
  cols.appendChild(right);
  main.appendChild(cols);
  const upd = document.createElement('div');
  upd.id = 'splash-update-section';
  upd.style.display = 'none';
  main.appendChild(upd);

  card.appendChild(hero);
  card.appendChild(main);
  overlay.appendChild(card);
  document.body.appendChild(overlay);
  _splashEl = overlay;

  if (!_splashUpdateStarted && typeof _checkUpdateInBackground === 'function') {
    _splashUpdateStarted = true;
    try { _checkUpdateInBackground(); } catch (err) { console.error('update check failed:', err); }
  }
}
