// Spot diagram, spot grid, encircled energy and relative illumination, drawn
// as SVG text from the spot-diagram reply. Also the drawing helpers the other
// analysis views share (number format, sizes, colours, grades).

const _MONO = 'font-family="ui-monospace,Menlo,Consolas,monospace"';
const _UI_FONT = 'font-family="Inter,system-ui,sans-serif"';
const GRADE = { GOOD: '#66BB6A', FAIR: '#FFA726', POOR: '#EF5350' };
const _WL_BASE = ['#4a9eff', '#66BB6A', '#EF5350'];
const _WL_MORE = ['#4FC3F7', '#66BB6A', '#FFA726', '#EF5350', '#AB47BC', '#26C6DA'];
const _GRID_ROW_COLORS = ['#4a9eff', '#66BB6A', '#EF5350', '#FFA726', '#AB47BC'];

function formatNum(v) {
  if (typeof v !== 'number' || !Number.isFinite(v)) return '∞';
  if (v === 0) return '0';
  const a = Math.abs(v);
  if (a >= 1) return v.toFixed(3);
  if (a >= 0.1) return v.toFixed(4);
  return v.toExponential(2);
}

function _isNum(v) { return typeof v === 'number' && Number.isFinite(v); }

// A fixed-decimals figure, or "—" for a value that could not be formed.
function _fixedOrDash(v, digits, dash) {
  return _isNum(v) ? v.toFixed(digits) : (dash || '—');
}

function _wlColor(i) { return i < 3 ? _WL_BASE[i] : _WL_MORE[i % 6]; }
function _plotFieldColor(i, fallback) { return COLORS.FIELD[i] || fallback || '#A0A0A0'; }

// Container size with a default when it reports none, raised to a minimum.
function _viewSize(el, dw, dh, mw, mh) {
  const w = el.clientWidth || dw;
  const h = el.clientHeight || dh;
  return [Math.max(w, mw), Math.max(h, mh)];
}

function _svgOpen(W, H, cls) {
  return '<svg class="' + cls + '" xmlns="http://www.w3.org/2000/svg" width="' + W + '" height="' + H +
    '" viewBox="0 0 ' + W + ' ' + H + '" style="display:block;background:#1A1A1A">';
}

function _t(x, y, text, attrs) {
  return '<text x="' + _r(x) + '" y="' + _r(y) + '" ' + (attrs || '') + '>' + escapeHtml(text) + '</text>';
}

function _r(v) { return Math.round(v * 100) / 100; }

function _line(x1, y1, x2, y2, stroke, width, extra) {
  return '<line x1="' + _r(x1) + '" y1="' + _r(y1) + '" x2="' + _r(x2) + '" y2="' + _r(y2) +
    '" stroke="' + stroke + '" stroke-width="' + width + '" ' + (extra || '') + '/>';
}

// Solid lines of one stroke ([x1, y1, x2, y2] each) as one path: a grid drawn
// as one element rather than one per line, which the page lays out and keeps
// at a fraction of the cost. Dashed lines stay separate elements, each with
// its own dash pattern.
function _lines(segs, stroke, width) {
  if (segs.length === 0) return '';
  let d = '';
  for (const [x1, y1, x2, y2] of segs) d += 'M' + _r(x1) + ',' + _r(y1) + 'L' + _r(x2) + ',' + _r(y2);
  return '<path d="' + d + '" fill="none" stroke="' + stroke + '" stroke-width="' + width + '"/>';
}

// One significant step up: 0.0123 -> 0.02, 37 -> 40.
function _niceCeil(m) {
  const s = Math.pow(10, Math.floor(Math.log10(m)));
  return Math.ceil(m / s) * s;
}

// Grade colour for a magnitude against two limits (lower is better), or null
// when the value could not be formed.
function _gradeBelow(v, good, fair) {
  if (!_isNum(v)) return null;
  const a = Math.abs(v);
  return a < good ? GRADE.GOOD : (a < fair ? GRADE.FAIR : GRADE.POOR);
}

