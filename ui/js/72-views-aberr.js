// Chromatic focal shift with lateral colour, Seidel bars and sums, distortion
// and vignetting: a plot on the left, figures with their grades on the right.

// Ticks at 1-2-5 spacings for lo..hi with at most n intervals.
function _niceTicks(lo, hi, n) {
  const range = hi - lo;
  const step = Math.pow(10, Math.floor(Math.log10((range > 0 ? range : 0.001) / n)));
  let spacing = step;
  for (const m of [1, 2, 5, 10]) {
    if (Math.ceil(range / (step * m)) <= n) { spacing = step * m; break; }
  }
  const ticks = [];
  for (let v = Math.ceil(lo / spacing) * spacing; v <= hi + 0.01 * spacing; v += spacing) {
    ticks.push(Number(v.toPrecision(6)));
  }
  return ticks;
}

function _heading(x, y, text) {
  return _t(x, y, text, 'font-size="10" font-weight="bold" fill="#A0A0A0" ' + _UI_FONT);
}

function _rowLabel(x, y, text, size) {
  return _t(x, y, text, 'font-size="' + (size || 9) + '" fill="#666" ' + _UI_FONT);
}

// A figure right-aligned at x in its grade colour; "—" in grey when missing.
function _figure(x, y, text, color, cls, size) {
  return _t(x, y, text, 'class="' + (cls || 'fig') + '" text-anchor="end" font-size="' + (size || 9) + '" fill="' +
    (color || '#A0A0A0') + '" ' + _MONO);
}

function _plotRect(x, y, w, h) {
  return '<rect x="' + _r(x) + '" y="' + _r(y) + '" width="' + _r(w) + '" height="' + _r(h) + '" rx="2" fill="#111"/>';
}

function _finitePairs(xs, ys) {
  const pts = [];
  for (let i = 0; i < Math.min(xs.length, ys.length); i++) if (_isNum(xs[i]) && _isNum(ys[i])) pts.push([xs[i], ys[i]]);
  return pts;
}

function _polyline(pts, X, Y) {
  return pts.map(([a, b], j) => (j ? 'L' : 'M') + _r(X(a)) + ',' + _r(Y(b))).join('');
}

