// MTF at one frequency (bars per field from the FFT curves), the through-focus
// MTF panel (asked of the native side) and the through-focus Strehl estimate
// (Maréchal approximation from each field's rms wavefront error).

function _firstWavefrontEntry() {
  return Array.isArray(_cachedWavefront) && _cachedWavefront.length > 0 ? _cachedWavefront[0] : null;
}

function _wavefrontCutoff() {
  const wf = _firstWavefrontEntry();
  return wf && _isNum(wf.cutoff) && wf.cutoff > 0 ? wf.cutoff : 200;
}

// A curve read at frequency f: clamped at both ends, linear inside; null with
// fewer than two frequencies.
function _curveAt(freqs, values, f) {
  if (!Array.isArray(freqs) || !Array.isArray(values) || freqs.length < 2) return null;
  if (f <= freqs[0]) return values[0];
  const n = freqs.length - 1;
  if (f >= freqs[n]) return values[n];
  for (let i = 0; i < n; i++) {
    if (freqs[i] <= f && f <= freqs[i + 1]) {
      const a = values[i];
      const b = values[i + 1];
      if (!_isNum(a) || !_isNum(b)) return null;
      const span = freqs[i + 1] - freqs[i];
      return span > 0 ? a + (f - freqs[i]) / span * (b - a) : a;
    }
  }
  return null;
}

function renderMtfAtFrequencyInEl(el) {
  if (!el) return;
  if (!_firstWavefrontEntry()) { el.innerHTML = _analysisPlaceholderHtml('MTF at Frequency'); return; }
  const cutoff = _wavefrontCutoff();
  const maxF = Math.round(0.99 * cutoff);
  if (el._mtfFreq == null) el._mtfFreq = Math.round(cutoff / 3);
  if (el._mtfNormDL == null) el._mtfNormDL = false;
  let slider = el.querySelector('.mtffreq-slider');
  if (!slider) {
    el.innerHTML = '<div class="mtffreq-controls" style="display:flex;align-items:center;gap:8px;height:30px;padding:0 8px;font-size:11px;color:#A0A0A0">' +
      '<span>Frequency</span><input type="range" class="mtffreq-slider" min="1" step="1" style="flex:1;min-width:60px">' +
      '<span class="mtffreq-label" style="font-family:monospace;min-width:70px"></span>' +
      '<label style="display:flex;align-items:center;gap:4px"><input type="checkbox" class="mtffreq-normdl">Normalize to diffraction limit</label></div>' +
      '<div class="mtffreq-plot"></div>';
    slider = el.querySelector('.mtffreq-slider');
    slider.max = String(maxF);
    slider.value = String(Math.round(el._mtfFreq));
    el.querySelector('.mtffreq-label').textContent = Math.round(el._mtfFreq) + ' lp/mm';
    slider.addEventListener('input', () => {
      el._mtfFreq = Math.round(Number(slider.value));
      el.querySelector('.mtffreq-label').textContent = el._mtfFreq + ' lp/mm';
      _renderMtfAtFreqSvg(el);
    });
    el.querySelector('.mtffreq-normdl').addEventListener('change', (ev) => {
      el._mtfNormDL = ev.target.checked;
      _renderMtfAtFreqSvg(el);
    });
  } else {
    slider.max = String(maxF);
    slider.value = String(Math.round(Math.min(el._mtfFreq, 0.99 * cutoff)));
  }
  _renderMtfAtFreqSvg(el);
}

