// System settings editors: wavelengths, fields and aperture panels, and the
// Units and Object Distance dialogs.

const UNIT_TO_MM = { mm: 1, cm: 10, m: 1000, in: 25.4, 'µm': 0.001 };

function _specCommit() {
  pushHistory();
  refreshAll();
}

function _specFmt(v, digits) {
  return (typeof v === 'number' && Number.isFinite(v)) ? v.toFixed(digits) : '—';
}

// ---------------------------------------------------------------- wavelengths

function _wlRgb(nm) {
  const l = Number(nm);
  let r = 0, g = 0, b = 0;
  if (!(l >= 380 && l <= 750)) return [120, 120, 120];
  if (l < 440) { r = (440 - l) / 60; b = 1; }
  else if (l < 490) { g = (l - 440) / 50; b = 1; }
  else if (l < 510) { g = 1; b = (510 - l) / 20; }
  else if (l < 570) { r = (l - 510) / 60; g = 1; }
  else if (l < 600) { r = 1; g = (600 - l) / 30; }
  else { r = 1; }
  let f = 1;
  if (l < 420) f = 0.3 + 0.7 * (l - 380) / 40;
  else if (l > 700) f = 0.3 + 0.7 * (750 - l) / 50;
  return [Math.round(r * f * 255), Math.round(g * f * 255), Math.round(b * f * 255)];
}

function _wlCss(nm) {
  const [r, g, b] = _wlRgb(nm);
  return 'rgb(' + r + ',' + g + ',' + b + ')';
}

const _WL_SETS = [
  ['F/d/C', [486.1, 587.6, 656.3]], ['F/e/C', [486.1, 546.1, 656.3]], ['Mono', [587.6]],
  ['Wide5', [435.8, 486.1, 546.1, 587.6, 656.3]],
];
const _WL_LINES = [['F', 486.1], ['d', 587.6], ['C', 656.3], ['e', 546.1], ['g', 435.8], ['i', 365.0]];

function _wlSetWavelength(i, value) {
  const v = parseFloat(value);
  if (!(v > 0) || !Number.isFinite(v)) return false;
  systemState.wavelengths[i] = v;
  return true;
}

// Removes wavelength i; the primary wavelength stays the same wavelength
// (it moves down with the list when a wavelength before it goes).
function _wlDelete(i) {
  const wls = systemState.wavelengths;
  if (wls.length <= 1 || i < 0 || i >= wls.length) return false;
  wls.splice(i, 1);
  let p = systemState.primaryWavelength;
  if (i < p) p--;
  if (!(p >= 0 && p < wls.length)) p = 0;
  systemState.primaryWavelength = p;
  return true;
}