function renderChromatic(el, chromatic) {
  if (!el || !chromatic) return;
  const [W, H] = _viewSize(el, 500, 320, 280, 200);
  const split = Math.round(0.6 * W);
  const L = 14, T = 28, B = 14;
  const pw = split - 2 * L;
  const ph = H - T - B - 14;
  const wls = chromatic.focal_shift_wavelengths || [];
  const pts = _finitePairs(wls, chromatic.focal_shift_mm || []);
  const out = [_svgOpen(W, H, 'chromatic-svg')];
  out.push(_plotRect(L, T, pw, ph));
  if (pts.length > 0) {
    const x0 = pts[0][0];
    const x1 = pts[pts.length - 1][0];
    let lo = Math.min(...pts.map(p => p[1]));
    let hi = Math.max(...pts.map(p => p[1]));
    if (hi - lo === 0) { lo -= 0.0005; hi += 0.0005; }
    const X = (v) => L + (x1 > x0 ? (v - x0) / (x1 - x0) : 0.5) * pw;
    const Y = (v) => T + ph - (v - lo) / (hi - lo) * ph;
    const ticks = _niceTicks(lo, hi, 5);
    out.push(_lines(ticks.map(tk => [L, Y(tk), L + pw, Y(tk)]), '#2A2A2A', 0.5));
    for (const tk of ticks) out.push(_t(L + 2, Y(tk) - 2, tk.toFixed(3), 'font-size="7" fill="#606060" ' + _MONO));
    for (const [name, wl, color] of [['F', 0.48613, '#5599ff'], ['d', 0.58756, '#88cc44'], ['C', 0.65627, '#ff4444']]) {
      if (wl < Math.min(x0, x1) || wl > Math.max(x0, x1)) continue;
      out.push(_line(X(wl), T, X(wl), T + ph, color, 0.8, 'stroke-dasharray="3,3" opacity="0.8"'));
      out.push(_t(X(wl), T - 3, name, 'text-anchor="middle" font-size="9" font-weight="bold" fill="' + color + '" ' + _UI_FONT));
    }
    out.push('<path class="chromatic-curve" d="' + _polyline(pts, X, Y) + '" fill="none" stroke="#4FC3F7" stroke-width="1.5"/>');
    out.push(_t(L, T + ph + 10, x0.toFixed(2), 'font-size="7" fill="#606060" ' + _MONO));
    out.push(_t(L + pw, T + ph + 10, x1.toFixed(2), 'text-anchor="end" font-size="7" fill="#606060" ' + _MONO));
  }
  out.push(_lines([[L, T, L, T + ph], [L, T + ph, L + pw, T + ph]], '#444', 0.8));
  out.push(_t(L + pw / 2, T + ph + 12, 'Wavelength (µm)', 'text-anchor="middle" font-size="8" fill="#888" ' + _UI_FONT));
  out.push(_t(L + 2, T - 14, 'Focus shift (mm)', 'font-size="7.5" fill="#888" ' + _UI_FONT));
  out.push(_t(L + pw / 2, 12, 'Chromatic Focal Shift', 'text-anchor="middle" font-size="10" fill="#A0A0A0" ' + _UI_FONT));

  const sx = split + 8;
  const ex = W - 10;
  let y = 18;
  out.push(_heading(sx, y, 'Chromatic'));
  const mm = (v) => (_isNum(v) ? v.toFixed(4) + ' mm' : '—');
  const rows = [
    ['Axial Color (F–C)', chromatic.axial_color_mm, _gradeBelow(chromatic.axial_color_mm, 0.01, 0.1), 'chr-axial'],
    ['Focus F', chromatic.focus_f_mm, '#5599ff', 'chr-focus-f'],
    ['Focus C', chromatic.focus_c_mm, '#ff4444', 'chr-focus-c'],
    ['Sec. Spectrum', chromatic.secondary_spectrum_mm, '#A0A0A0', 'chr-secondary'],
  ];
  for (const [label, v, color, cls] of rows) {
    y += 16;
    out.push(_rowLabel(sx, y, label), _figure(ex, y, mm(v), _isNum(v) ? color : '#A0A0A0', cls));
  }
  y += 9;
  out.push(_line(sx, y, ex, y, '#2A2A2A', 0.5));
  y += 15;
  out.push(_heading(sx, y, 'Lateral CA'));
  y += 13;
  out.push(_t(sx, y, 'Field', 'font-size="8" fill="#555" ' + _UI_FONT), _t(ex, y, 'F–C (µm)', 'text-anchor="end" font-size="8" fill="#555" ' + _UI_FONT));
  const lat = chromatic.lateral_color_um || [];
  (chromatic.field_angles_deg || []).forEach((f, i) => {
    y += 15;
    const v = lat[i];
    out.push(_t(sx, y, _onAxisLabel(f), 'font-size="9" fill="' + _plotFieldColor(i) + '" ' + _UI_FONT));
    out.push(_figure(ex, y, _fixedOrDash(v, 2), _gradeBelow(v, 1, 5), 'chr-lateral'));
  });
  // A field off axis without a figure lost its chief ray; say so once.
  const angles = chromatic.field_angles_deg || [];
  if (angles.some((f, i) => _isNum(f) && f !== 0 && !_isNum(lat[i]))) {
    out.push(_t(sx, y + 14, '— chief ray lost', 'class="chr-lost-note" font-size="7.5" fill="#EF5350" ' + _UI_FONT));
  }
  out.push('</svg>');
  el.innerHTML = out.join('');
}

const _SEIDEL_TERMS = [
  ['si', 'SI', 'Spherical', '#4a9eff'], ['sii', 'SII', 'Coma', '#66BB6A'], ['siii', 'SIII', 'Astigmatism', '#FFA726'],
  ['siv', 'SIV', 'Petzval', '#AB47BC'], ['sv', 'SV', 'Distortion', '#EF5350'],
];

function _expOrDash(v) { return _isNum(v) ? v.toExponential(3) : '—'; }

