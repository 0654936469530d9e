// The design the page holds: the surface rows, the system settings, the
// selection and the undo history with its unsaved-changes mark.

function _defaultSurfaces() {
  return [
    { type: 'Standard', radius: Infinity, thick: Infinity, glass: '', sd: 0.0, detail: 'Collimated', isObj: true },
    { type: 'Standard', radius: 22.0136, thick: 3.259, glass: 'N-SK16', sd: 7.5, detail: '' },
    { type: 'Standard', radius: -435.7604, thick: 6.008, glass: '', sd: 7.5, detail: '' },
    { type: 'Standard', radius: -22.2133, thick: 1.0, glass: 'F2', sd: 5.5, detail: '' },
    { type: 'Standard', radius: 20.2919, thick: 4.75, glass: '', sd: 5.0, detail: '', isSto: true },
    { type: 'Standard', radius: 79.6836, thick: 2.952, glass: 'N-SK16', sd: 5.5, detail: '' },
    { type: 'Standard', radius: -18.3953, thick: 42.415, glass: '', sd: 8.0, detail: '' },
    { type: 'Standard', radius: Infinity, thick: 0.0, glass: '', sd: 22.0, detail: '', isImg: true },
  ];
}

// The settings of a new design; loading an example starts from these too.
function _defaultSystemState() {
  return {
    wavelengths: [486.1, 587.6, 656.3],
    primaryWavelength: 1,
    fields: [0, 14, 20],
    fieldWeights: [1.0, 1.0, 1.0],
    apertureType: 'EPD',
    apertureValue: 10.0,
    telecentric: false,
    units: 'mm',
    objectDistance: Infinity,
    fieldType: 'angle',
    objectNA: null,
    solves: [],
    pickups: [],
  };
}

var surfaceData = _defaultSurfaces();
var systemState = _defaultSystemState();
var selectedRowIndex = -1;

const MAX_HISTORY = 50;
var historyStack = [];
var historyIndex = -1;
var _isDirty = false;
// Each snapshot carries a serial number; the design is unsaved whenever the
// snapshot at historyIndex is not the one recorded at the last save or load.
var _historySerials = [];
var _historyNextSerial = 1;
var _savedSerial = null;

const _INF_TEXT = '__INF__';
const _NEGINF_TEXT = '__NEGINF__';

function _snapshotText() {
  return JSON.stringify({ surfaces: surfaceData, state: systemState }, (key, value) => {
    if (value === Infinity) return _INF_TEXT;
    if (value === -Infinity) return _NEGINF_TEXT;
    return value;
  });
}

function _parseSnapshot(text) {
  return JSON.parse(text, (key, value) => {
    if (value === _INF_TEXT) return Infinity;
    if (value === _NEGINF_TEXT) return -Infinity;
    return value;
  });
}

function _restoreSnapshot(text) {
  const snap = _parseSnapshot(text);
  if (Array.isArray(snap)) {
    surfaceData = snap;
    return;
  }
  if (!snap || typeof snap !== 'object') return;
  if (!Object.prototype.hasOwnProperty.call(snap, 'surfaces')) {
    return;
  }
  surfaceData = Array.isArray(snap.surfaces) ? snap.surfaces : [];
  if (snap.state && typeof snap.state === 'object') {
    systemState = Object.assign({}, systemState, snap.state);
  }
}

function _updateDirtyFromHistory() {
  const serial = historyIndex >= 0 ? _historySerials[historyIndex] : null;
  _isDirty = serial !== _savedSerial;
}

function pushHistory() {
  historyStack.splice(historyIndex + 1);
  _historySerials.splice(historyIndex + 1);
  historyStack.push(_snapshotText());
  _historySerials.push(_historyNextSerial++);
  while (historyStack.length > MAX_HISTORY) {
    historyStack.shift();
    _historySerials.shift();
  }
  historyIndex = historyStack.length - 1;
  _isDirty = true;
}

function undo() {
  if (historyIndex <= 0) return;
  historyIndex--;
  _restoreSnapshot(historyStack[historyIndex]);
  _updateDirtyFromHistory();
  refreshAll();
}

function redo() {
  if (historyIndex >= historyStack.length - 1) return;
  historyIndex++;
  _restoreSnapshot(historyStack[historyIndex]);
  _updateDirtyFromHistory();
  refreshAll();
}

function _markSaved() {
  _savedSerial = historyIndex >= 0 ? _historySerials[historyIndex] : null;
  _isDirty = false;
}

async function _confirmProceed() {
  if (!_isDirty) return true;
  if (typeof showModal !== 'function') return true;
  const answer = await showModal('Unsaved Changes', 'You have unsaved changes.', {
    width: 360,
    okLabel: 'Discard',
    cancelLabel: 'Cancel',
    extraButtons: [{ label: 'Save', result: 'save', style: 'background:#1a4b8c;color:#fff;border:1px solid #2a5a9c' }],
    defaultFocus: 'cancel',
  });
  if (answer === 'save') {
    // Go on only when the design really was written.
    if (typeof saveProject !== 'function') return false;
    try { return (await saveProject()) === true; } catch (err) { console.error('save failed:', err); return false; }
  }
  return answer === 'ok';
}

