// The surface table: one row per surface with in-place editing of radius,
// thickness, glass and semi-diameter, the row selection, the surface
// operations and the table's context menu.

const _FLINT_GLASSES = ['F2', 'F5', 'SF1', 'SF2', 'SF5', 'SF6', 'N-SF6'];

function getSurfaceNum(i) {
  const row = surfaceData[i];
  if (!row) return '';
  if (row.isObj) return 'OBJ';
  if (row.isImg) return 'IMG';
  if (row.isSto) return 'STO';
  let n = 0;
  for (let j = 0; j <= i; j++) {
    const r = surfaceData[j];
    if (r && !r.isObj && !r.isImg) n++;
  }
  return String(n);
}

function getSurfaceTypeLabel(row) {
  const type = (row && row.type) || 'Standard';
  if (type === 'Conic') {
    return Array.isArray(row.asphereCoeffs) && row.asphereCoeffs.length > 0 ? 'Conic*' : 'Conic';
  }
  if (type === 'OddAsphere') return 'Odd Asph';
  if (type === 'Cylindrical') return 'Cyl';
  return String(type);
}

function _fmtRadius3(v) {
  const x = Number(v);
  return Number.isFinite(x) ? x.toFixed(3) : '∞';
}

function getSurfaceDetail(row) {
  if (!row) return '';
  if (row.isObj) {
    // The object row's thickness is the object distance: finite is a near object.
    const d = Number(row.thick);
    if (Number.isFinite(d)) return 'Object at ' + Number(d.toFixed(3)) + ' ' + ((systemState && systemState.units) || 'mm');
    return 'Collimated';
  }
  if (row.detail) return String(row.detail);
  const type = row.type || 'Standard';
  if (type === 'Conic') {
    const k = Number(row.k) || 0;
    const coeffs = Array.isArray(row.asphereCoeffs) ? row.asphereCoeffs : [];
    const parts = [];
    if (k !== 0) parts.push('k=' + k);
    if (coeffs.length > 0) parts.push('A' + (2 * coeffs.length + 2) + '…');
    return parts.length ? parts.join(', ') : 'k=0';
  }
  if (type === 'Axicon') return 'α=' + (Number(row.coneAngle) || 0) + '°';
  if (type === 'Cylindrical') return 'Rx=' + _fmtRadius3(row.radiusX) + ' Ry=' + _fmtRadius3(row.radiusY);
  if (type === 'OddAsphere') {
    const n = Array.isArray(row.oddCoeffs) ? row.oddCoeffs.length : 0;
    return n > 0 ? n + ' terms' : 'k=0';
  }
  if (type === 'Mirror') return 'Mirror';
  if (type === 'Zernike') {
    const n = (Array.isArray(row.zernikeCoeffs) ? row.zernikeCoeffs : []).filter(c => Number(c) !== 0).length;
    return n > 0 ? 'Z: ' + n + ' terms' : 'Z: flat';
  }
  return 'None';
}

function getGlassType(glass) {
  const name = typeof glass === 'string' ? glass.trim() : '';
  if (!name) return null;
  return _FLINT_GLASSES.includes(name) ? 'warning' : 'accent';
}

// A number typed by the user: the whole text must be a decimal number.
function _parseStrictNumber(text) {
  const t = String(text == null ? '' : text).trim();
  if (!/^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(t)) return NaN;
  return Number(t);
}

function _isMirrorGlass(glass) {
  return typeof glass === 'string' && glass.trim().toUpperCase() === 'MIRROR';
}

// ---- badges ---------------------------------------------------------------

// _solveFor (the stored solve of a row) lives with the solves.

function _pickupFor(idx, param) {
  return (systemState.pickups || []).find(p => p && p.targetSurf === idx && p.targetParam === param) || null;
}