function renderSeidel(el, seidel) {
  if (!el || !seidel) return;
  const [W, H] = _viewSize(el, 500, 320, 280, 200);
  const split = Math.round(0.58 * W);
  const cx0 = 14;
  const cy0 = 14 + 16;
  const cw = split - 2 * 14;
  const ch = H - cy0 - 14 - 10;
  const out = [_svgOpen(W, H, 'seidel-svg')];
  out.push(_t(cx0 + cw / 2, 18, 'Seidel Contributions per Surface', 'text-anchor="middle" font-size="10" fill="#A0A0A0" ' + _UI_FONT));
  out.push(_plotRect(cx0, cy0, cw, ch));
  const rows = Array.isArray(seidel.per_surface) ? seidel.per_surface : [];
  if (rows.length > 0) {
    const b = Math.max((cw - 4) / rows.length - 1, 2);
    let m = 1e-10;
    for (const row of rows) for (const [k] of _SEIDEL_TERMS) if (_isNum(row[k])) m = Math.max(m, Math.abs(row[k]));
    const zero = cy0 + ch / 2;
    out.push(_line(cx0, zero, cx0 + cw, zero, '#333', 0.8));
    rows.forEach((row, j) => {
      const gx = cx0 + 2 + j * (b + 1);
      _SEIDEL_TERMS.forEach(([k, , , color], s) => {
        const v = row[k];
        if (!_isNum(v) || Math.abs(v) < 1e-12) return;
        const hh = Math.max(Math.abs(v) / m * 0.43 * ch, 1);
        const y = v >= 0 ? zero - hh : zero;
        out.push('<rect class="seidel-bar" data-row="' + j + '" data-term="' + k + '" x="' + _r(gx + s * b / 5) + '" y="' + _r(y) +
          '" width="' + _r(b / 5) + '" height="' + _r(hh) + '" fill="' + color + '" opacity="0.85"/>');
      });
      out.push(_t(gx + b / 2, cy0 + ch - 2, row.label == null ? '' : String(row.label), 'text-anchor="middle" font-size="6" fill="#555" ' + _UI_FONT));
    });
  }
  const sx = split + 8;
  const ex = W - 10;
  let y = 18;
  out.push(_heading(sx, y, 'Seidel Sums'));
  y += 6;
  out.push(_line(sx, y, ex, y, '#2A2A2A', 0.5));
  for (const [k, short, long, color] of _SEIDEL_TERMS) {
    y += 16;
    const v = seidel[k];
    // The sums' colour squares are the bars' one legend.
    out.push('<rect class="seidel-legend" data-term="' + k + '" x="' + sx + '" y="' + (y - 7) + '" width="7" height="7" fill="' + color + '"/>');
    out.push(_t(sx + 11, y, short, 'font-size="9" fill="' + color + '" ' + _UI_FONT));
    out.push(_t(sx + 38, y, long, 'font-size="7.5" fill="#777" ' + _UI_FONT));
    out.push(_figure(ex, y, _expOrDash(v), _gradeBelow(v, 0.001, 0.1), 'seidel-sum'));
  }
  y += 9;
  out.push(_line(sx, y, ex, y, '#2A2A2A', 0.5));
  for (const [label, k] of [['CL (long. chrom.)', 'cl'], ['CT (trans. chrom.)', 'ct'], ['H (Lagrange)', 'lagrange_invariant']]) {
    y += 14;
    out.push(_rowLabel(sx, y, label), _figure(ex, y, _expOrDash(seidel[k]), '#A0A0A0', 'seidel-extra'));
  }
  out.push('</svg>');
  el.innerHTML = out.join('');
}

function _distortionGrade(maxAbs) {
  if (!_isNum(maxAbs)) return ['—', '#A0A0A0'];
  if (maxAbs < 0.5) return ['Excellent', GRADE.GOOD];
  if (maxAbs < 1) return ['Good', '#A5D6A7'];
  if (maxAbs < 2) return ['Fair', GRADE.FAIR];
  return ['Poor', GRADE.POOR];
}

// Every k-th sample from the first, for the side tables.
function _sampleRows(n, per) {
  const k = Math.max(1, Math.floor(n / per));
  const idx = [];
  for (let i = 0; i < n; i += k) idx.push(i);
  return idx;
}

