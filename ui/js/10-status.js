// Status bar, shared colour table and the page's one escaping helper.
// Defines: COLORS, _isMac, escapeHtml, setStatus, flashStatus, updateStatusBar, _failedFields, computeEFL, _fmtFixed.

const COLORS = {
  FIELD: ['#4FC3F7', '#66BB6A', '#FFA726', '#EF5350', '#AB47BC', '#26C6DA'],
  ACCENT: '#4FC3F7',
  WARNING: '#FFA726',
  PANEL: '#232323',
  PLOT_BG: '#1A1A1A',
  PLOT_GRID: '#2A2A2A',
  BORDER: '#3A3A3A',
  TEXT_PRI: '#E0E0E0',
  TEXT_SEC: '#A0A0A0',
  TEXT_DIS: '#606060',
};

const _isMac = (() => {
  const nav = typeof navigator !== 'undefined' ? navigator : {};
  return /mac/i.test(nav.platform || '') || /Macintosh|Mac OS X/i.test(nav.userAgent || '');
})();

// Every text that comes from outside the page (file names, glass names, server
// and error texts) goes into markup through this helper, or through textContent.
const _HTML_SPECIAL = /[&<>"']/;

function escapeHtml(value) {
  const text = String(value == null ? '' : value);
  // Most texts (figures, labels) hold nothing to escape.
  if (!_HTML_SPECIAL.test(text)) return text;
  return text
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

// The pending return to "Ready" of the latest transient message. Any newer
// message cancels it, so that each message stands for its own time: an
// earlier message's timer never cuts a later one (a save error, a failed
// pass) short.
let _statusReadyTimer = 0;

function setStatus(msg) {
  if (_statusReadyTimer) {
    clearTimeout(_statusReadyTimer);
    _statusReadyTimer = 0;
  }
  const el = document.getElementById('status-text');
  if (!el) return;
  const text = String(msg == null ? '' : msg);
  el.textContent = text;
  el.style.color = text === 'Ready' ? '#66BB6A' : COLORS.WARNING;
}

// A transient message: "Ready" returns after ms unless another message has
// come first.
function flashStatus(msg, ms) {
  setStatus(msg);
  _statusReadyTimer = setTimeout(() => {
    _statusReadyTimer = 0;
    setStatus('Ready');
  }, ms);
}

function _fmtFixed(v, digits) {
  return (typeof v === 'number' && Number.isFinite(v)) ? v.toFixed(digits) : '∞';
}

function _rowHasGlass(row) {
  return !!(row && typeof row.glass === 'string' && row.glass.trim() !== '');
}

// Thin-lens estimate of the focal length in design units: the sum of the
// surface powers (n' - n) / R with every glass taken as n = 1.52.
function computeEFL() {
  const rows = (typeof surfaceData !== 'undefined' && Array.isArray(surfaceData)) ? surfaceData : [];
  let power = 0;
  for (let i = 0; i < rows.length; i++) {
    const row = rows[i];
    if (!row || row.isObj || row.isImg) continue;
    const r = Number(row.radius);
    if (!Number.isFinite(r) || r === 0) continue;
    const n = _rowHasGlass(row) ? 1.52 : 1.0;
    const nPrev = (i > 1 && _rowHasGlass(rows[i - 1])) ? 1.52 : 1.0;
    power += (n - nPrev) / (r / 1000);
  }
  if (Math.abs(power) < 0.0001) return 100.0;
  return Math.abs(1000 / power);
}

function updateStatusBar() {
  const state = (typeof systemState !== 'undefined' && systemState) ? systemState : {};
  const rows = (typeof surfaceData !== 'undefined' && Array.isArray(surfaceData)) ? surfaceData : [];
  const units = state.units || 'mm';
  const paraxial = (typeof _cachedParaxial !== 'undefined') ? _cachedParaxial : null;

  let efl;
  let fno;
  if (paraxial) {
    efl = paraxial.efl;
    fno = paraxial.fno;
  } else {
    efl = computeEFL();
    const stop = rows.find(r => r && r.isSto);
    const sd = stop ? Number(stop.sd) : 5.0;
    fno = Math.abs(efl) / (2 * sd);
  }

  const set = (id, text) => { const el = document.getElementById(id); if (el) el.textContent = text; };
  // First-order data that could not be formed: no number, and the reason in
  // the status text (null alone would read as an afocal system).
  const failure = paraxial && paraxial.failure ? String(paraxial.failure) : '';
  set('stat-efl', 'EFL: ' + (failure ? '—' : _fmtFixed(efl, 2) + ' ' + units));
  set('stat-fno', 'f/' + (failure ? '—' : _fmtFixed(fno, 1)));
  const eflEl = document.getElementById('stat-efl');
  if (eflEl) eflEl.title = failure;
  if (failure) setStatus('No focal length: ' + failure);
  const nWl = Array.isArray(state.wavelengths) ? state.wavelengths.length : 0;
  set('stat-wl', nWl + ' wavelengths');
  const tele = document.getElementById('stat-telecentric');
  if (tele) tele.style.display = state.telecentric === true ? '' : 'none';

  _showFailedFields();

  set('th-radius', 'Radius (' + units + ')');
  set('th-thick', 'Thickness (' + units + ')');
  set('th-sd', 'Semi-Dia (' + units + ')');
}

// Fields of the current results that could not be formed, each once with
// its first reason: "20.0°: chief ray lost at surface 4".
function _failedFields() {
  if (typeof _failureText !== 'function') return [];
  const fields = Array.isArray(systemState && systemState.fields) ? systemState.fields : [];
  const found = new Map();
  const note = (i, why) => { if (why && !found.has(i)) found.set(i, why); };
  const spot = typeof _cachedSpot !== 'undefined' ? _cachedSpot : null;
  if (spot && Array.isArray(spot.fields)) spot.fields.forEach((f, i) => note(i, _spotFieldFailure(f)));
  const fan = typeof _cachedRayFan !== 'undefined' ? _cachedRayFan : null;
  if (fan && Array.isArray(fan.fields)) fan.fields.forEach((f, i) => note(i, _failureText(f)));
  const wfs = typeof _cachedWavefront !== 'undefined' && Array.isArray(_cachedWavefront) ? _cachedWavefront : [];
  wfs.forEach((w, i) => note(i, _wavefrontFailure(w)));
  return [...found.keys()].sort((a, b) => a - b)
    .map(i => fieldLabel(fields[i] == null ? 0 : fields[i], { onAxisLabel: 'On-axis' }) + ': ' + found.get(i));
}

function _showFailedFields() {
  const el = document.getElementById('stat-failed-fields');
  if (!el) return;
  const list = _failedFields();
  el.style.display = list.length ? '' : 'none';
  el.textContent = list.length ? 'Failed: ' + list.join(' · ') : '';
  el.title = list.join('\n');
}

// Sizes a canvas for the screen's pixel ratio: the backing store gets device
// pixels, the style keeps the laid-out CSS size, and the context is scaled so
// that drawing code works in CSS pixels.
function hiDpiCanvas(canvas) {
  const ratio = window.devicePixelRatio || 1;
  const W = canvas.clientWidth || 100;
  const H = canvas.clientHeight || 100;
  canvas.width = Math.round(W * ratio);
  canvas.height = Math.round(H * ratio);
  canvas.style.width = W + 'px';
  canvas.style.height = H + 'px';
  const ctx = canvas.getContext('2d');
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  return { ctx, W, H };
}