function _gradeAbove(v, good, fair) {
  if (!_isNum(v)) return null;
  return v > good ? GRADE.GOOD : (v > fair ? GRADE.FAIR : GRADE.POOR);
}

// Axis title of a field axis: angles in degrees, object heights in the design's unit.
function _fieldAxisTitle() {
  if (systemState && systemState.fieldType === 'object_height') return 'Field (' + (systemState.units || 'mm') + ')';
  return 'Field (deg)';
}

function _onAxisLabel(v) { return fieldLabel(v, { onAxisLabel: 'On-axis' }); }

// Why a per-field result could not be formed: the reply's own `failure` text
// (with its surface where one is named), or null for a sound result.
function _failureText(rec) {
  if (!rec || typeof rec.failure !== 'string' || rec.failure.trim() === '') return null;
  const text = rec.failure.trim();
  const s = rec.failed_surface;
  if (Number.isInteger(s) && !/surface\s+\d/i.test(text)) return text + ' (surface ' + s + ')';
  return text;
}

// A field's wavefront reply that holds no wavefront, and why; null when it holds one.
function _wavefrontFailure(wf) {
  if (!wf) return 'no wavefront: the request failed';
  const named = _failureText(wf);
  if (named) return named;
  return _isNum(wf.opd_rms) ? null : 'no wavefront: its rays were lost';
}

// Why a spot-diagram field has no spot: its failure, or no ray at the image.
function _spotFieldFailure(field) {
  const named = _failureText(field);
  if (named) return named;
  const wls = (field && field.per_wavelength) || [];
  for (const w of wls) { const t = _failureText(w); if (t) return t; }
  const alive = wls.reduce((n, w) => n + ((w.x || []).length || (_isNum(w.n_valid) ? w.n_valid : 0)), 0);
  return wls.length > 0 && alive === 0 ? 'no ray reaches the image' : null;
}

// Words in an SVG box, broken into lines of at most `chars` characters.
function _svgWrapped(x, y, text, chars, attrs, lineH) {
  const words = String(text).split(/\s+/);
  const lines = [];
  let cur = '';
  for (const w of words) {
    if (cur && (cur + ' ' + w).length > chars) { lines.push(cur); cur = w; } else cur = cur ? cur + ' ' + w : w;
  }
  if (cur) lines.push(cur);
  return lines.map((l, i) => _t(x, y + i * (lineH || 11), l, attrs)).join('');
}

function _nm(wlUm) { return _isNum(wlUm) ? Math.round(wlUm * 1000) + 'nm' : '—'; }

// Dots of one colour as a single path of zero-length round-capped strokes:
// one element per wavelength instead of one per ray.
function _dotPath(d, color, radius, wlIdx) {
  return '<path class="spot-dots" data-wl="' + wlIdx + '" d="' + d + '" stroke="' + color + '" stroke-width="' + (2 * radius) +
    '" stroke-linecap="round" opacity="0.75" fill="none"/>';
}

function _spotPlotHalf(spot) {
  let R = 0;
  for (const f of spot.fields) {
    for (const w of f.per_wavelength || []) if (_isNum(w.geometric_radius)) R = Math.max(R, w.geometric_radius);
  }
  return R < 1e-8 ? 0.01 : R;
}

function _spotReady(el, spot) {
  return !!(el && spot && Array.isArray(spot.fields) && spot.fields.length > 0);
}