function _badge(letter, color, kind, param, title) {
  return '<span class="cell-badge" data-badge="' + kind + '" data-param="' + param + '" title="' +
    escapeHtml(title) + '" style="display:inline-block;margin-left:4px;padding:0 3px;border-radius:2px;' +
    'font-size:9px;font-weight:700;cursor:pointer;color:#111;background:' + color + '">' + letter + '</span>';
}

function _pickupBadge(idx, param) {
  const p = _pickupFor(idx, param === 'thick' ? 'thickness' : 'radius');
  if (!p) return '';
  const title = 'Pickup from ' + _surfaceTag(Number(p.sourceSurf)) + ' ×' + (p.scale == null ? 1 : p.scale) +
    '+' + (p.offset == null ? 0 : p.offset);
  return _badge('P', '#AB47BC', 'pickup', param, title);
}

function _radiusBadges(row, idx) {
  if (row.isObj || row.isImg) return '';
  let html = '';
  if (row.radVar && row.radVar.enabled) html += _badge('V', '#4FC3F7', 'var', 'radius', 'Variable');
  return html + _pickupBadge(idx, 'radius');
}

function _thickBadges(row, idx) {
  if (row.isObj || row.isImg) return '';
  let html = '';
  if (row.thickVar && row.thickVar.enabled) html += _badge('V', '#4FC3F7', 'var', 'thick', 'Variable');
  const solve = _solveFor(idx);
  if (solve) html += _badge('S', '#FFA726', 'solve', 'thick', 'Solve: ' + solve.type);
  return html + _pickupBadge(idx, 'thick');
}

// ---- table ----------------------------------------------------------------

function _radiusCellHtml(row) {
  const r = Number(row.radius);
  if (Number.isFinite(r)) return r.toFixed(4);
  if (row.isObj) return 'N/A';
  return '<i>Flat</i>';
}

function _thickCellHtml(row) {
  const t = Number(row.thick);
  return Number.isFinite(t) ? t.toFixed(4) : '<i>Infinity</i>';
}

function _glassCellHtml(row) {
  const cls = getGlassType(row.glass);
  if (!cls) return '';
  const color = cls === 'warning' ? COLORS.WARNING : COLORS.ACCENT;
  return '<span style="color:' + color + ';font-weight:700">' + escapeHtml(row.glass) + '</span>';
}

function _expText(v) {
  const x = Number(v);
  return Number.isFinite(x) ? x.toExponential(3) : '—';
}

function _conicSubRowHtml(row, i) {
  const k = Number(row.k) || 0;
  const coeffs = Array.isArray(row.asphereCoeffs) ? row.asphereCoeffs : [];
  if (k === 0 && coeffs.length === 0) return '';
  const v = '<span style="color:#66BB6A;font-weight:700;margin-left:3px">V</span>';
  let text = 'K = ' + escapeHtml(_expText(k)) + (row.conicVar && row.conicVar.enabled ? v : '');
  coeffs.forEach((c, j) => {
    const vars = Array.isArray(row.asphereVars) ? row.asphereVars[j] : null;
    text += '&nbsp;&nbsp; A' + (4 + 2 * j) + ' = ' + escapeHtml(_expText(c)) + (vars && vars.enabled ? v : '');
  });
  return '<tr class="conic-subrow" data-row-index="' + i + '"><td></td><td colspan="6" ' +
    'style="text-align:left;color:#A0A0A0;font-size:10px">' + text + '</td></tr>';
}

