// Ray fan: transverse ray error against the normalised pupil coordinate, a
// tangential and a sagittal plot per field, one curve per wavelength, with a
// cross-hair read-out under the pointer.

function _fanSamples(wl, fan) {
  return fan === 'tan'
    ? { p: wl.tan_pupil || [], v: wl.tan_dy || [], ok: wl.tan_valid || [] }
    : { p: wl.sag_pupil || [], v: wl.sag_dx || [], ok: wl.sag_valid || [] };
}

function _fanSampleUsable(s, i) {
  return s.ok[i] !== false && _isNum(s.v[i]) && _isNum(s.p[i]);
}

function _fanHalfRange(fan) {
  let m = 0;
  for (const f of fan.fields) {
    for (const wl of f.per_wavelength || []) {
      for (const kind of ['tan', 'sag']) {
        const s = _fanSamples(wl, kind);
        for (let i = 0; i < s.v.length; i++) if (_fanSampleUsable(s, i)) m = Math.max(m, Math.abs(s.v[i]));
      }
    }
  }
  return _niceCeil(m < 1e-8 ? 0.001 : m);
}

// Value of one wavelength's fan at pupil p: linear between the first valid
// pair of samples that brackets p, or null.
function _fanValueAt(s, p) {
  for (let i = 0; i + 1 < s.p.length; i++) {
    if (!(s.p[i] <= p && p <= s.p[i + 1])) continue;
    if (!_fanSampleUsable(s, i) || !_fanSampleUsable(s, i + 1)) continue;
    const span = s.p[i + 1] - s.p[i];
    const t = span > 0 ? (p - s.p[i]) / span : 0;
    return s.v[i] + t * (s.v[i + 1] - s.v[i]);
  }
  return null;
}

function _fanPath(s, left, w, cy, A, h) {
  let d = '';
  let run = 0;
  let seg = '';
  for (let i = 0; i < s.p.length; i++) {
    if (!_fanSampleUsable(s, i)) {
      if (run > 1) d += seg;
      run = 0;
      seg = '';
      continue;
    }
    const x = left + (s.p[i] + 1) / 2 * w;
    const y = cy - s.v[i] / A * h / 2;
    seg += (run ? 'L' : 'M') + _r(x) + ',' + _r(y);
    run++;
  }
  if (run > 1) d += seg;
  return d;
}

// Why a field's fans hold no curve: its failure text, or every ray lost.
function _fanFieldFailure(field) {
  const named = _failureText(field);
  if (named) return named;
  const wls = (field && field.per_wavelength) || [];
  for (const wl of wls) { const t = _failureText(wl); if (t) return t; }
  for (const wl of wls) {
    for (const kind of ['tan', 'sag']) {
      const smp = _fanSamples(wl, kind);
      for (let i = 0; i < smp.v.length; i++) if (_fanSampleUsable(smp, i)) return null;
    }
  }
  return wls.length > 0 ? 'every ray of this field is lost' : null;
}

function renderRayFan(el, fan) {
  if (!el || !fan || !Array.isArray(fan.fields) || fan.fields.length === 0) return;
  const [W, H] = _viewSize(el, 400, 300, 200, 150);
  const nf = fan.fields.length;
  const A = _fanHalfRange(fan);
  // The left margin fits the longest field label ("48.0 mm" as well as "0°").
  const longest = Math.max(...fan.fields.map(f => fieldLabel(f.field_angle).length));
  const lm = Math.max(38, Math.ceil(longest * 6.2) + 12);
  const w = Math.max(Math.floor((W - lm - 20) / 2), 60);
  const h = Math.max(Math.floor((H - 16 - 14 - (nf + 1) * 8) / nf), 40);
  const plots = [];
  const out = [_svgOpen(W, H, 'ray-fan-svg')];
  out.push(_t(lm + w / 2, 12, 'Tangential', 'text-anchor="middle" font-size="10" fill="#A0A0A0" ' + _UI_FONT));
  out.push(_t(lm + 10 + w + w / 2, 12, 'Sagittal', 'text-anchor="middle" font-size="10" fill="#A0A0A0" ' + _UI_FONT));
  fan.fields.forEach((field, fi) => {
    const top = 24 + fi * (h + 8);
    const cy = top + h / 2;
    out.push(_t(lm - 10, cy + 3, fieldLabel(field.field_angle), 'text-anchor="end" font-size="9" fill="#A0A0A0" ' + _UI_FONT));
    for (const [kind, left] of [['tan', lm], ['sag', lm + 10 + w]]) {
      plots.push({ field: fi, fan: kind, left, top, w, h, cy, A });
      out.push('<g class="fan-plot" data-field="' + fi + '" data-fan="' + kind + '">');
      out.push('<rect x="' + left + '" y="' + top + '" width="' + w + '" height="' + h + '" rx="2" fill="#111"/>');
      out.push(_lines([[left, cy, left + w, cy], [left + w / 2, top, left + w / 2, top + h]], '#2A2A2A', 0.5));
      out.push(_t(left + 3, top + 8, formatNum(A), 'font-size="7" fill="#606060" ' + _MONO));
      out.push(_t(left + 3, top + h - 3, '-' + formatNum(A), 'font-size="7" fill="#606060" ' + _MONO));
      (field.per_wavelength || []).forEach((wl, k) => {
        const d = _fanPath(_fanSamples(wl, kind), left, w, cy, A, h);
        if (d) {
          out.push('<path class="fan-curve" data-wl="' + k + '" d="' + d + '" fill="none" stroke="' + _wlColor(k) +
            '" stroke-width="1.2" stroke-linejoin="round"/>');
        }
      });
      out.push('</g>');
    }
    const failure = _fanFieldFailure(field);
    if (failure) {
      out.push(_t(lm + 10 + w, cy + 3, failure, 'class="fan-failure" text-anchor="middle" font-size="9" fill="#EF5350" ' + _UI_FONT));
    }
  });
  const wl0 = fan.fields[0].per_wavelength || [];
  if (wl0.length > 1) {
    wl0.forEach((wl, k) => {
      const x = lm + k * 55;
      out.push('<rect x="' + x + '" y="' + (H - 16) + '" width="18" height="4" fill="' + _wlColor(k) + '"/>');
      out.push(_t(x + 21, H - 12, _nm(wl.wavelength), 'font-size="8" fill="#A0A0A0" ' + _UI_FONT));
    });
  }
  for (const p of plots) {
    out.push('<rect class="fan-hit" x="' + p.left + '" y="' + p.top + '" width="' + p.w + '" height="' + p.h + '" fill="transparent"/>');
  }
  out.push('<g id="fan-xhair"></g></svg>');

  el.style.position = 'relative';
  const tip = el.querySelector(':scope > .fan-tip');
  el.innerHTML = out.join('');
  if (tip) el.appendChild(tip);
  initRayFanHover(el, fan, plots);
}