function renderSpotDiagram(el, spot) {
  if (!_spotReady(el, spot)) return;
  const [W, H] = _viewSize(el, 400, 300, 200, 150);
  const nf = spot.fields.length;
  const P = _niceCeil(_spotPlotHalf(spot));
  const w = Math.max(Math.floor((W - (nf + 1) * 10) / nf), 60);
  const wl0 = spot.fields[0].per_wavelength || [];
  // With a wavelength legend the boxes start below it, so that the first
  // field's title ("On-axis") never runs into the legend.
  const y0 = wl0.length > 1 ? 34 : 22;
  const h = Math.max(H - y0 - 16, 60);
  const out = [_svgOpen(W, H, 'spot-diagram-svg')];
  spot.fields.forEach((field, i) => {
    const x0 = 10 + i * (w + 10);
    const cx = x0 + w / 2;
    const cy = y0 + h / 2;
    const r = Math.min(w, h) / 2 - 4;
    const wls = field.per_wavelength || [];
    out.push('<g class="spot-field" data-field="' + i + '">');
    out.push('<rect x="' + x0 + '" y="' + y0 + '" width="' + w + '" height="' + h + '" rx="3" fill="#111"/>');
    out.push('<circle cx="' + _r(cx) + '" cy="' + _r(cy) + '" r="' + _r(r) + '" fill="none" stroke="#2A2A2A"/>');
    out.push(_lines([[cx, y0, cx, y0 + h], [x0, cy, x0 + w, cy]], '#2A2A2A', 0.5));
    out.push(_t(cx, y0 - 5, _onAxisLabel(field.field_angle), 'text-anchor="middle" font-size="10" fill="#A0A0A0" ' + _UI_FONT));
    out.push(_t(x0 + w - 4, y0 + h - 4, '±' + formatNum(P) + ' mm', 'class="spot-scale" text-anchor="end" font-size="8" fill="#606060" ' + _MONO));
    let dots = '';
    wls.forEach((wl, k) => {
      const xs = wl.x || [];
      const ys = wl.y || [];
      const color = _wlColor(k);
      const ccx = _isNum(wl.centroid_x) ? wl.centroid_x : 0;
      const ccy = _isNum(wl.centroid_y) ? wl.centroid_y : 0;
      for (let j = 0; j < xs.length; j++) {
        const px = cx + (xs[j] - ccx) / P * r;
        const py = cy - (ys[j] - ccy) / P * r;
        if (!(px >= x0 && px <= x0 + w && py >= y0 && py <= y0 + h)) continue;
        dots += 'M' + _r(px) + ',' + _r(py) + 'h0';
      }
      if (dots) out.push(_dotPath(dots, color, 1, k));
      dots = '';
    });
    const failure = _spotFieldFailure(field);
    if (failure) {
      out.push('<g class="spot-failure">' + _svgWrapped(cx, cy - 6, failure, Math.max(12, Math.floor(w / 6)),
        'text-anchor="middle" font-size="9" fill="#EF5350" ' + _UI_FONT) + '</g>');
    }
    const w1 = wls[1];
    if (w1 && _isNum(w1.rms_radius) && w1.rms_radius / P * r <= r) {
      out.push('<circle class="spot-rms-circle" cx="' + _r(cx) + '" cy="' + _r(cy) + '" r="' + _r(w1.rms_radius / P * r) +
        '" fill="none" stroke="' + _wlColor(1) + '" stroke-width="0.8" stroke-dasharray="3,2" opacity="0.6"/>');
    }
    const mid = wls[Math.floor(wls.length / 2)];
    if (mid) {
      const text = _isNum(mid.rms_radius) ? 'RMS ' + formatNum(mid.rms_radius) + ' mm' : 'RMS —';
      out.push(_t(x0 + 4, y0 + h - 4, text, 'class="spot-rms" font-size="8" fill="#A0A0A0" ' + _MONO));
    }
    out.push('</g>');
  });
  if (wl0.length > 1) {
    wl0.forEach((wl, k) => {
      const x = 10 + k * 55;
      out.push('<rect x="' + x + '" y="4" width="8" height="8" fill="' + _wlColor(k) + '"/>');
      out.push(_t(x + 11, 12, _nm(wl.wavelength), 'font-size="9" fill="#A0A0A0" ' + _UI_FONT));
    });
  }
  out.push('</svg>');
  el.innerHTML = out.join('');
}