function _rowHtml(row, i) {
  const dim = row.isObj || row.isImg;
  const numStyle = dim ? 'color:' + COLORS.TEXT_DIS + ';font-style:italic'
    : (row.isSto ? 'color:' + COLORS.WARNING + ';font-weight:700' : '');
  const sd = Number(row.sd);
  let html = '<tr data-row-index="' + i + '"' + (dim ? ' style="opacity:0.7"' : '') + '>' +
    '<td class="col-num" style="text-align:left;' + numStyle + '">' + getSurfaceNum(i) + '</td>' +
    '<td class="col-type" data-field="type" style="text-align:left">' + escapeHtml(getSurfaceTypeLabel(row)) + '</td>' +
    '<td class="col-radius" data-field="radius" style="text-align:right">' + _radiusCellHtml(row) + _radiusBadges(row, i) + '</td>' +
    '<td class="col-thick" data-field="thick" style="text-align:right">' + _thickCellHtml(row) + _thickBadges(row, i) + '</td>' +
    '<td class="col-glass" data-field="glass" style="text-align:left">' + _glassCellHtml(row) + '</td>' +
    '<td class="col-sd" data-field="sd" style="text-align:right">' + (Number.isFinite(sd) ? sd.toFixed(4) : '') + '</td>' +
    '<td class="col-detail" style="text-align:right">' + escapeHtml(getSurfaceDetail(row)) + '</td></tr>';
  if (row.type === 'Conic' && !dim) html += _conicSubRowHtml(row, i);
  return html;
}

function buildSurfaceTable() {
  const body = document.getElementById('surface-tbody');
  if (!body) return;
  body.innerHTML = surfaceData.map((row, i) => _rowHtml(row || {}, i)).join('');
  _wireSurfaceTable(body);
  body.querySelectorAll('tr').forEach(tr => {
    if (Number(tr.getAttribute('data-row-index')) === selectedRowIndex) tr.classList.add('selected');
  });
  if (typeof _refreshAnalysisPanels === 'function') _refreshAnalysisPanels('surface-table');
}

function _wireSurfaceTable(body) {
  if (body._tableWired) return;
  body._tableWired = true;
  body.addEventListener('click', (e) => {
    const tr = e.target.closest('tr[data-row-index]');
    if (!tr) return;
    const idx = Number(tr.getAttribute('data-row-index'));
    const badge = e.target.closest('.cell-badge');
    if (badge) { _openBadge(badge, idx); return; }
    if (e.target.closest('.cell-edit-input')) return;
    selectSurfaceRow(idx);
  });
  body.addEventListener('dblclick', (e) => {
    const tr = e.target.closest('tr[data-row-index]');
    if (!tr || e.target.closest('.cell-badge')) return;
    const idx = Number(tr.getAttribute('data-row-index'));
    if (tr.classList.contains('conic-subrow')) { openSurfaceProperties(idx); return; }
    const td = e.target.closest('td[data-field]');
    if (!td) return;
    const field = td.getAttribute('data-field');
    if (field === 'type') openSurfaceProperties(idx);
    else startCellEdit(td, idx, field);
  });
}

function _openBadge(badge, idx) {
  const kind = badge.getAttribute('data-badge');
  const param = badge.getAttribute('data-param');
  if (kind === 'var' && typeof openVariableDialog === 'function') openVariableDialog(idx, param);
  else if (kind === 'solve' && typeof openSolveDialog === 'function') openSolveDialog(idx);
  else if (kind === 'pickup' && typeof openPickupManager === 'function') {
    openPickupManager(idx, param === 'thick' ? 'thickness' : 'radius');
  }
}

function selectSurfaceRow(index) {
  selectedRowIndex = index;
  const body = document.getElementById('surface-tbody');
  if (body) {
    let first = null;
    body.querySelectorAll('tr').forEach(tr => {
      const hit = Number(tr.getAttribute('data-row-index')) === index;
      tr.classList.toggle('selected', hit);
      if (hit && !first) first = tr;
    });
    if (first && first.scrollIntoView) first.scrollIntoView({ block: 'nearest' });
  }
  if (typeof _refreshAnalysisPanels === 'function') {
    _refreshAnalysisPanels('glass-picker');
    _refreshAnalysisPanels('coating-picker');
  }
  if (typeof refreshGlassPickerPanels === 'function') refreshGlassPickerPanels();
  if (typeof refreshCoatingPickerPanels === 'function') refreshCoatingPickerPanels();
  if (typeof refreshSurfacePropsPanels === 'function') refreshSurfacePropsPanels();
}