function _renderMtfAtFreqSvg(el) {
  const plot = el.querySelector('.mtffreq-plot');
  const wfs = Array.isArray(_cachedWavefront) ? _cachedWavefront : [];
  if (!plot || wfs.length === 0) return;
  const cutoff = _wavefrontCutoff();
  const Ft = Math.min(el._mtfFreq, 0.99 * cutoff);
  const norm = !!el._mtfNormDL;
  const fields = (systemState && Array.isArray(systemState.fields)) ? systemState.fields : [];
  const bars = wfs.map((wf) => {
    const why = _wavefrontFailure(wf);
    if (why) return { failure: why, T: 0, S: 0, ref: 1 };
    const at = (v) => _curveAt(wf.freq_cycles_mm, v, Ft);
    const tRaw = Math.max(0, at(wf.tan_mtf) || 0);
    const sRaw = Math.max(0, at(wf.sag_mtf) || 0);
    const dv = at(wf.dl_mtf);
    const dRaw = Math.max(1e-6, dv == null ? 1 : dv);
    return norm ? { T: Math.min(1, tRaw / dRaw), S: Math.min(1, sRaw / dRaw), ref: 1 }
      : { T: Math.min(1, tRaw), S: Math.min(1, sRaw), ref: Math.min(1, dRaw) };
  });
  const W = Math.max(el.clientWidth || 400, 240);
  const H = Math.max((el.clientHeight || 300) - 36, 160);
  const L = 38, R = 16, T = 12, B = 46;
  const pw = W - L - R;
  const ph = H - T - B;
  const Y = (v) => T + ph - v * ph;
  const out = [_svgOpen(W, H, 'mtffreq-svg')];
  out.push('<rect x="' + L + '" y="' + T + '" width="' + pw + '" height="' + ph + '" fill="#111"/>');
  out.push(_lines([0, 0.25, 0.75, 1].map(v => [L, Y(v), L + pw, Y(v)]), '#222', 0.5), _lines([[L, Y(0.5), L + pw, Y(0.5)]], '#333', 1));
  for (const v of [0, 0.25, 0.5, 0.75, 1]) {
    out.push(_t(L - 4, Y(v) + 3, v.toFixed(2), 'text-anchor="end" font-size="8" fill="#555" ' + _MONO));
  }
  const n = bars.length;
  const gw = (pw - 10 * (n + 1)) / n;
  const bw = Math.max(2, (gw - 3) / 2);
  bars.forEach((b, i) => {
    const gx = L + 10 + i * (gw + 10);
    const color = _plotFieldColor(i, '#aaa');
    if (b.failure) {
      // No bars for a field without a wavefront: its reason stands in their place.
      out.push(_svgWrapped(gx + gw / 2, Y(0.5), b.failure, Math.max(10, Math.floor(gw / 5)),
        'class="mtffreq-failure" text-anchor="middle" font-size="8" fill="#EF5350" ' + _UI_FONT, 10));
      out.push(_t(gx + gw / 2, Y(0) + 20, fieldLabel(fields[i] == null ? 0 : fields[i]), 'text-anchor="middle" font-size="8" fill="#888" ' + _UI_FONT));
      return;
    }
    [['T', b.T, 0.95, 0], ['S', b.S, 0.45, bw + 3]].forEach(([name, v, op, dx]) => {
      const hh = Math.max(0.5, v * ph);
      out.push('<rect class="mtffreq-bar" data-field="' + i + '" data-kind="' + name + '" data-value="' + v.toFixed(4) + '" x="' + _r(gx + dx) +
        '" y="' + _r(Y(0) - hh) + '" width="' + _r(bw) + '" height="' + _r(hh) + '" fill="' + color + '" opacity="' + op + '"/>');
      if (hh > 6) out.push(_t(gx + dx + bw / 2, Y(0) - hh - 2, v.toFixed(2), 'text-anchor="middle" font-size="7" fill="#A0A0A0" ' + _MONO));
      out.push(_t(gx + dx + bw / 2, Y(0) + 9, name, 'text-anchor="middle" font-size="7" fill="#666" ' + _UI_FONT));
    });
    out.push(_line(gx - 2, Y(b.ref), gx + gw + 2, Y(b.ref), '#555', 1, 'stroke-dasharray="3,2"'));
    out.push(_t(gx + gw / 2, Y(0) + 20, fieldLabel(fields[i] == null ? 0 : fields[i]), 'text-anchor="middle" font-size="8" fill="#888" ' + _UI_FONT));
  });
  const ly = H - 8;
  let lx = L;
  wfs.forEach((_, i) => {
    out.push('<rect x="' + lx + '" y="' + (ly - 7) + '" width="7" height="7" fill="' + _plotFieldColor(i, '#aaa') + '"/>');
    out.push(_t(lx + 10, ly, fieldLabel(fields[i] == null ? 0 : fields[i]), 'font-size="8" fill="#888" ' + _UI_FONT));
    lx += 46;
  });
  out.push(_t(lx + 6, ly, 'T=solid  S=faded  ---=diffr.limit', 'font-size="8" fill="#555" xml:space="preserve" ' + _UI_FONT));
  out.push(_t(W - R, ly, '@ ' + Math.round(Ft) + ' lp/mm', 'class="mtffreq-at" text-anchor="end" font-size="9" fill="#A0A0A0" ' + _MONO));
  out.push('</svg>');
  plot.innerHTML = out.join('');
}

