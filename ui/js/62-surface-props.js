// The Surface Properties window: geometry and material of one row and the
// shape parameters of its surface type, applied with "Apply".

var _surfPropsIdx = null;

const ZERNIKE_NAMES = [
  'Z1 Piston', 'Z2 Tilt X', 'Z3 Tilt Y', 'Z4 Defocus', 'Z5 Astig 45°', 'Z6 Astig 0°', 'Z7 Coma Y', 'Z8 Coma X',
  'Z9 Trefoil Y', 'Z10 Trefoil X', 'Z11 Sph Aberr', 'Z12 2nd Astig 0°', 'Z13 2nd Astig 45°', 'Z14 Quadrafoil',
  'Z15 Quadrafoil 45°', 'Z16 2nd Trefoil Y', 'Z17 2nd Trefoil X', 'Z18 5th Coma Y', 'Z19 5th Coma X',
  'Z20 5th Sph Aberr', 'Z21 2nd Quadrafoil Y', 'Z22 2nd Quadrafoil X', 'Z23 Pentafoil Y', 'Z24 Pentafoil X',
  'Z25 6th Sph Aberr', 'Z26 3rd Trefoil Y', 'Z27 3rd Trefoil X', 'Z28 6th Coma Y', 'Z29 6th Coma X',
  'Z30 7th Sph Aberr', 'Z31 3rd Quadrafoil Y', 'Z32 3rd Quadrafoil X', 'Z33 Hexafoil Y', 'Z34 Hexafoil X',
  'Z35 8th Sph Aberr', 'Z36 9th Sph Aberr',
];

function _propsRowIndex() {
  const n = surfaceData.length;
  if (n === 0) return -1;
  let i = Number.isInteger(_surfPropsIdx) ? _surfPropsIdx : 0;
  return Math.max(0, Math.min(n - 1, i));
}

function openSurfaceProperties(idx) {
  if (Number.isInteger(idx) && idx >= 0 && idx < surfaceData.length) _surfPropsIdx = idx;
  else if (selectedRowIndex >= 0 && selectedRowIndex < surfaceData.length) _surfPropsIdx = selectedRowIndex;
  else {
    const first = surfaceData.findIndex(r => r && !r.isObj && !r.isImg);
    _surfPropsIdx = first >= 0 ? first : 0;
  }
  _openToolWindow('surface-properties', 'Surface Properties', 280, _buildSurfPropsV2);
}

function refreshSurfacePropsPanels() {
  if (selectedRowIndex >= 0 && selectedRowIndex < surfaceData.length) _surfPropsIdx = selectedRowIndex;
  document.querySelectorAll('[data-tool-id="surface-properties"] .popup-content').forEach(el => _buildSurfPropsV2(el));
  if (typeof _refreshAnalysisPanels === 'function') _refreshAnalysisPanels('surface-properties');
}

function _unitText() {
  return String(systemState.units || 'mm');
}

function _propLine(label, value) {
  return '<div class="sp-line" style="display:flex;justify-content:space-between;height:20px;line-height:20px">' +
    '<span style="color:#A0A0A0">' + escapeHtml(label) + '</span>' +
    '<span class="sp-value" style="font-family:var(--mono,monospace)">' + escapeHtml(value) + '</span></div>';
}

function _section(title) {
  return '<div class="sp-section" style="margin:8px 0 4px;font-weight:600;color:#E0E0E0;border-bottom:1px solid #333">' +
    escapeHtml(title) + '</div>';
}

function _numOrText(v) {
  const x = Number(v);
  return Number.isFinite(x) ? String(x) : 'Infinity';
}

const _INPUT_STYLE = 'width:100%;box-sizing:border-box;background:#1A1A1A;color:#E0E0E0;border:1px solid #3A3A3A;' +
  'font-family:var(--mono,monospace);font-size:11px;padding:2px 4px';

function _labelledInput(label, name, value, extra) {
  return '<label style="display:flex;align-items:center;gap:6px;margin:3px 0"><span style="flex:0 0 90px;color:#A0A0A0">' +
    escapeHtml(label) + '</span><input data-sp="' + name + '" value="' + escapeHtml(value) + '" style="' + _INPUT_STYLE + '" ' +
    (extra || '') + '></label>';
}