// ---- in-place editing -------------------------------------------------------

function _editText(row, field) {
  if (field === 'glass') return row.glass || '';
  const v = Number(row[field]);
  if (field === 'sd') return Number.isFinite(v) ? String(v) : '';
  return Number.isFinite(v) ? String(v) : 'Infinity';
}

function startCellEdit(td, rowIndex, field) {
  const row = surfaceData[rowIndex];
  if (!row || !td || td.querySelector('.cell-edit-input')) return;
  if (field === 'radius' && row.isObj) return;
  if (!['radius', 'thick', 'glass', 'sd'].includes(field)) return;
  const saved = td.innerHTML;
  const input = document.createElement('input');
  input.type = 'text';
  input.className = 'cell-edit-input';
  input.value = _editText(row, field);
  td.innerHTML = '';
  td.appendChild(input);
  input.focus();
  input.select();
  let done = false;
  const finish = (commit) => {
    if (done) return;
    done = true;
    if (commit) _commitCellEdit(rowIndex, field, input.value);
    if (td.contains(input)) td.innerHTML = saved;
  };
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') { e.preventDefault(); finish(true); }
    else if (e.key === 'Escape') { e.preventDefault(); finish(false); }
    e.stopPropagation();
  });
  input.addEventListener('blur', () => {
    setTimeout(() => { if (input.isConnected) finish(true); }, 50);
  });
}

// Applies an edited cell; returns true when the design changed. A text that
// is not a value of the field leaves the design and the history untouched.
function _commitCellEdit(rowIndex, field, text) {
  const row = surfaceData[rowIndex];
  if (!row) return false;
  let value;
  if (field === 'glass') {
    value = String(text).trim();
  } else if (field === 'radius' || field === 'thick') {
    const t = String(text).trim();
    if (t === '' || t.toLowerCase() === 'infinity') value = Infinity;
    else value = _parseStrictNumber(t);
    if (Number.isNaN(value)) return false;
  } else if (field === 'sd') {
    value = _parseStrictNumber(text);
    if (!(value >= 0)) return false;
  } else {
    return false;
  }
  const changed = !Object.is(row[field], value);
  row[field] = value;
  if (field === 'thick' && Number.isFinite(value) && value > 0 && _isMirrorGlass(row.glass)) {
    setStatus('Warning: mirror thickness should be negative to reverse ray direction in sequential tracing');
  }
  let apertureChanged = false;
  if (field === 'sd' && value > 0 && row.isSto && systemState.apertureType !== 'Float') {
    systemState.apertureType = 'Float';
    apertureChanged = true;
  }
  if (!changed && !apertureChanged) return false;
  pushHistory();
  refreshAll();
  return true;
}

// ---- row references of pickups and solves -----------------------------------

// Renumbers the row indices held by solves and pickups through map(old) →
// new index, or −1 for a removed row (its records are dropped).
function _remapRowRefs(map) {
  const st = systemState;
  if (Array.isArray(st.solves)) {
    st.solves = st.solves.filter(s => s && map(s.surfaceIndex) >= 0)
      .map(s => Object.assign({}, s, { surfaceIndex: map(s.surfaceIndex) }));
  }
  if (Array.isArray(st.pickups)) {
    st.pickups = st.pickups.filter(p => p && map(p.targetSurf) >= 0 && map(p.sourceSurf) >= 0)
      .map(p => Object.assign({}, p, { targetSurf: map(p.targetSurf), sourceSurf: map(p.sourceSurf) }));
  }
}

const _mapInsert = (pos) => (i) => (i >= pos ? i + 1 : i);
const _mapDelete = (pos) => (i) => (i === pos ? -1 : (i > pos ? i - 1 : i));
const _mapSwap = (a, b) => (i) => (i === a ? b : (i === b ? a : i));