function renderThroughFocusMtfInEl(el) {
  if (!el) return;
  // Built once per element (the curves come from its Compute); built again
  // only where its content was replaced, as by an empty state.
  if (el._tfmtfInit && el.querySelector('.tfmtf-chart')) return;
  if (el._tfChart) { el._tfChart.destroy(); el._tfChart = null; }
  el._tfmtfInit = true;
  const fields = (systemState && Array.isArray(systemState.fields)) ? systemState.fields.slice() : [];
  const sel = 'style="background:#222;color:#ccc;border:1px solid #333;font-size:11px"';
  el.innerHTML = '<div class="tfmtf-bar" style="display:flex;align-items:center;gap:6px;padding:4px 8px;font-size:11px;color:#A0A0A0">' +
    'Freq:<select class="tfmtf-freq" ' + sel + '>' + [10, 20, 40, 80, 120, 200].map(f =>
      '<option value="' + f + '"' + (f === 40 ? ' selected' : '') + '>' + f + ' lp/mm</option>').join('') + '</select>' +
    'Field:<select class="tfmtf-field" ' + sel + '>' + fields.map((f, i) =>
      '<option value="' + i + '">' + escapeHtml(_onAxisLabel(f)) + '</option>').join('') + '</select>' +
    '±<input class="tfmtf-range" type="number" value="0.2" step="0.05" min="0.01" max="5" style="width:52px;background:#222;color:#ccc;border:1px solid #333;font-size:11px">mm' +
    '<button type="button" class="tfmtf-compute" style="font-size:11px;padding:2px 10px">Compute</button>' +
    '<span class="tfmtf-status" style="color:#888"></span></div>' +
    '<div style="flex:1;min-height:0;position:relative;height:calc(100% - 56px)"><canvas class="tfmtf-chart" width="300" height="150"></canvas></div>' +
    '<div style="display:flex;gap:12px;padding:2px 8px;font-size:9px;color:#A0A0A0">' +
    '<span><span style="display:inline-block;width:16px;height:2px;background:#4FC3F7"></span> Tangential</span>' +
    '<span><span style="display:inline-block;width:16px;height:2px;background:repeating-linear-gradient(90deg,#4FC3F7 0 4px,transparent 4px 7px)"></span> Sagittal</span>' +
    '<span class="tfmtf-best" style="margin-left:auto;font-family:monospace"></span></div>';
  const q = (c) => el.querySelector('.' + c);
  // The chart is made with its first curves (an empty chart drawn and then
  // drawn again when the reply arrives costs a second full draw); later
  // replies update it in place.
  const makeChart = (points) => {
    const line = (label, width, dash, data) => ({ label, data, borderColor: '#4FC3F7', borderWidth: width, borderDash: dash, tension: 0.3, pointRadius: 0 });
    const axisTitle = (text) => ({ display: true, text, color: '#606060', font: { size: 9 } });
    const ticks = { color: '#A0A0A0', font: { size: 9 } };
    el._tfChart = new Chart(q('tfmtf-chart'), {
      type: 'line',
      data: { datasets: [line('Tangential', 2, [], points[0]), line('Sagittal', 1.5, [4, 3], points[1])] },
      options: {
        responsive: true, maintainAspectRatio: false, animation: false, parsing: false, normalized: true,
        interaction: { mode: 'nearest', axis: 'x', intersect: false },
        plugins: Object.assign({}, _CHART_PLUGINS_OFF, {
          tooltip: { callbacks: {
            title: (items) => (items.length ? 'Δf = ' + Number(items[0].parsed.x).toFixed(3) + ' mm' : ''),
            label: (item) => ' ' + item.dataset.label + ': ' + Number(item.parsed.y).toFixed(3),
          } },
        }),
        scales: {
          x: { type: _CHART_AXIS, title: axisTitle('Defocus (mm)'), ticks, grid: { color: '#2A2A2A' } },
          y: { type: _CHART_AXIS, min: 0, max: 1.05, title: axisTitle('MTF'), ticks: Object.assign({ stepSize: 0.2 }, ticks),
            grid: { color: '#2A2A2A' } },
        },
      },
    });
  };
  const showCurves = (r) => {
    const xs = Array.isArray(r.defocus_mm) ? r.defocus_mm : [];
    const pick = (ys) => { const v = Array.isArray(ys) ? ys : []; return xs.map((x, i) => ({ x, y: v[i] })); };
    const points = [pick(r.mtf_tangential), pick(r.mtf_sagittal)];
    if (el._tfChart) {
      el._tfChart.data.datasets[0].data = points[0];
      el._tfChart.data.datasets[1].data = points[1];
      el._tfChart.update('none');
      el._tfChart.resize();
      return;
    }
    const canvas = q('tfmtf-chart');
    if (typeof Chart !== 'undefined' && canvas && canvas.isConnected) makeChart(points);
  };
  const compute = async () => {
    const status = q('tfmtf-status');
    if (typeof shell === 'undefined' || !shell.available) { status.textContent = 'Backend required'; showCurves({}); return; }
    const btn = q('tfmtf-compute');
    btn.disabled = true;
    status.textContent = 'Computing…';
    q('tfmtf-best').textContent = '';
    const freq = Number(q('tfmtf-freq').value);
    const fi = Number(q('tfmtf-field').value);
    const range = Number(q('tfmtf-range').value);
    const fieldAngle = Number.isFinite(Number(fields[fi])) ? Number(fields[fi]) : 0;
    try {
      const r = await shell.invoke('through_focus_mtf', {
        surfaces: _sentSurfaceRows(), fieldAngle, wavelength: _primaryWavelengthNm() / 1000, targetFrequency: freq,
        defocusRange: Number.isFinite(range) && range !== 0 ? range : 0.2, nSteps: 21, gridSize: 16, fNumber: _fNumberOr8(),
      });
      showCurves(r);
      const why = _failureText(r);
      q('tfmtf-best').textContent = why ? 'No best focus'
        : 'Best focus: T=' + _fixedOrDash(r.best_focus_t, 4) + ' mm  S=' + _fixedOrDash(r.best_focus_s, 4) + ' mm';
      status.textContent = freq + ' lp/mm, ' + fieldLabel(fieldAngle) + (why ? ': ' + why : '');
      status.style.color = why ? '#EF5350' : '#888';
    } catch (err) {
      // A first request that fails leaves the axes, empty, beside the error;
      // a later one leaves the curves already drawn.
      if (!el._tfChart) showCurves({});
      status.textContent = 'Error: ' + String(err);
    } finally {
      btn.disabled = false;
    }
  };
  q('tfmtf-compute').addEventListener('click', compute);
  q('tfmtf-freq').addEventListener('change', compute);
  q('tfmtf-field').addEventListener('change', compute);
  compute();
}