function _renderWlSpectrum(el) {
  if (!el) return;
  if (el.dataset.wlBuilt && el._wlRedraw) return;
  el.dataset.wlBuilt = '1';
  el.style.background = '#232323';
  const redraw = () => {
    const wls = systemState.wavelengths || [];
    const prim = systemState.primaryWavelength;
    const pos = (l) => Math.max(0, Math.min(100, (l - 350) / (800 - 350) * 100));
    let html = '<div class="wl-editor" style="padding:8px;font-size:11px;color:#ddd">' +
      '<div style="position:relative;height:6px;border-radius:3px;background:linear-gradient(to right,' +
      '#3a0066,#4b00ff,#0080ff,#00e5ff,#00ff40,#ffff00,#ff9900,#ff0000,#660000)"></div>' +
      '<div style="position:relative;height:10px">';
    wls.forEach((l, i) => {
      const big = i === prim;
      html += '<span title="' + _specFmt(l, 1) + ' nm" style="position:absolute;left:' + pos(l).toFixed(2) +
        '%;transform:translateX(-50%);color:' + (big ? '#fff' : '#aaa') + ';font-size:' + (big ? 10 : 7) +
        'px;line-height:10px">▲</span>';
    });
    html += '</div><div style="display:flex;justify-content:space-between;font-size:9px;color:#777;font-family:monospace">' +
      '<span>350</span><span>450</span><span>550</span><span>650</span><span>800</span></div>' +
      '<div style="display:flex;justify-content:space-between;color:#888;margin:6px 0 2px"><span>Wavelength (nm)</span>' +
      '<span>Dominant</span></div>';
    wls.forEach((l, i) => {
      html += '<div class="wl-row" data-i="' + i + '" style="display:flex;align-items:center;gap:6px;margin:2px 0">' +
        '<span style="width:8px;height:8px;border-radius:50%;background:' + _wlCss(l) + '"></span>' +
        '<input class="wl-input" type="number" step="0.1" value="' + _specFmt(l, 1) + '" style="width:80px">' +
        '<span>nm</span><button class="wl-primary" title="Primary">' + (i === prim ? '◉' : '◎') + '</button>' +
        '<button class="wl-del" title="Delete">×</button></div>';
    });
    html += '<div class="wl-footer" style="display:flex;flex-wrap:wrap;gap:4px;margin-top:6px">';
    _WL_SETS.forEach(([label], k) => { html += '<button class="wl-set" data-k="' + k + '">' + label + '</button>'; });
    html += '<button class="wl-add">+ Add</button>';
    _WL_LINES.forEach(([letter, v], k) => {
      html += '<button class="wl-line" data-k="' + k + '">' + letter + ' ' + v.toFixed(1) + '</button>';
    });
    html += '</div></div>';
    el.innerHTML = html;
  };
  const act = (changed) => { if (changed) _specCommit(); redraw(); };
  el.addEventListener('change', (e) => {
    const row = e.target.closest('.wl-row');
    if (row && e.target.classList.contains('wl-input')) act(_wlSetWavelength(Number(row.dataset.i), e.target.value));
  });
  el.addEventListener('click', (e) => {
    const t = e.target.closest('button');
    if (!t || !el.contains(t)) return;
    const row = t.closest('.wl-row');
    if (t.classList.contains('wl-primary')) { systemState.primaryWavelength = Number(row.dataset.i); act(true); }
    else if (t.classList.contains('wl-del')) act(_wlDelete(Number(row.dataset.i)));
    else if (t.classList.contains('wl-set')) {
      const list = _WL_SETS[Number(t.dataset.k)][1].slice();
      systemState.wavelengths = list;
      systemState.primaryWavelength = Math.floor(list.length / 2);
      act(true);
    } else if (t.classList.contains('wl-add')) { systemState.wavelengths.push(550); act(true); }
    else if (t.classList.contains('wl-line')) { systemState.wavelengths.push(_WL_LINES[Number(t.dataset.k)][1]); act(true); }
  });
  el._wlRedraw = redraw;
  redraw();
}

// ---------------------------------------------------------------- fields

const _FIELD_SETS = [
  ['Axial', [0]], ['3 fields', [0, 5, 10]], ['5 fields', [0, 3.5, 7, 8.75, 10]],
  ['7 fields', [0, 3, 6, 8, 10, 12, 14]],
];

function _fieldColor(f, max) {
  const t = max > 0 ? Math.min(f / max, 1) : 0;
  return 'rgb(' + Math.round(79 + 176 * t) + ',' + Math.round(195 - 28 * t) + ',' + Math.round(247 - 209 * t) + ')';
}