function _fanTip(el) {
  let tip = el.querySelector(':scope > .fan-tip');
  if (tip) return tip;
  tip = document.createElement('div');
  tip.className = 'fan-tip';
  tip.style.cssText = 'position:absolute;pointer-events:none;background:#1C1C1C;border:1px solid #3A3A3A;' +
    'border-radius:4px;padding:6px 9px;font:11px ui-monospace,Menlo,Consolas,monospace;color:#E0E0E0;' +
    'line-height:1.6;white-space:nowrap;z-index:20;display:none;';
  el.appendChild(tip);
  return tip;
}

// The hover touches only the cross-hair group and the read-out: the plots
// themselves are never redrawn under the pointer.
function initRayFanHover(el, fan, plots) {
  const svg = el.querySelector('svg.ray-fan-svg');
  if (!svg) return;
  const xhair = svg.querySelector('#fan-xhair');
  const tip = _fanTip(el);
  const clear = () => { xhair.innerHTML = ''; tip.style.display = 'none'; };
  svg.addEventListener('mouseleave', clear);
  svg.addEventListener('mousemove', (ev) => {
    const box = svg.getBoundingClientRect();
    const mx = ev.clientX - box.left;
    const my = ev.clientY - box.top;
    const plot = plots.find(p => mx >= p.left && mx <= p.left + p.w && my >= p.top && my <= p.top + p.h);
    if (!plot) { clear(); return; }
    const p = (mx - plot.left) / plot.w * 2 - 1;
    const field = fan.fields[plot.field];
    let marks = _line(mx, plot.top, mx, plot.top + plot.h, '#444', 0.8, 'stroke-dasharray="3,2"');
    const lines = ['<div style="color:#888">' + (plot.fan === 'tan' ? 'T' : 'S') + ' · ' +
      escapeHtml(fieldLabel(field.field_angle)) + ' · p=' + (p >= 0 ? '+' : '') + p.toFixed(3) + '</div>'];
    (field.per_wavelength || []).forEach((wl, k) => {
      const v = _fanValueAt(_fanSamples(wl, plot.fan), p);
      const color = _wlColor(k);
      if (v !== null) {
        const y = Math.min(plot.top + plot.h, Math.max(plot.top, plot.cy - v / plot.A * plot.h / 2));
        marks += '<circle cx="' + _r(mx) + '" cy="' + _r(y) + '" r="3" fill="' + color + '" stroke="#111" stroke-width="1"/>';
      }
      const wlText = _isNum(wl.wavelength) ? Math.round(wl.wavelength * 1000) : '?';
      lines.push('<div class="fan-tip-row"><span style="display:inline-block;width:8px;height:8px;background:' + color +
        ';margin-right:5px"></span>' + wlText + 'nm: ' + (v !== null ? escapeHtml(formatNum(v)) + ' mm' : '—') + '</div>');
    });
    xhair.innerHTML = marks;
    tip.innerHTML = lines.join('');
    tip.style.display = 'block';
    const tw = tip.offsetWidth;
    const th = tip.offsetHeight;
    let left = mx + 14;
    if (left + tw > box.width - 4) left = mx - 14 - tw;
    const top = Math.max(4, Math.min(box.height - th - 4, my - th / 2));
    tip.style.left = (svg.offsetLeft + left) + 'px';
    tip.style.top = (svg.offsetTop + top) + 'px';
  });
}