function _callPageFn(name, ...args) {
  const fn = globalThis[name];
  if (typeof fn !== 'function') return undefined;
  try {
    return fn(...args);
  } catch (err) {
    console.error(name + ' failed:', err);
    return undefined;
  }
}

function _resetLayoutView() {
  try { if (typeof _layoutZoom !== 'undefined') _layoutZoom = 1; } catch (_) { /* not writable */ }
  try { if (typeof _layoutPanX !== 'undefined') _layoutPanX = 0; } catch (_) { /* not writable */ }
  try { if (typeof _layoutPanY !== 'undefined') _layoutPanY = 0; } catch (_) { /* not writable */ }
}

// The trace pass is asked for first: its questions leave before the table,
// tree and layout are drawn, so that the native side answers meanwhile. The
// layout's width is read before the table is rebuilt, while the page is still
// laid out (read after it, it would lay the page out in the middle of the
// redraw); a width the rebuild changes redraws the layout (its size observer).
function refreshAll() {
  _callPageFn('applyPickups');
  if (typeof requestBackendTrace === 'function') requestBackendTrace();
  const layoutBox = document.getElementById('layout-canvas-container');
  const layoutW = layoutBox ? layoutBox.clientWidth : 0;
  _callPageFn('buildSurfaceTable');
  _callPageFn('buildSystemTree');
  _callPageFn('updateStatusBar');
  try { if (typeof _layoutLastW !== 'undefined') _layoutLastW = 0; } catch (_) { /* not writable */ }
  _callPageFn('drawLayout', true, null, null, layoutW);
  _callPageFn('applyLayoutTransform');
}

function getSelectedSurfaceIdx() {
  if (Number.isInteger(selectedRowIndex) && selectedRowIndex >= 0 && selectedRowIndex < surfaceData.length) {
    return selectedRowIndex;
  }
  const idx = surfaceData.findIndex(r => r && !r.isObj && !r.isImg);
  return idx >= 0 ? idx : null;
}

// A field value as the design states it: degrees, or an object height in the
// design's length unit. At least `digits` decimals (1 by default), more where
// the value needs them (0.15° stays 0.15°, up to four decimals).
function fieldLabel(value, opts) {
  const o = opts || {};
  const onAxisLabel = o.onAxisLabel == null ? null : o.onAxisLabel;
  const digits = o.digits == null ? 1 : o.digits;
  const v = Number(value);
  if (v === 0 && onAxisLabel != null) return onAxisLabel;
  const unit = systemState.fieldType === 'object_height' ? ' ' + (systemState.units || 'mm') : '°';
  if (v === 0) return '0' + unit;
  if (!Number.isFinite(v)) return String(value) + unit;
  let d = digits;
  while (d < 4 && Math.abs(Number(v.toFixed(d)) - v) > 1e-9 * Math.max(1, Math.abs(v))) d++;
  return v.toFixed(d) + unit;
}

function _presetTitle(key) {
  if (typeof PRESET_LABELS !== 'undefined' && PRESET_LABELS[key]) return PRESET_LABELS[key];
  return String(key).split('-').map(w => w ? w[0].toUpperCase() + w.slice(1) : w).join(' ');
}

async function loadPreset(key) {
  if (typeof PRESETS === 'undefined' || !Object.prototype.hasOwnProperty.call(PRESETS, key)) return;
  if (!(await _confirmProceed())) return;
  if (typeof PRESET_GLASS_DEPS !== 'undefined' && PRESET_GLASS_DEPS[key]) {
    await registerPresetGlasses(PRESET_GLASS_DEPS[key]);
  }
  const design = PRESETS[key]();
  surfaceData = design.surfaces;
  if (typeof _cachedParaxial !== 'undefined') _cachedParaxial = null;
  systemState = Object.assign(_defaultSystemState(), design.state);
  selectedRowIndex = -1;
  _resetLayoutView();
  pushHistory();
  _markSaved();
  const titled = _callPageFn('_setCurrentPath', null);
  refreshAll();
  await titled;
  if (typeof flashStatus === 'function') flashStatus('Loaded: ' + _presetTitle(key), 1500);
}

async function registerPresetGlasses(names) {
  if (typeof shell === 'undefined' || !shell.available) return;
  const calls = [];
  for (const name of names || []) {
    const g = PRESET_CUSTOM_GLASSES[name];
    if (!g) continue;
    calls.push(Promise.resolve()
      .then(() => shell.invoke('register_custom_glass', {
        name, b1: g.b1, b2: g.b2, b3: g.b3, c1: g.c1, c2: g.c2, c3: g.c3,
      }))
      .catch(() => { /* an unregistered glass traces as air */ }));
  }
  await Promise.all(calls);
}