function _renderFieldsStyled(el) {
  if (!el) return;
  if (el.dataset.fieldsBuilt && el._fieldsRedraw) return;
  el.dataset.fieldsBuilt = '1';
  el.style.background = '#232323';
  const redraw = () => {
    const fields = systemState.fields || [];
    const max = Math.max(1, ...fields.map(Number).filter(Number.isFinite));
    const cx = 155, cy = 84, R = 76;
    let svg = '<svg class="fields-fan" viewBox="0 0 310 80" width="100%" style="display:block">';
    for (const fr of [0.5, 1]) {
      svg += '<path d="M ' + (cx - R * fr) + ' ' + cy + ' A ' + R * fr + ' ' + R * fr + ' 0 0 1 ' + (cx + R * fr) + ' ' + cy +
        '" fill="none" stroke="#3a3a3a"/>';
    }
    svg += '<line x1="' + cx + '" y1="' + cy + '" x2="' + cx + '" y2="' + (cy - R) + '" stroke="#555" stroke-dasharray="3 3"/>';
    for (const f of fields) {
      const a = Number(f) * Math.PI / 180;
      const x = cx + R * Math.sin(a), y = cy - R * Math.cos(a);
      const c = _fieldColor(Number(f), max);
      svg += '<line x1="' + cx + '" y1="' + cy + '" x2="' + x.toFixed(1) + '" y2="' + y.toFixed(1) + '" stroke="' + c + '"/>' +
        '<circle cx="' + x.toFixed(1) + '" cy="' + y.toFixed(1) + '" r="3" fill="' + c + '"/>';
    }
    for (const v of [0, Math.round(max / 2), Math.round(max)]) {
      const a = v * Math.PI / 180;
      svg += '<text x="' + (cx + (R + 6) * Math.sin(a)).toFixed(1) + '" y="' + (cy - (R + 2) * Math.cos(a)).toFixed(1) +
        '" fill="#888" font-size="8" font-family="monospace">' + v + '°</text>';
    }
    svg += '</svg>';
    let html = '<div class="fields-editor" style="padding:8px;font-size:11px;color:#ddd">' + svg +
      '<div style="color:#888;margin:6px 0 2px">Field angle (°)</div>';
    fields.forEach((f, i) => {
      html += '<div class="field-row" data-i="' + i + '" style="display:flex;align-items:center;gap:6px;margin:2px 0">' +
        '<span style="width:8px;height:8px;border-radius:50%;background:' + _fieldColor(Number(f), max) + '"></span>' +
        '<input class="field-input" type="number" step="0.5" min="-90" max="90" value="' + escapeHtml(f) +
        '" style="width:80px"><span>°</span><button class="field-del" title="Delete">×</button></div>';
    });
    html += '<div style="display:flex;flex-wrap:wrap;gap:4px;margin-top:6px">';
    _FIELD_SETS.forEach(([label], k) => { html += '<button class="field-set" data-k="' + k + '">' + label + '</button>'; });
    html += '<button class="field-add">+ Add</button></div></div>';
    el.innerHTML = html;
  };
  const act = (changed) => { if (changed) _specCommit(); redraw(); };
  el.addEventListener('change', (e) => {
    const row = e.target.closest('.field-row');
    if (!row || !e.target.classList.contains('field-input')) return;
    const v = parseFloat(e.target.value);
    if (!Number.isFinite(v)) { redraw(); return; }
    systemState.fields[Number(row.dataset.i)] = Math.max(-90, Math.min(90, v));
    act(true);
  });
  el.addEventListener('click', (e) => {
    const t = e.target.closest('button');
    if (!t || !el.contains(t)) return;
    const fields = systemState.fields;
    if (t.classList.contains('field-del')) {
      if (fields.length <= 1) return;
      fields.splice(Number(t.closest('.field-row').dataset.i), 1);
      act(true);
    } else if (t.classList.contains('field-add')) {
      const last = fields.length ? Number(fields[fields.length - 1]) : 0;
      fields.push(Math.min(90, Math.round((last + 5) * 10) / 10));
      act(true);
    } else if (t.classList.contains('field-set')) {
      systemState.fields = _FIELD_SETS[Number(t.dataset.k)][1].slice();
      act(true);
    }
  });
  el._fieldsRedraw = redraw;
  redraw();
}

// ---------------------------------------------------------------- aperture

const _APT_LABELS = {
  'EPD': 'Entrance Pupil Diameter', 'f/#': 'f-number (f/#)', 'NA': 'Numerical Aperture (NA)', 'Float': 'Float by Stop Size',
};

function _aptUnitScale() {
  const f = UNIT_TO_MM[systemState.units];
  return Number.isFinite(f) && f > 0 ? f : 1;
}