function _oddTermRowHtml(power, coeff) {
  return '<div class="sp-odd-row" style="display:flex;gap:4px;margin:2px 0">' +
    '<input class="sp-odd-power" type="number" step="1" min="1" value="' + escapeHtml(power) + '" style="' + _INPUT_STYLE + ';width:50px">' +
    '<input class="sp-odd-coeff" value="' + escapeHtml(coeff) + '" style="' + _INPUT_STYLE + '">' +
    '<button type="button" class="sp-odd-del" title="Remove">✕</button></div>';
}

function _parametersHtml(row) {
  const type = row.type || 'Standard';
  let html = '';
  if (type === 'Conic') {
    html += _labelledInput('Conic k', 'k', String(Number(row.k) || 0), 'type="number"');
    html += '<div style="color:#A0A0A0;margin-top:4px">Asphere coeffs [A4, A6, A8…] comma-sep</div>' +
      '<textarea data-sp="coeffs" placeholder="e.g. 1e-6, -1e-9" rows="2" style="' + _INPUT_STYLE + '">' +
      escapeHtml((Array.isArray(row.asphereCoeffs) ? row.asphereCoeffs : []).join(', ')) + '</textarea>';
  } else if (type === 'OddAsphere') {
    html += _labelledInput('Conic k', 'k', String(Number(row.k) || 0), 'type="number"');
    html += '<div style="color:#A0A0A0;margin-top:4px">Polynomial terms A_n · r^n</div><div class="sp-odd-terms">' +
      (Array.isArray(row.oddCoeffs) ? row.oddCoeffs : []).map(pc => _oddTermRowHtml(pc[0], pc[1])).join('') +
      '</div><button type="button" class="sp-odd-add">+ Add Term</button>';
  } else if (type === 'Axicon') {
    html += _labelledInput('Cone angle α (°)', 'cone', String(Number(row.coneAngle) || 0), 'type="number" step="0.1"');
  } else if (type === 'Cylindrical') {
    html += _labelledInput('Radius X', 'rx', _numOrText(row.radiusX));
    html += _labelledInput('Radius Y', 'ry', _numOrText(row.radiusY));
    html += _labelledInput('Conic kX', 'kx', String(Number(row.kX) || 0), 'type="number"');
    html += _labelledInput('Conic kY', 'ky', String(Number(row.kY) || 0), 'type="number"');
  } else if (type === 'Zernike') {
    const zc = Array.isArray(row.zernikeCoeffs) ? row.zernikeCoeffs : [];
    html += '<div class="sp-zernike">' + ZERNIKE_NAMES.map((name, j) =>
      _labelledInput(name, 'z' + j, String(Number(zc[j]) || 0), 'type="number"')).join('') + '</div>' +
      '<button type="button" class="sp-zernike-clear">Clear All</button>';
  } else {
    return '';
  }
  return _section('Parameters') + html +
    '<div style="margin-top:6px;text-align:right"><button type="button" class="sp-apply">Apply</button></div>';
}

function _buildSurfPropsV2(content) {
  if (!content) return;
  const i = _propsRowIndex();
  _surfPropsIdx = i;
  const row = surfaceData[i];
  if (!row) { content.innerHTML = ''; return; }
  const role = row.isObj ? 'Object' : (row.isSto ? 'Aperture Stop' : (row.isImg ? 'Image Plane' : ''));
  const unit = ' ' + _unitText();
  const len4 = (v) => (Number.isFinite(Number(v)) ? Number(v).toFixed(4) : '∞');
  const k = Number(row.k);
  let html = '<div class="sp-head" style="display:flex;align-items:center;gap:6px">' +
    '<button type="button" class="sp-prev"' + (i <= 0 ? ' disabled' : '') + '>◀</button>' +
    '<div style="flex:1;text-align:center"><div class="sp-title" style="font-weight:600">Surface ' + escapeHtml(getSurfaceNum(i)) + '</div>' +
    '<div class="sp-subtitle" style="color:#A0A0A0;font-size:10px">' + escapeHtml(row.type || 'Standard') + (role ? ' · ' + role : '') + '</div></div>' +
    '<button type="button" class="sp-next"' + (i >= surfaceData.length - 1 ? ' disabled' : '') + '>▶</button></div>';
  html += _section('Geometry') +
    _propLine('Radius', len4(row.radius) + unit) + _propLine('Thickness', len4(row.thick) + unit) +
    _propLine('Semi-diameter', (Number.isFinite(Number(row.sd)) ? Number(row.sd).toFixed(3) : '—') + unit);
  html += _section('Material') + _propLine('Glass', _rowHasGlass(row) ? row.glass : '(air)');
  if (row._coating) html += _propLine('Coating', String(row._coating));
  if (row.k != null && Number.isFinite(k) && k !== 0) html += _propLine('Conic k', String(k));
  html += _parametersHtml(row);
  content.innerHTML = '<div class="surf-props" style="padding:8px;font-size:11px">' + html + '</div>';
  _wireSurfProps(content, i);
}