function renderDistortion(el, dist) {
  if (!el || !dist || !Array.isArray(dist.field_angles_deg) || dist.field_angles_deg.length === 0) return;
  const [W, H] = _viewSize(el, 400, 300, 240, 180);
  const L = 42, R = 100, T = 20, B = 30;
  const pw = W - L - R;
  const ph = H - T - B;
  const fields = dist.field_angles_deg;
  const pct = dist.distortion_pct || [];
  const finite = pct.filter(_isNum);
  const maxAbs = finite.length ? Math.max(...finite.map(Math.abs)) : null;
  const D = _niceCeil(Math.max(maxAbs || 0, 0.001));
  const Fmax = _isNum(fields[fields.length - 1]) && fields[fields.length - 1] !== 0 ? fields[fields.length - 1] : 1;
  const X = (v) => L + (v + D) / (2 * D) * pw;
  const Y = (f) => T + ph - f / Fmax * ph;
  const out = [_svgOpen(W, H, 'distortion-svg')];
  out.push(_plotRect(L, T, pw, ph));
  const ticks = _niceTicks(-D, D, 6);
  // One decimal, or as many as the tick spacing needs to tell ticks apart.
  const spacing = ticks.length > 1 ? ticks[1] - ticks[0] : D;
  const digits = Math.min(4, Math.max(1, -Math.floor(Math.log10(spacing) + 1e-9)));
  // Vertical grid lines with the zero line among them, the horizontal ones
  // over both, then the labels.
  out.push(_lines(ticks.filter(tk => tk !== 0).map(tk => [X(tk), T, X(tk), T + ph]), '#222', 0.5),
    _lines(ticks.includes(0) ? [[X(0), T, X(0), T + ph]] : [], '#444', 1),
    _lines([0, 1, 2, 3, 4].map(k => [L, Y(Fmax * k / 4), L + pw, Y(Fmax * k / 4)]), '#222', 0.5));
  for (const tk of ticks) {
    out.push(_t(X(tk), T + ph + 10, tk.toFixed(digits) + '%', 'text-anchor="middle" font-size="7" fill="#555" ' + _MONO));
  }
  for (let k = 0; k <= 4; k++) {
    out.push(_t(L - 3, Y(Fmax * k / 4) + 3, fieldLabel(Fmax * k / 4), 'text-anchor="end" font-size="7" fill="#555" ' + _MONO));
  }
  const pts = _finitePairs(pct, fields);
  if (pts.length > 1) {
    out.push('<path class="distortion-curve" d="' + _polyline(pts, X, Y) + '" fill="none" stroke="#4FC3F7" stroke-width="1.8"/>');
  }
  // Off axis, distortion is measured only where the chief ray reaches the
  // image; with no such sample there is nothing to grade.
  const offAxis = fields.map((f, i) => i).filter(i => _isNum(fields[i]) && fields[i] !== 0);
  const measured = offAxis.filter(i => _isNum(pct[i]));
  const allLost = offAxis.length > 0 && measured.length === 0;
  const lostWhy = _failureText(dist) || (allLost ? 'Chief rays lost at every off-axis field: no distortion measured' : null);
  if (allLost) {
    out.push(_svgWrapped(L + pw / 2, T + ph / 2, lostWhy, Math.max(20, Math.floor(pw / 6)),
      'class="dist-lost" text-anchor="middle" font-size="10" fill="#EF5350" ' + _UI_FONT, 13));
  }
  out.push(_t(L + pw / 2, H - 4, 'Distortion (%)', 'text-anchor="middle" font-size="8" fill="#888" ' + _UI_FONT));
  out.push('<text class="axis-title" transform="translate(9,' + (T + ph / 2) + ') rotate(-90)" text-anchor="middle" font-size="8" fill="#888" ' +
    _UI_FONT + '>' + escapeHtml(_fieldAxisTitle()) + '</text>');
  out.push(_t(L + pw / 2, 13, 'Distortion', 'text-anchor="middle" font-size="10" fill="#A0A0A0" ' + _UI_FONT));

  const sx = W - R + 8;
  const ex = W - 6;
  const graded = allLost ? null : maxAbs;
  const [grade, gradeColor] = _distortionGrade(graded);
  const lastMeasured = measured.length ? pct[measured[measured.length - 1]] : null;
  const type = lastMeasured === null ? '—' : (lastMeasured < 0 ? 'Barrel' : 'Pincushion');
  out.push(_heading(sx, T + 8, 'Distortion'));
  out.push(_t(sx, T + 24, grade, 'class="dist-grade" font-size="10" font-weight="600" fill="' + gradeColor + '" ' + _UI_FONT));
  out.push(_t(sx, T + 38, 'Max: ' + (graded === null ? '—' : graded.toFixed(2) + '%'), 'class="dist-max" font-size="8" fill="#A0A0A0" ' + _MONO));
  out.push(_t(sx, T + 50, 'Type: ' + type, 'class="dist-type" font-size="8" fill="#A0A0A0" ' + _UI_FONT));
  out.push(_line(sx, T + 57, ex, T + 57, '#2A2A2A', 0.5));
  _sampleRows(fields.length, 5).forEach((i, j) => {
    const y = T + 70 + j * 13;
    const v = pct[i];
    out.push(_rowLabel(sx, y, fieldLabel(fields[i]), 8));
    out.push(_figure(ex, y, _isNum(v) ? v.toFixed(2) + '%' : '—', _gradeBelow(v, 1, 2), 'dist-row', 8));
  });
  if (!allLost && offAxis.length > measured.length) {
    const y = T + 70 + _sampleRows(fields.length, 5).length * 13 + 4;
    out.push(_t(sx, y, '— chief ray lost', 'class="dist-lost-note" font-size="7.5" fill="#EF5350" ' + _UI_FONT));
  }
  out.push('</svg>');
  el.innerHTML = out.join('');
}