function _aptDerivedFor(type, value) {
  const p = typeof _cachedParaxial !== 'undefined' ? _cachedParaxial : null;
  const scale = _aptUnitScale();
  let efl = p && Number.isFinite(Number(p.efl)) && Number(p.efl) !== 0 ? Number(p.efl) / scale : null;
  let epd = null, fno = null, na = null;
  const v = Number(value);
  const asEpd = (d) => {
    epd = d;
    if (efl != null && d > 0) { fno = efl / d; na = Math.sin(Math.atan(d / (2 * efl))); }
  };
  if (type === 'EPD') asEpd(v);
  else if (type === 'f/#') {
    fno = v;
    if (efl != null && v > 0) { epd = efl / v; na = Math.sin(Math.atan(0.5 / v)); }
  } else if (type === 'NA') {
    na = v;
    if (v > 0 && v <= 1) {
      fno = 0.5 / Math.tan(Math.asin(Math.min(v, 0.9999999)));
      if (efl != null) epd = efl / fno;
    }
  } else if (type === 'Float') {
    if (systemState.floatLocked && v > 0) asEpd(v);
    else if (p) {
      const epr = Number(p.entrance_pupil_radius);
      epd = Number.isFinite(epr) ? 2 * epr / scale : null;
      fno = Number.isFinite(Number(p.fno)) ? Number(p.fno) : null;
      na = Number.isFinite(Number(p.na)) ? Number(p.na) : null;
    }
  }
  const ok = (x) => (typeof x === 'number' && Number.isFinite(x)) ? x : null;
  return { epd: ok(epd), fno: ok(fno), na: ok(na), efl: ok(efl) };
}

function _aptDerived() {
  return _aptDerivedFor(systemState.apertureType, systemState.apertureValue);
}

function _aptStopRow() {
  return surfaceData.find(r => r && r.isSto) || null;
}

function _aptSave(type, value, telecentric) {
  systemState.apertureType = type;
  const v = parseFloat(value);
  if (v > 0) {
    systemState.apertureValue = v;
    if (type === 'Float') { const s = _aptStopRow(); if (s) s.sd = v; }
  }
  if (telecentric != null) systemState.telecentric = !!telecentric;
  pushHistory();
  if (typeof updateStatusBar === 'function') updateStatusBar();
  refreshAll();
}

function _aptSwitchType(newType) {
  const cur = systemState.apertureType;
  if (newType === cur) return;
  if (cur === 'Float' && systemState._preFloatType) {
    systemState.apertureType = systemState._preFloatType;
    systemState.apertureValue = systemState._preFloatValue;
  }
  const d = _aptDerived();
  const r4 = (x) => Math.round(x * 1e4) / 1e4;
  if (newType === 'Float') {
    systemState._preFloatType = systemState.apertureType;
    systemState._preFloatValue = systemState.apertureValue;
    if (d.epd > 0) systemState.apertureValue = r4(d.epd);
  } else if (newType === 'EPD') systemState.apertureValue = d.epd != null ? r4(d.epd) : 10;
  else if (newType === 'f/#') systemState.apertureValue = d.fno != null ? r4(d.fno) : 4;
  else if (newType === 'NA') systemState.apertureValue = d.na != null ? r4(d.na) : 0.25;
  systemState.apertureType = newType;
  _specCommit();
}

function _aptQuadrantsHtml(type, value) {
  let d;
  if (type === 'Float' && !systemState.floatLocked && systemState._preFloatType) {
    d = _aptDerivedFor(systemState._preFloatType, systemState._preFloatValue);
  } else d = _aptDerivedFor(type, value);
  const clamp = (x, a, b) => Math.max(a, Math.min(b, x));
  const unit = escapeHtml(systemState.units || 'mm');
  const box = (t, label, inner, text) =>
    '<div class="apt-quad" data-type="' + escapeHtml(t) + '" style="cursor:pointer;border:1px solid ' +
    (t === type ? '#4FC3F7' : '#333') + ';border-radius:4px;padding:4px;text-align:center">' +
    '<div style="color:#888;font-size:10px">' + label + '</div><svg viewBox="0 0 80 64" width="80" height="64">' + inner +
    '</svg><div class="apt-quad-value" style="font-family:monospace;font-size:11px">' + text + '</div></div>';
  const rc = clamp((d.epd != null ? d.epd : 10) / 60 * 28, 4, 28);
  const half = clamp(52 / (d.fno != null ? d.fno : 52 / 20), 4, 52) * Math.PI / 180;
  const naV = d.na != null ? clamp(d.na, 0, 1) : 0;
  let ring = '<circle cx="40" cy="32" r="24" fill="none" stroke="#333" stroke-width="5"/>';
  const ringColor = d.na != null && d.na > 1 ? '#EF5350' : '#4FC3F7';
  if (naV >= 0.9999) ring += '<circle cx="40" cy="32" r="24" fill="none" stroke="' + ringColor + '" stroke-width="5"/>';
  else if (naV > 0.001) {
    const a = naV * 2 * Math.PI;
    ring += '<path d="M 40 8 A 24 24 0 ' + (naV > 0.5 ? 1 : 0) + ' 1 ' + (40 + 24 * Math.sin(a)).toFixed(2) + ' ' +
      (32 - 24 * Math.cos(a)).toFixed(2) + '" fill="none" stroke="' + ringColor + '" stroke-width="5"/>';
  }
  const cone = '<path d="M 8 32 L 72 ' + (32 - 64 * Math.tan(half) / 2).toFixed(1) + ' L 72 ' +
    (32 + 64 * Math.tan(half) / 2).toFixed(1) + ' Z" fill="rgba(79,195,247,0.25)" stroke="#4FC3F7"/>';
  return '<div class="apt-quads" style="display:grid;grid-template-columns:1fr 1fr;gap:6px">' +
    box('EPD', 'Pupil diameter', '<circle cx="40" cy="32" r="' + rc.toFixed(1) + '" fill="rgba(79,195,247,0.25)" stroke="#4FC3F7"/>',
      d.epd != null ? d.epd.toFixed(1) + ' ' + unit : '—') +
    box('f/#', 'f-number', cone, Math.round(half * 180 / Math.PI) + '° · ' + (d.fno != null ? 'f/' + d.fno.toFixed(2) : '—')) +
    box('NA', 'Num. aperture', ring, d.na != null ? d.na.toFixed(3) : '—') +
    box('Float', 'Float by stop', '<circle cx="40" cy="32" r="20" fill="none" stroke="#FFA726" stroke-dasharray="4 3"/>',
      'stop-defined') + '</div>';
}