function _wireSurfProps(content, i) {
  const q = (sel) => content.querySelector(sel);
  const step = (d) => { _surfPropsIdx = i + d; _buildSurfPropsV2(content); };
  if (q('.sp-prev')) q('.sp-prev').addEventListener('click', () => step(-1));
  if (q('.sp-next')) q('.sp-next').addEventListener('click', () => step(1));
  const coeffs = q('[data-sp="coeffs"]');
  if (coeffs) {
    coeffs.addEventListener('input', () => {
      coeffs.style.borderColor = _parseCoeffList(coeffs.value) ? '' : '#c0392b';
    });
  }
  const terms = q('.sp-odd-terms');
  if (terms) {
    terms.addEventListener('click', (e) => {
      const del = e.target.closest('.sp-odd-del');
      if (del) del.closest('.sp-odd-row').remove();
    });
    q('.sp-odd-add').addEventListener('click', () => {
      const powers = terms.querySelectorAll('.sp-odd-power');
      const last = powers.length ? parseInt(powers[powers.length - 1].value, 10) : NaN;
      terms.insertAdjacentHTML('beforeend', _oddTermRowHtml(Number.isFinite(last) ? last + 2 : 1, 0));
    });
  }
  const clear = q('.sp-zernike-clear');
  if (clear) clear.addEventListener('click', () => content.querySelectorAll('.sp-zernike input').forEach(inp => { inp.value = '0'; }));
  const apply = q('.sp-apply');
  if (apply) apply.addEventListener('click', () => _applySurfProps(content, i));
}

// A comma-separated list of numbers; null when a part is not a number.
function _parseCoeffList(text) {
  const t = String(text).trim();
  if (t === '') return [];
  const parts = t.split(',').map(s => _parseStrictNumber(s));
  return parts.some(Number.isNaN) ? null : parts;
}

function _parseRadiusText(text) {
  const t = String(text).trim().toLowerCase();
  if (t === '' || t === 'infinity' || t === 'inf') return Infinity;
  return _parseStrictNumber(t);
}

function _applySurfProps(content, i) {
  const row = surfaceData[i];
  if (!row) return;
  const val = (name) => { const el = content.querySelector('[data-sp="' + name + '"]'); return el ? el.value : ''; };
  const num = (name) => _parseStrictNumber(val(name));
  const type = row.type || 'Standard';
  if (type === 'Conic') {
    if (!Number.isNaN(num('k'))) row.k = num('k');
    const list = _parseCoeffList(val('coeffs'));
    if (list) row.asphereCoeffs = list;
  } else if (type === 'OddAsphere') {
    if (!Number.isNaN(num('k'))) row.k = num('k');
    const terms = [];
    content.querySelectorAll('.sp-odd-row').forEach(r => {
      const p = _parseStrictNumber(r.querySelector('.sp-odd-power').value);
      const c = _parseStrictNumber(r.querySelector('.sp-odd-coeff').value);
      if (Number.isInteger(p) && !Number.isNaN(c)) terms.push([p, c]);
    });
    row.oddCoeffs = terms;
  } else if (type === 'Axicon') {
    if (!Number.isNaN(num('cone'))) row.coneAngle = num('cone');
  } else if (type === 'Cylindrical') {
    const rx = _parseRadiusText(val('rx')), ry = _parseRadiusText(val('ry'));
    if (!Number.isNaN(rx)) row.radiusX = rx;
    if (!Number.isNaN(ry)) row.radiusY = ry;
    if (!Number.isNaN(num('kx'))) row.kX = num('kx');
    if (!Number.isNaN(num('ky'))) row.kY = num('ky');
  } else if (type === 'Zernike') {
    const z = new Array(36).fill(0);
    for (let j = 0; j < 36; j++) { const v = num('z' + j); if (!Number.isNaN(v)) z[j] = v; }
    row.zernikeCoeffs = z;
  } else {
    return;
  }
  pushHistory();
  refreshAll();
  _surfPropsIdx = i;
  _buildSurfPropsV2(content);
}