function renderVignetting(el, vig) {
  if (!el || !vig || !Array.isArray(vig.field_angles_deg) || vig.field_angles_deg.length === 0) return;
  const [W, H] = _viewSize(el, 400, 300, 240, 180);
  const L = 36, R = 100, T = 20, B = 30;
  const pw = W - L - R;
  const ph = H - T - B;
  const fields = vig.field_angles_deg;
  const tr = vig.transmission || [];
  const Fmax = _isNum(fields[fields.length - 1]) && fields[fields.length - 1] !== 0 ? fields[fields.length - 1] : 1;
  const X = (v) => L + v / Fmax * pw;
  const Y = (f) => T + ph - f * ph;
  const out = [_svgOpen(W, H, 'vignetting-svg')];
  out.push(_plotRect(L, T, pw, ph));
  out.push(_lines([0, 1, 2, 3, 4].map(k => [X(Fmax * k / 4), T, X(Fmax * k / 4), T + ph]), '#222', 0.5));
  for (let k = 0; k <= 4; k++) {
    out.push(_t(X(Fmax * k / 4), T + ph + 10, fieldLabel(Fmax * k / 4), 'text-anchor="middle" font-size="7" fill="#555" ' + _MONO));
  }
  for (const p of [50, 80]) out.push(_line(L, Y(p / 100), L + pw, Y(p / 100), '#333', 0.8, 'stroke-dasharray="4,3"'));
  for (const p of [0, 50, 80, 100]) out.push(_t(L - 3, Y(p / 100) + 3, p + '%', 'text-anchor="end" font-size="7.5" fill="#555" ' + _MONO));
  const pts = _finitePairs(fields, tr);
  if (pts.length > 0) {
    const line = _polyline(pts, X, Y);
    out.push('<path d="' + line + 'L' + _r(X(pts[pts.length - 1][0])) + ',' + _r(Y(0)) + 'L' + _r(X(pts[0][0])) + ',' +
      _r(Y(0)) + 'Z" fill="#4FC3F7" opacity="0.12"/>');
    out.push('<path class="vignetting-curve" d="' + line + '" fill="none" stroke="#4FC3F7" stroke-width="1.8"/>');
  }
  out.push(_t(L + pw / 2, H - 4, _fieldAxisTitle(), 'class="axis-title" text-anchor="middle" font-size="8" fill="#888" ' + _UI_FONT));
  out.push(_t(L + pw / 2, 13, 'Vignetting / Transmission', 'text-anchor="middle" font-size="10" fill="#A0A0A0" ' + _UI_FONT));

  const sx = W - R + 8;
  const ex = W - 6;
  const edge = tr[fields.length - 1];
  const edgePct = _isNum(edge) ? edge * 100 : null;
  let grade = ['—', '#A0A0A0'];
  if (edgePct !== null) {
    grade = edgePct > 80 ? ['Low vignetting', GRADE.GOOD] : (edgePct > 50 ? ['Moderate', GRADE.FAIR] : ['High vignetting', GRADE.POOR]);
  }
  out.push(_heading(sx, T + 8, 'Vignetting'));
  out.push(_t(sx, T + 24, grade[0], 'class="vig-grade" font-size="9" font-weight="600" fill="' + grade[1] + '" ' + _UI_FONT));
  out.push(_t(sx, T + 38, 'Edge: ' + (edgePct === null ? '—' : edgePct.toFixed(1) + '%'), 'class="vig-edge" font-size="8" fill="#A0A0A0" ' + _MONO));
  out.push(_line(sx, T + 45, ex, T + 45, '#2A2A2A', 0.5));
  _sampleRows(fields.length, 6).forEach((i, j) => {
    const y = T + 58 + j * 13;
    const v = _isNum(tr[i]) ? tr[i] * 100 : null;
    out.push(_rowLabel(sx, y, fieldLabel(fields[i]), 8));
    out.push(_figure(ex, y, v === null ? '—' : v.toFixed(1) + '%', _gradeAbove(v, 80, 50), 'vig-row', 8));
  });
  out.push('</svg>');
  el.innerHTML = out.join('');
}