function _renderAperturePanel(el) {
  if (!el) return;
  if (el.dataset.aptBuilt && el._aptRedraw) return;
  el.dataset.aptBuilt = '1';
  el.style.background = '#232323';
  const redraw = () => {
    const type = systemState.apertureType;
    const isFloat = type === 'Float';
    const locked = !!systemState.floatLocked;
    const stop = _aptStopRow();
    const value = isFloat ? (stop ? Number(stop.sd).toFixed(4) : systemState.apertureValue) : systemState.apertureValue;
    const label = isFloat ? (locked ? 'Stop diameter' : 'Stop diameter (from trace)') : _APT_LABELS[type] || type;
    const disabled = (isFloat && !locked) || (!isFloat && locked);
    const unit = (type === 'EPD' || isFloat) ? (systemState.units || 'mm') : type;
    const d = _aptDerived();
    let html = '<div class="apt-editor" data-built-type="' + escapeHtml(type) + '" style="padding:8px;font-size:11px;color:#ddd">' +
      '<div class="apt-quads-wrap">' + _aptQuadrantsHtml(type, systemState.apertureValue) + '</div>';
    if (isFloat) {
      html += '<label style="display:block;margin-top:6px"><input type="checkbox" class="apt-lock"' + (locked ? ' checked' : '') +
        '> Lock stop size</label>';
    }
    html += '<div class="apt-label" style="margin-top:6px;color:#888">' + escapeHtml(label) + '</div>' +
      '<div style="display:flex;gap:6px;align-items:center"><input class="apt-value" type="number" step="0.1" ' +
      (type === 'NA' ? 'min="0" max="1"' : 'min="0.001"') + ' value="' + escapeHtml(value) + '"' + (disabled ? ' disabled' : '') +
      ' style="width:100px"><span class="apt-unit">' + escapeHtml(unit) + '</span></div>';
    if (!isFloat && locked) html += '<div style="color:#FFA726;font-size:10px">Controlled by Float stop size — unlock to edit</div>';
    html += '<div class="apt-efl" style="margin-top:6px;color:#888">' + (d.efl != null
      ? 'EFL ' + d.efl.toFixed(2) + ' ' + escapeHtml(systemState.units || 'mm') + ' · from ray trace'
      : 'Run trace for cross-type conversions') + '</div>';
    if (systemState.fieldType === 'object_height') {
      html += '<label style="display:block;margin-top:6px"><input type="checkbox" class="apt-telecentric"' +
        (systemState.telecentric ? ' checked' : '') + '> Object-space telecentric</label>';
    }
    html += '<button class="apt-apply" style="margin-top:8px">Apply</button></div>';
    el.innerHTML = html;
  };
  const tele = () => { const c = el.querySelector('.apt-telecentric'); return c ? c.checked : null; };
  el.addEventListener('input', (e) => {
    if (!e.target.classList.contains('apt-value')) return;
    const wrap = el.querySelector('.apt-quads-wrap');
    if (wrap) wrap.innerHTML = _aptQuadrantsHtml(systemState.apertureType, e.target.value);
  });
  el.addEventListener('change', (e) => {
    if (e.target.classList.contains('apt-value')) {
      const built = el.querySelector('.apt-editor').dataset.builtType;
      if (built === systemState.apertureType) _aptSave(built, e.target.value, tele());
      redraw();
    } else if (e.target.classList.contains('apt-lock')) {
      systemState.floatLocked = e.target.checked;
      redraw();
    }
  });
  el.addEventListener('click', (e) => {
    const quad = e.target.closest('.apt-quad');
    if (quad && el.contains(quad)) { _aptSwitchType(quad.dataset.type); redraw(); return; }
    if (e.target.closest('.apt-apply')) {
      const type = systemState.apertureType;
      const input = el.querySelector('.apt-value');
      _aptSave(type, input ? input.value : systemState.apertureValue, tele());
      if ((type === 'f/#' || type === 'NA') && !(typeof _cachedParaxial !== 'undefined' && _cachedParaxial)) {
        flashStatus('Run a trace first to convert ' + type + ' → EPD', 3000);
      }
      const popup = el.closest('.popup-panel');
      if (popup) {
        const close = popup.querySelector('.popup-close, [data-action="close"]');
        if (close) close.click(); else popup.remove();
      } else redraw();
    }
  });
  el._aptRedraw = redraw;
  redraw();
}