// ---- surface operations -----------------------------------------------------

function _selectedInner() {
  const i = selectedRowIndex;
  const row = surfaceData[i];
  if (!Number.isInteger(i) || !row || row.isObj || row.isImg) return -1;
  return i;
}

function _finishOperation() {
  pushHistory();
  refreshAll();
  refreshSurfacePropsPanels();
}

function _imageRowIndex() {
  const i = surfaceData.findIndex(r => r && r.isImg);
  return i >= 0 ? i : surfaceData.length;
}

function addSurface() {
  const img = _imageRowIndex();
  let pos = (Number.isInteger(selectedRowIndex) && selectedRowIndex >= 0 && selectedRowIndex < surfaceData.length)
    ? selectedRowIndex + 1 : img;
  if (pos > img) pos = img;
  if (pos < 1 && surfaceData.length > 0 && surfaceData[0].isObj) pos = 1;
  surfaceData.splice(pos, 0, { type: 'Standard', radius: Infinity, thick: 1.0, glass: '', sd: 5.0, detail: '' });
  _remapRowRefs(_mapInsert(pos));
  selectedRowIndex = pos;
  _finishOperation();
}

function deleteSurface() {
  const i = _selectedInner();
  if (i < 0) return;
  surfaceData.splice(i, 1);
  _remapRowRefs(_mapDelete(i));
  if (selectedRowIndex >= surfaceData.length) selectedRowIndex = surfaceData.length - 1;
  _finishOperation();
}

function _deepCopyRow(row) {
  const copy = _parseSnapshot(JSON.stringify(row, (k, v) => {
    if (v === Infinity) return _INF_TEXT;
    if (v === -Infinity) return _NEGINF_TEXT;
    return v;
  }));
  delete copy.isSto;
  return copy;
}

function duplicateSurface() {
  const i = _selectedInner();
  if (i < 0) return;
  surfaceData.splice(i + 1, 0, _deepCopyRow(surfaceData[i]));
  _remapRowRefs(_mapInsert(i + 1));
  selectedRowIndex = i + 1;
  _finishOperation();
}

function _canMoveUp(i) { return i > 1 && !surfaceData[i - 1].isObj; }
function _canMoveDown(i) { return i + 1 < surfaceData.length && !surfaceData[i + 1].isImg; }

function _swapRows(a, b) {
  const t = surfaceData[a];
  surfaceData[a] = surfaceData[b];
  surfaceData[b] = t;
  _remapRowRefs(_mapSwap(a, b));
  selectedRowIndex = b;
  _finishOperation();
}

function moveUp() {
  const i = _selectedInner();
  if (i < 0 || !_canMoveUp(i)) return;
  _swapRows(i, i - 1);
}

function moveDown() {
  const i = _selectedInner();
  if (i < 0 || !_canMoveDown(i)) return;
  _swapRows(i, i + 1);
}

function setStop() {
  const i = _selectedInner();
  if (i < 0) return;
  surfaceData.forEach(r => { if (r) delete r.isSto; });
  surfaceData[i].isSto = true;
  _finishOperation();
}

function setSurfaceType(type) {
  const i = _selectedInner();
  if (i < 0) return;
  const row = surfaceData[i];
  const old = row.type || 'Standard';
  if (old !== type) {
    if (type === 'Mirror') row.glass = 'MIRROR';
    else if (old === 'Mirror') row.glass = '';
  }
  row.type = type;
  if (type === 'Conic') {
    if (row.k == null) row.k = 0;
    if (!Array.isArray(row.asphereCoeffs)) row.asphereCoeffs = [];
  } else if (type === 'Axicon') {
    if (row.coneAngle == null) row.coneAngle = 5;
  } else if (type === 'Cylindrical') {
    if (row.radiusX == null) row.radiusX = row.radius == null ? Infinity : row.radius;
    if (row.radiusY == null) row.radiusY = Infinity;
    if (row.kX == null) row.kX = 0;
    if (row.kY == null) row.kY = 0;
  } else if (type === 'OddAsphere') {
    if (row.k == null) row.k = 0;
    if (!Array.isArray(row.oddCoeffs)) row.oddCoeffs = [];
  } else if (type === 'Zernike') {
    if (!Array.isArray(row.zernikeCoeffs)) row.zernikeCoeffs = new Array(36).fill(0);
  }
  _finishOperation();
}