function renderThroughFocusPsfInEl(el) {
  if (!el) return;
  if (!_firstWavefrontEntry() || !_cachedParaxial) { el.innerHTML = _analysisPlaceholderHtml('Through-Focus PSF'); return; }
  // Fields whose wavefront was formed; the others have no curve.
  const formed = _cachedWavefront.map(wf => (wf && !wf.failure && _isNum(wf.opd_rms) && _isNum(wf.strehl) ? wf : null));
  const base = formed.find(wf => wf);
  if (!base) {
    const failed = _cachedWavefront.find(wf => wf && wf.failure);
    el.innerHTML = '<div class="tfpsf-msg" style="padding:12px;color:#EF5350;font-size:11px">' +
      escapeHtml('No result: ' + (failed ? failed.failure : 'no field has a wavefront')) + '</div>';
    return;
  }
  // The working F-number of the traced image cone, from the cut-off.
  const F = _entryFNumber(base);
  if (!_isNum(F) || !(F > 0)) {
    el.innerHTML = '<div class="tfpsf-msg" style="padding:12px;color:#888;font-size:11px">F-number not available (mirror/telecentric system?)</div>';
    return;
  }
  const lam = _primaryWavelengthNm() * 1e-6;
  const delta = lam * F * F;
  const ds = Array.from({ length: 61 }, (_, i) => -4 * delta + 8 * delta * i / 60);
  // The field's Strehl ratio at focus times the Marechal factor of the
  // added defocus (rms |W| / (2 sqrt 3) waves).
  const strehlAt = (s0, d) => {
    const w = d / (8 * F * F * lam);
    const sd = Math.abs(w) / (2 * Math.sqrt(3));
    return s0 * Math.exp(-Math.pow(2 * Math.PI * sd, 2));
  };
  const W = Math.max(el.clientWidth || 400, 240);
  const H = Math.max(el.clientHeight || 300, 200);
  const L = 38, R = 90, T = 16, B = 30;
  const pw = W - L - R;
  const ph = H - T - B;
  const X = (d) => L + (d + 4 * delta) / (8 * delta) * pw;
  const Y = (s) => T + ph - Math.min(1, Math.max(0, s)) * ph;
  const path = (s0) => ds.map((d, i) => (i ? 'L' : 'M') + _r(X(d)) + ',' + _r(Y(strehlAt(s0, d)))).join('');
  const out = [_svgOpen(W, H, 'tfpsf-svg')];
  out.push('<rect x="' + L + '" y="' + T + '" width="' + pw + '" height="' + ph + '" fill="#111"/>');
  out.push(_lines([0, 1, 2, 3, 4, 5].map(k => [L, Y(k / 5), L + pw, Y(k / 5)]), '#222', 0.5));
  for (let k = 0; k <= 5; k++) {
    out.push(_t(L - 4, Y(k / 5) + 3, (k / 5).toFixed(1), 'text-anchor="end" font-size="8" fill="#555" ' + _MONO));
  }
  for (const d of [-delta, delta]) {
    out.push(_line(X(d), T, X(d), T + ph, '#555', 0.8, 'stroke-dasharray="4,3"'));
    out.push(_t(X(d), T + ph + 10, (d > 0 ? '+' : '-') + Math.round(Math.abs(d) * 1000) + 'µm', 'class="tfpsf-marker" text-anchor="middle" font-size="8" fill="#777" ' + _MONO));
  }
  out.push(_line(X(0), T, X(0), T + ph, '#555', 0.8), _t(X(0), T + ph + 10, 'Focus', 'text-anchor="middle" font-size="8" fill="#777" ' + _UI_FONT));
  out.push('<path d="' + path(1) + '" fill="none" stroke="#3A3A3A" stroke-width="1.2" stroke-dasharray="4,3"/>');
  const fields = (systemState && Array.isArray(systemState.fields)) ? systemState.fields : [];
  const legend = [];
  _cachedWavefront.forEach((wf, i) => {
    const color = _plotFieldColor(i, '#aaa');
    // A field without a wavefront has no through-focus curve (it is not perfect).
    const why = _wavefrontFailure(wf) || (_isNum(wf.strehl) ? null : 'no Strehl ratio');
    if (why) { legend.push([color, fieldLabel(fields[i] == null ? 0 : fields[i]), why]); return; }
    const s0 = Math.min(1, Math.max(0, wf.strehl));
    out.push('<path class="tfpsf-curve" data-field="' + i + '" data-strehl0="' + strehlAt(s0, 0).toFixed(4) + '" d="' + path(s0) +
      '" fill="none" stroke="' + color + '" stroke-width="1.6"/>');
    out.push('<circle cx="' + _r(X(0)) + '" cy="' + _r(Y(strehlAt(s0, 0))) + '" r="3" fill="' + color + '"/>');
    legend.push([color, fieldLabel(fields[i] == null ? 0 : fields[i])]);
  });
  out.push(_t(L + pw / 2, H - 4, 'Defocus (mm)', 'text-anchor="middle" font-size="8" fill="#888" ' + _UI_FONT));
  out.push('<text transform="translate(10,' + (T + ph / 2) + ') rotate(-90)" text-anchor="middle" font-size="8" fill="#888" ' + _UI_FONT + '>Strehl Ratio</text>');
  out.push(_t(L + pw / 2, 11, 'Through-Focus PSF (Maréchal)', 'text-anchor="middle" font-size="10" fill="#A0A0A0" ' + _UI_FONT));
  const lx = W - R + 8;
  let ly = T + 10;
  for (const [color, label, why] of legend) {
    out.push(_line(lx, ly - 3, lx + 14, ly - 3, color, 1.6, why ? 'opacity="0.3"' : ''), _t(lx + 18, ly, label, 'font-size="8" fill="#888" ' + _UI_FONT));
    ly += 13;
    if (why) {
      const wrapped = _svgWrapped(lx, ly - 2, why, 16, 'class="tfpsf-failure" font-size="7" fill="#EF5350" ' + _UI_FONT, 9);
      out.push(wrapped);
      ly += 9 * (wrapped.split('<text').length - 1) + 3;
    }
  }
  out.push(_line(lx, ly - 3, lx + 14, ly - 3, '#3A3A3A', 1.2, 'stroke-dasharray="4,3"'), _t(lx + 18, ly, 'Diff. limit', 'font-size="8" fill="#888" ' + _UI_FONT));
  ly += 20;
  out.push(_t(lx, ly, 'Rayleigh DOF:', 'font-size="8" fill="#666" ' + _UI_FONT));
  out.push(_t(lx, ly + 12, '±' + (delta * 1000).toFixed(1) + 'µm', 'class="tfpsf-dof" font-size="9" fill="#A0A0A0" ' + _MONO));
  out.push('</svg>');
  el.innerHTML = out.join('');
}