// ---------------------------------------------------------------- units

const _UNIT_CHOICES = [
  ['mm', 'Millimeters (mm)'], ['cm', 'Centimeters (cm)'], ['m', 'Meters (m)'], ['in', 'Inches (in)'], ['µm', 'Micrometers (µm)'],
];

// Scales every stored length of the design by s (new length = old · s).
// Aspheric coefficients of power n scale by s^(1−n) so that the profile keeps its shape.
function _scaleDesignLengths(s) {
  const len = (v) => (typeof v === 'number' && Number.isFinite(v)) ? v * s : v;
  for (const r of surfaceData) {
    if (!r) continue;
    for (const key of ['radius', 'thick', 'sd', 'radiusX', 'radiusY', 'innerSd']) {
      if (key in r) r[key] = len(r[key]);
    }
    if (Array.isArray(r.asphereCoeffs)) {
      r.asphereCoeffs = r.asphereCoeffs.map((a, i) => (typeof a === 'number' ? a * Math.pow(s, 1 - (2 * i + 4)) : a));
    }
    if (Array.isArray(r.oddCoeffs)) {
      r.oddCoeffs = r.oddCoeffs.map(pc => (Array.isArray(pc) && typeof pc[1] === 'number'
        ? [pc[0], pc[1] * Math.pow(s, 1 - Number(pc[0]))] : pc));
    }
    for (const vk of ['radVar', 'thickVar']) {
      const v = r[vk];
      if (v && typeof v === 'object') { v.min = len(v.min); v.max = len(v.max); }
    }
  }
  const st = systemState;
  st.objectDistance = len(st.objectDistance);
  if (st.apertureType === 'EPD' || st.apertureType === 'Float') st.apertureValue = len(st.apertureValue);
  if (st._preFloatType === 'EPD') st._preFloatValue = len(st._preFloatValue);
  if (st.fieldType === 'object_height' && Array.isArray(st.fields)) st.fields = st.fields.map(len);
}

function _applyUnitChange(newUnit, convert) {
  const old = systemState.units || 'mm';
  if (!(newUnit in UNIT_TO_MM)) return;
  if (convert && newUnit !== old) _scaleDesignLengths((UNIT_TO_MM[old] || 1) / UNIT_TO_MM[newUnit]);
  systemState.units = newUnit;
  _specCommit();
}