// ---- context menu -----------------------------------------------------------

function hideContextMenu() {
  const menu = document.getElementById('context-menu');
  if (menu) menu.style.display = 'none';
}

function showContextMenu(x, y, items) {
  const menu = document.getElementById('context-menu');
  if (!menu) return;
  menu.innerHTML = '';
  for (const item of items || []) {
    if (item.separator) {
      const sep = document.createElement('div');
      sep.className = 'context-menu-sep';
      menu.appendChild(sep);
      continue;
    }
    const btn = document.createElement('button');
    btn.type = 'button';
    btn.className = 'context-menu-item' + (item.disabled ? ' disabled' : '');
    btn.disabled = !!item.disabled;
    btn.style.display = 'flex';
    const label = document.createElement('span');
    label.textContent = item.label;
    btn.appendChild(label);
    if (item.shortcut) {
      const sc = document.createElement('span');
      sc.className = 'context-menu-shortcut';
      sc.textContent = item.shortcut;
      btn.appendChild(sc);
    }
    btn.addEventListener('click', (e) => {
      e.stopPropagation();
      hideContextMenu();
      if (!item.disabled && typeof item.action === 'function') item.action();
    });
    menu.appendChild(btn);
  }
  menu.style.position = 'fixed';
  menu.style.display = 'block';
  const w = menu.offsetWidth || 160;
  const h = menu.offsetHeight || 200;
  const left = Math.max(4, Math.min(x, window.innerWidth - w - 4));
  const top = Math.max(4, Math.min(y, window.innerHeight - h - 4));
  menu.style.left = left + 'px';
  menu.style.top = top + 'px';
}

function _tableMenuItems() {
  const i = _selectedInner();
  const none = i < 0;
  return [
    { label: 'Insert Surface After', shortcut: _isMac ? '⌘+I' : 'Ins', action: addSurface },
    { separator: true },
    { label: 'Duplicate', shortcut: _isMac ? '⌘+D' : 'Ctrl+D', action: duplicateSurface, disabled: none },
    { label: 'Delete', shortcut: 'Del', action: deleteSurface, disabled: none },
    { separator: true },
    { label: 'Move Up', action: moveUp, disabled: none || !_canMoveUp(i) },
    { label: 'Move Down', action: moveDown, disabled: none || !_canMoveDown(i) },
    { separator: true },
    { label: 'Set as Stop', action: setStop, disabled: none },
    { label: 'Glass Picker', action: () => { if (typeof showPlacementOverlay === 'function') showPlacementOverlay('glass-picker'); } },
  ];
}

function initTableContextMenu() {
  const body = document.getElementById('surface-tbody');
  if (body) {
    body.addEventListener('contextmenu', (e) => {
      const tr = e.target.closest('tr[data-row-index]');
      if (!tr) return;
      e.preventDefault();
      selectSurfaceRow(Number(tr.getAttribute('data-row-index')));
      showContextMenu(e.clientX, e.clientY, _tableMenuItems());
    });
  }
  document.addEventListener('click', (e) => {
    const menu = document.getElementById('context-menu');
    if (menu && menu.style.display !== 'none' && !menu.contains(e.target)) hideContextMenu();
  });
}

// Short label of a row for the pickers: "S3" for a numbered surface, the
// row's own tag ("STO") for the stop.
function _surfaceTag(i) {
  const num = getSurfaceNum(i);
  return /^\d+$/.test(num) ? 'S' + num : num;
}