function renderSpotGrid(el, spot) {
  if (!_spotReady(el, spot)) return;
  const [W, H] = _viewSize(el, 400, 300, 200, 150);
  const nf = spot.fields.length;
  const nw = Math.max(1, (spot.fields[0].per_wavelength || []).length);
  const P = _niceCeil(_spotPlotHalf(spot));
  const cw = Math.floor((W - 46 - (nf + 1) * 4) / nf);
  const ch = Math.floor((H - 16 - (nw + 1) * 4) / nw);
  const out = [_svgOpen(W, H, 'spot-grid-svg')];
  spot.fields.forEach((f, i) => {
    out.push(_t(46 + 4 + i * (cw + 4) + cw / 2, 11, fieldLabel(f.field_angle), 'text-anchor="middle" font-size="9" fill="#666" ' + _UI_FONT));
  });
  for (let k = 0; k < nw; k++) {
    const y0 = 16 + 4 + k * (ch + 4);
    const color = _GRID_ROW_COLORS[k % 5];
    const wl = (spot.fields[0].per_wavelength || [])[k];
    const label = wl && _isNum(wl.wavelength) ? Math.round(wl.wavelength * 1000) + 'nm' : 'λ' + (k + 1);
    out.push('<rect x="2" y="' + y0 + '" width="42" height="' + ch + '" fill="#0e0e0e"/>');
    out.push(_t(23, y0 + ch / 2 + 3, label, 'text-anchor="middle" font-size="9" font-weight="500" fill="' + color + '" ' + _UI_FONT));
    spot.fields.forEach((f, i) => {
      const x0 = 46 + 4 + i * (cw + 4);
      const cx = x0 + cw / 2;
      const cy = y0 + ch / 2;
      const r = Math.min(cw, ch) / 2 - 3;
      const d = (f.per_wavelength || [])[k];
      out.push('<g class="spot-cell" data-field="' + i + '" data-wl="' + k + '">');
      out.push('<rect x="' + x0 + '" y="' + y0 + '" width="' + cw + '" height="' + ch + '" fill="#111"/>');
      out.push('<circle cx="' + _r(cx) + '" cy="' + _r(cy) + '" r="' + _r(Math.max(r, 0)) + '" fill="none" stroke="#222" stroke-width="0.7"/>');
      out.push(_lines([[cx, y0, cx, y0 + ch], [x0, cy, x0 + cw, cy]], '#1e1e1e', 0.5));
      if (d) {
        const xs = d.x || [];
        const ys = d.y || [];
        const ccx = _isNum(d.centroid_x) ? d.centroid_x : 0;
        const ccy = _isNum(d.centroid_y) ? d.centroid_y : 0;
        let dots = '';
        for (let j = 0; j < xs.length; j++) {
          dots += 'M' + _r(cx + (xs[j] - ccx) / P * r) + ',' + _r(cy - (ys[j] - ccy) / P * r) + 'h0';
        }
        if (dots) out.push(_dotPath(dots, color, 0.8, k));
        out.push(_t(x0 + cw - 3, y0 + ch - 3, _isNum(d.rms_radius) ? formatNum(d.rms_radius) : '—', 'class="cell-rms" text-anchor="end" font-size="6" fill="#444" ' + _MONO));
      }
      const failure = k === 0 ? _spotFieldFailure(f) : null;
      if (failure) {
        out.push('<g class="spot-failure">' + _svgWrapped(cx, cy - 4, failure, Math.max(10, Math.floor(cw / 6)),
          'text-anchor="middle" font-size="8" fill="#EF5350" ' + _UI_FONT, 10) + '</g>');
      }
      out.push('</g>');
    });
  }
  out.push(_t(W - 4, H - 3, '±' + formatNum(P) + ' mm', 'class="spot-scale" text-anchor="end" font-size="8" fill="#444" ' + _MONO));
  out.push('</svg>');
  el.innerHTML = out.join('');
}