async function showUnitsDialog() {
  const cur = systemState.units || 'mm';
  let chosen = cur;
  const label = (u) => (_UNIT_CHOICES.find(c => c[0] === u) || [u, u])[1];
  const body = '<div style="display:flex;flex-direction:column;gap:10px">' +
    '<label>System Units: <button type="button" id="units-pick" class="cdrop-btn" style="min-width:170px;text-align:left">' +
    escapeHtml(label(cur)) + ' ▾</button></label>' +
    '<label><input type="checkbox" id="units-convert" checked> Convert surface values to new units</label></div>';
  const pending = showModal('Units', body, { width: 340, okLabel: 'OK' });
  const btn = document.getElementById('units-pick');
  let menu = null;
  const closeMenu = () => { if (menu) menu.remove(); menu = null; document.removeEventListener('mousedown', outside, true); };
  const outside = (e) => { if (menu && !menu.contains(e.target) && e.target !== btn) closeMenu(); };
  if (btn) {
    btn.addEventListener('click', () => {
      if (menu) { closeMenu(); return; }
      const r = btn.getBoundingClientRect();
      menu = document.createElement('div');
      menu.id = 'units-menu';
      menu.style.cssText = 'position:fixed;z-index:100000;background:#2a2a2a;border:1px solid #444;left:' + r.left + 'px;top:' +
        r.bottom + 'px;width:' + r.width + 'px';
      for (const [u, text] of _UNIT_CHOICES) {
        const item = document.createElement('div');
        item.className = 'units-item';
        item.dataset.unit = u;
        item.textContent = text;
        item.style.cssText = 'padding:4px 8px;cursor:pointer;color:#ddd';
        item.addEventListener('click', () => { chosen = u; btn.textContent = text + ' ▾'; closeMenu(); });
        menu.appendChild(item);
      }
      document.body.appendChild(menu);
      document.addEventListener('mousedown', outside, true);
    });
  }
  const conv = document.getElementById('units-convert');
  const answer = await pending;
  const convert = conv ? conv.checked : true;
  closeMenu();
  if (answer !== 'ok') return false;
  _applyUnitChange(chosen, convert);
  return true;
}

// ---------------------------------------------------------------- object distance

function _parseObjectDistance(text, old) {
  const t = String(text == null ? '' : text).trim();
  if (t === '' || t.toLowerCase() === 'infinity') return Infinity;
  const v = Number(t);
  return Number.isFinite(v) ? v : old;
}

async function showObjectDistanceDialog() {
  const d = systemState.objectDistance;
  const shown = (typeof d === 'number' && Number.isFinite(d)) ? String(d) : 'Infinity';
  const body = '<label>Object Distance: <input id="objdist-input" type="text" value="' + escapeHtml(shown) + '"></label>' +
    '<div style="margin-top:8px;color:#888;font-size:11px">Enter "Infinity" for collimated input or a distance in ' +
    escapeHtml(systemState.units || 'mm') + '.</div>';
  const pending = showModal('Object Distance', body, { width: 360 });
  const input = document.getElementById('objdist-input');
  const answer = await pending;
  if (answer !== 'ok') return false;
  systemState.objectDistance = _parseObjectDistance(input ? input.value : '', systemState.objectDistance);
  pushHistory();
  return true;
}

// Controls of the settings editors and tool windows, in the page's dark style.
(function _installEditorStyle() {
  if (typeof document === 'undefined' || document.getElementById('spec-editor-style')) return;
  const scope = ['.wl-editor', '.fields-editor', '.apt-editor', '.pickup-window', '.solve-window'];
  const all = (sel) => scope.map(s => s + ' ' + sel).join(',');
  const st = document.createElement('style');
  st.id = 'spec-editor-style';
  st.textContent =
    all('button') + '{background:#2d2d2d;color:#ddd;border:1px solid #444;border-radius:3px;padding:2px 8px;' +
    'font-size:11px;cursor:pointer}' +
    all('button:hover') + '{background:#383838;border-color:#4FC3F7}' +
    all('input[type=number]') + ',' + all('select') + '{background:#1a1a1a;color:#ddd;border:1px solid #444;' +
    'border-radius:3px;padding:2px 4px;font-size:11px;font-family:monospace}' +
    all('input:disabled') + '{color:#666}' +
    '.wl-editor .wl-primary,.wl-editor .wl-del,.fields-editor .field-del{padding:0 6px;border-color:#333}';
  (document.head || document.documentElement).appendChild(st);
})();