function renderEncircledEnergy(el, spot, paraxial) {
  if (!_spotReady(el, spot)) return;
  const [W, H] = _viewSize(el, 400, 300, 240, 180);
  const L = 36, R = 10, T = 20, B = 50;
  const pw = W - L - R;
  const ph = H - T - B;
  const xMax = 1.1 * _spotPlotHalf(spot);
  const X = (d) => L + d / xMax * pw;
  const Y = (f) => T + ph - f * ph;
  const out = [_svgOpen(W, H, 'ee-svg')];
  out.push('<rect x="' + L + '" y="' + T + '" width="' + pw + '" height="' + ph + '" fill="#111"/>');
  out.push(_lines([20, 40, 60, 80, 100].map(p => [L, Y(p / 100), L + pw, Y(p / 100)]), '#222', 0.5));
  for (const p of [20, 40, 60, 80, 100]) {
    out.push(_t(L - 3, Y(p / 100) + 3, p + '%', 'text-anchor="end" font-size="7.5" fill="#555" ' + _MONO));
  }
  for (const p of [50, 80]) out.push(_line(L, Y(p / 100), L + pw, Y(p / 100), '#333', 0.8, 'stroke-dasharray="4,3"'));
  for (let k = 0; k <= 4; k++) {
    out.push(_t(X(xMax * k / 4), T + ph + 11, formatNum(xMax * k / 4), 'text-anchor="middle" font-size="7" fill="#555" ' + _MONO));
  }
  const fno = paraxial ? paraxial.fno : null;
  if (_isNum(fno) && fno !== 0) {
    const w0 = (spot.fields[0].per_wavelength || [])[0];
    const lam = (w0 && _isNum(w0.wavelength) ? w0.wavelength : 0.587) * 1e-3;
    const rA = 1.22 * lam * fno;
    if (rA >= 0 && rA <= xMax) {
      out.push(_line(X(rA), T, X(rA), T + ph, '#FFA726', 0.8, 'class="ee-airy" stroke-dasharray="3,3" opacity="0.7"'));
      out.push(_t(X(rA), T - 2, 'Airy', 'text-anchor="middle" font-size="7" fill="#FFA726" ' + _UI_FONT));
    }
  }
  spot.fields.forEach((f, i) => {
    const w0 = (f.per_wavelength || [])[0];
    const xs = w0 ? (w0.x || []) : [];
    if (!xs.length) return;
    const ys = w0.y || [];
    const ccx = _isNum(w0.centroid_x) ? w0.centroid_x : 0;
    const ccy = _isNum(w0.centroid_y) ? w0.centroid_y : 0;
    const d = xs.map((x, j) => Math.hypot(x - ccx, ys[j] - ccy)).sort((a, b) => a - b);
    let path = 'M' + _r(X(0)) + ',' + _r(Y(0));
    d.forEach((v, j) => { path += 'L' + _r(X(v)) + ',' + _r(Y((j + 1) / d.length)); });
    out.push('<path class="ee-curve" data-field="' + i + '" d="' + path + '" fill="none" stroke="' + _plotFieldColor(i, '#aaa') +
      '" stroke-width="1.5" opacity="0.9"/>');
  });
  out.push(_t(L + pw / 2, T + ph + 22, 'Radius (mm)', 'text-anchor="middle" font-size="8" fill="#888" ' + _UI_FONT));
  out.push('<text transform="translate(10,' + (T + ph / 2) + ') rotate(-90)" text-anchor="middle" font-size="8" fill="#888" ' + _UI_FONT + '>EE (%)</text>');
  out.push(_t(L + pw / 2, 13, 'Encircled Energy', 'text-anchor="middle" font-size="10" fill="#A0A0A0" ' + _UI_FONT));
  spot.fields.forEach((f, i) => {
    const x = L + i * 46;
    const y = H - 10;
    out.push(_line(x, y - 3, x + 12, y - 3, _plotFieldColor(i, '#aaa'), 1.5));
    out.push(_t(x + 15, y, fieldLabel(f.field_angle), 'font-size="8" fill="#888" ' + _UI_FONT));
  });
  out.push('</svg>');
  el.innerHTML = out.join('');
}

// Share of surviving rays per field against the on-axis field; null for every
// field when no ray survives on axis (there is nothing to compare with).
function _relIllumination(spot) {
  const totals = spot.fields.map(f => (f.per_wavelength || []).reduce((s, w) => s + (_isNum(w.n_valid) ? w.n_valid : 0), 0));
  const t0 = totals[0];
  return totals.map(t => (t0 > 0 ? Math.min(t / t0, 1) : null));
}

function _pctGrade(frac) { return _gradeAbove(_isNum(frac) ? frac * 100 : null, 80, 50); }

function renderRelIllumination(el, spot) {
  if (!_spotReady(el, spot)) return;
  const [W, H] = _viewSize(el, 400, 300, 240, 180);
  const L = 36, R = 100, T = 20, B = 30;
  const pw = W - L - R;
  const ph = H - T - B;
  const ri = _relIllumination(spot);
  const last = spot.fields[spot.fields.length - 1].field_angle;
  const F = _isNum(last) && last !== 0 ? last : 1;
  const X = (v) => L + v / F * pw;
  const Y = (f) => T + ph - f * ph;
  const out = [_svgOpen(W, H, 'ri-svg')];
  out.push('<rect x="' + L + '" y="' + T + '" width="' + pw + '" height="' + ph + '" fill="#111"/>');
  out.push(_lines([0, 1, 2, 3, 4].map(k => [X(F * k / 4), T, X(F * k / 4), T + ph]), '#222', 0.5));
  for (let k = 0; k <= 4; k++) {
    out.push(_t(X(F * k / 4), T + ph + 10, fieldLabel(F * k / 4), 'text-anchor="middle" font-size="7.5" fill="#555" ' + _MONO));
  }
  for (const p of [50, 80]) out.push(_line(L, Y(p / 100), L + pw, Y(p / 100), '#333', 0.8, 'stroke-dasharray="4,3"'));
  for (const p of [0, 50, 80, 100]) out.push(_t(L - 3, Y(p / 100) + 3, p + '%', 'text-anchor="end" font-size="7.5" fill="#555" ' + _MONO));
  const pts = spot.fields.map((f, i) => [f.field_angle, ri[i]]).filter(([v, r]) => _isNum(v) && _isNum(r));
  if (pts.length > 0) {
    const line = pts.map(([v, r], j) => (j ? 'L' : 'M') + _r(X(v)) + ',' + _r(Y(r))).join('');
    const area = line + 'L' + _r(X(pts[pts.length - 1][0])) + ',' + _r(Y(0)) + 'L' + _r(X(pts[0][0])) + ',' + _r(Y(0)) + 'Z';
    out.push('<path d="' + area + '" fill="#66BB6A" opacity="0.12"/>');
    out.push('<path class="ri-curve" d="' + line + '" fill="none" stroke="#66BB6A" stroke-width="1.8"/>');
  }
  out.push(_t(L + pw / 2, H - 4, _fieldAxisTitle(), 'class="axis-title" text-anchor="middle" font-size="8" fill="#888" ' + _UI_FONT));
  out.push(_t(L + pw / 2, 13, 'Relative Illumination', 'text-anchor="middle" font-size="10" fill="#A0A0A0" ' + _UI_FONT));
  const sx = W - R + 8;
  const pct = (f) => (_isNum(f) ? (f * 100).toFixed(1) + '%' : '—');
  const edge = ri[ri.length - 1];
  out.push(_t(sx, T + 8, 'RI', 'font-size="10" font-weight="bold" fill="#A0A0A0" ' + _UI_FONT));
  out.push(_t(sx, T + 24, 'Edge: ', 'font-size="8" fill="#666" ' + _UI_FONT));
  out.push(_t(sx + 30, T + 24, pct(edge), 'class="ri-edge" font-size="8" fill="' + (_pctGrade(edge) || '#A0A0A0') + '" ' + _MONO));
  out.push(_line(sx, T + 31, W - 6, T + 31, '#2A2A2A', 0.5));
  spot.fields.forEach((f, i) => {
    const y = T + 44 + i * 13;
    out.push(_t(sx, y, fieldLabel(f.field_angle), 'font-size="8" fill="#666" ' + _UI_FONT));
    out.push(_t(W - 8, y, pct(ri[i]), 'class="ri-value" data-field="' + i + '" text-anchor="end" font-size="8" fill="' +
      (_pctGrade(ri[i]) || '#A0A0A0') + '" ' + _MONO));
  });
  out.push('</svg>');
  el.innerHTML = out.join('');
}
