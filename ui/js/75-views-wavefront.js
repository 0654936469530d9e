// Wavefront map with Zernike bars, the PSF (FFT or Huygens), the MTF chart of
// the right-hand panel and the MTF panel, and the switch between the four MTF
// methods. Dense images (OPD map, PSF) are painted on canvas under the SVG.

var mtfChart = null;
const _WF_WL_COLORS = ['#4a9eff', '#66BB6A', '#EF5350', '#FFA726', '#AB47BC'];
const _INFERNO = [[0, 0, 4], [23, 11, 59], [67, 10, 104], [107, 16, 114], [145, 21, 107], [186, 46, 101],
  [221, 91, 103], [250, 137, 112], [254, 191, 132], [252, 255, 164]];
const _MTF_METHODS = ['fft', 'huygens', 'geometric', 'polychromatic'];
const _MTF_METHOD_LABELS = { huygens: 'Huygens MTF', geometric: 'Geometric MTF', polychromatic: 'Polychromatic MTF' };

// Writes the colour of t into px[o..o+2] (an image's pixel bytes or a list).
function _infernoInto(px, o, t) {
  const i = Math.min(8, Math.floor(9 * t));
  const s = 9 * t - i;
  const a = _INFERNO[i];
  const b = _INFERNO[i + 1];
  px[o] = Math.round(a[0] + s * (b[0] - a[0]));
  px[o + 1] = Math.round(a[1] + s * (b[1] - a[1]));
  px[o + 2] = Math.round(a[2] + s * (b[2] - a[2]));
}

function _infernoColor(t) {
  const c = [0, 0, 0];
  _infernoInto(c, 0, t);
  return 'rgb(' + c[0] + ',' + c[1] + ',' + c[2] + ')';
}

function _fNumberOr8() {
  return _cachedParaxial && _isNum(_cachedParaxial.fno) ? _cachedParaxial.fno : 8.0;
}

// The working F-number of a wavefront entry's traced image cone, read back
// from its cut-off 1/(lambda F); the first-order value where it has none.
function _entryFNumber(entry) {
  const f = entry && _isNum(entry.cutoff) && entry.cutoff > 0 && _isNum(entry.wavelength) && entry.wavelength > 0
    ? 1 / (entry.wavelength * 1e-3 * entry.cutoff) : NaN;
  return Number.isFinite(f) && f > 0 ? f : _fNumberOr8();
}

function _sentSurfaceRows() {
  return surfaceData.filter(r => r && !r.isObj).map(serializeSurface);
}

// Blue - white - red on the symmetric scale [-A, +A], written into px[o..o+2].
function _opdInto(px, o, v, A) {
  const t = Math.min(1, Math.max(0, (v + A) / Math.max(1e-9, 2 * A)));
  if (t < 0.5) {
    const u = 2 * t;
    const rg = Math.round(30 + 225 * u);
    px[o] = rg; px[o + 1] = rg; px[o + 2] = Math.round(200 + 55 * u);
    return;
  }
  const gb = Math.round(255 - 225 * (2 * t - 1));
  px[o] = 255; px[o + 1] = gb; px[o + 2] = gb;
}

function renderWavefrontInEl(el) {
  if (!el || !Array.isArray(_cachedWavefront) || _cachedWavefront.length === 0) return;
  const wls = (systemState && Array.isArray(systemState.wavelengths) && systemState.wavelengths.length)
    ? systemState.wavelengths : [587.6];
  const fields = (systemState && Array.isArray(systemState.fields)) ? systemState.fields : [];
  const P = systemState && systemState.primaryWavelength != null ? systemState.primaryWavelength : Math.floor(wls.length / 2);
  if (_wfState.fieldIdx >= _cachedWavefront.length || _wfState.fieldIdx < 0) _wfState.fieldIdx = 0;
  if (_wfState.wlIdx == null || _wfState.wlIdx >= wls.length) _wfState.wlIdx = P;
  const fi = _wfState.fieldIdx;
  const wi = _wfState.wlIdx;
  const btn = (active, color, text, attrs) => '<button type="button" ' + attrs + ' style="display:block;width:100%;margin:0 0 3px;' +
    'padding:2px 0;font-size:10px;border-radius:3px;cursor:pointer;border:1px solid ' + (active ? color : '#2a2a2a') +
    ';color:' + (active ? color : '#555') + ';background:' + (active ? color + '28' : 'transparent') + '">' + escapeHtml(text) + '</button>';
  const fieldBtns = _cachedWavefront.map((_, i) => btn(i === fi, _plotFieldColor(i), fieldLabel(fields[i] == null ? 0 : fields[i], { digits: 0 }) + (_wavefrontFailure(_cachedWavefront[i]) ? ' ✕' : ''),
    'class="wf-field-btn" data-idx="' + i + '"' + (_wavefrontFailure(_cachedWavefront[i])
      ? ' title="' + escapeHtml(_wavefrontFailure(_cachedWavefront[i])) + '"' : ''))).join('');
  const wlBtns = wls.map((w, i) => btn(i === wi, _WF_WL_COLORS[i % 5], String(Math.round(w)), 'class="wf-wl-btn" data-idx="' + i + '"')).join('');
  // The map takes the element's whole height and its width less the 76 px
  // selector column. Without padding that is known before the markup below
  // is written, so the page is laid out once rather than twice.
  const mapSize = el.style.padding === '0px' ? [Math.max(0, el.clientWidth - 76), el.clientHeight] : null;
  el.innerHTML = '<div style="display:flex;height:100%;width:100%">' +
    '<div class="wf-map-area" style="flex:1;min-width:0;position:relative"></div>' +
    '<div class="wf-selectors" style="width:76px;flex:none;padding:6px 6px 0 0;box-sizing:border-box;overflow-y:auto">' +
    '<div style="font-size:9px;color:#666;margin-bottom:3px">Field</div>' + fieldBtns +
    '<div style="font-size:9px;color:#666;margin:6px 0 3px">λ (nm)</div>' + wlBtns + '</div></div>';
  el.querySelectorAll('.wf-field-btn, .wf-wl-btn').forEach(b => b.addEventListener('click', () => {
    const idx = Number(b.dataset.idx);
    const isField = b.classList.contains('wf-field-btn');
    if (isField ? idx === _wfState.fieldIdx : idx === _wfState.wlIdx) return;
    if (isField) _wfState.fieldIdx = idx; else _wfState.wlIdx = idx;
    renderWavefrontInEl(el);
  }));
  const area = el.querySelector('.wf-map-area');
  if (wi === P) { renderWavefront(area, _cachedWavefront[fi], fi, mapSize); return; }
  const key = 'f' + fi + '_w' + wi;
  if (_wfExtraCache[key]) { renderWavefront(area, _wfExtraCache[key], fi, mapSize); return; }
  area.innerHTML = '<div class="wf-status" style="padding:12px;color:#888;font-size:11px">Computing…</div>';
  if (typeof shell === 'undefined' || !shell.available) return;
  shell.invoke('wavefront_map', {
    surfaces: _sentSurfaceRows(), fieldAngle: fields[fi] == null ? 0 : fields[fi], wavelength: wls[wi] / 1000,
    gridSize: 128, fNumber: _fNumberOr8(),
  }).then((reply) => {
    _wfExtraCache[key] = reply;
    if (_wfState.fieldIdx === fi && _wfState.wlIdx === wi && area.isConnected) renderWavefront(area, reply, fi);
  }, () => {
    if (_wfState.fieldIdx === fi && _wfState.wlIdx === wi && area.isConnected) {
      area.innerHTML = '<div class="wf-status" style="padding:12px;color:#EF5350;font-size:11px">Failed</div>';
    }
  });
}

// In place of a plot: the field and why it has no result, in words.
function _failureHtml(fieldValue, why, cls) {
  return '<div class="' + (cls || 'field-failure') + '" style="padding:16px;color:#EF5350;font-size:11px;line-height:1.5">' +
    escapeHtml(_onAxisLabel(fieldValue) + ': ' + why) + '</div>';
}

function _fieldValueAt(i) {
  const fields = (systemState && Array.isArray(systemState.fields)) ? systemState.fields : [];
  return fields[i] == null ? 0 : fields[i];
}

// size: the content element's [width, height] where the caller knows it.
function renderWavefront(contentEl, data, fieldIdx, size) {
  if (!contentEl) return;
  const why = _wavefrontFailure(data);
  if (why) { contentEl.innerHTML = _failureHtml(_fieldValueAt(fieldIdx || 0), why, 'wf-failure'); return; }
  if (!Array.isArray(data.opd_grid) || !data.grid_size) return;
  const W = (size ? size[0] : contentEl.clientWidth) || 500;
  const H = (size ? size[1] : contentEl.clientHeight) || 400;
  const N = data.grid_size;
  const s = Math.max(20, Math.min(0.52 * W, H - 110));
  const mx = 22, my = 16;
  const zc = Array.isArray(data.zernike_coefficients) ? data.zernike_coefficients : [];
  const piston = _isNum(zc[0]) ? zc[0] : 0;
  let lo = Infinity, hi = -Infinity;
  for (const v of data.opd_grid) if (_isNum(v)) { lo = Math.min(lo, v - piston); hi = Math.max(hi, v - piston); }
  if (lo === Infinity) { lo = -1; hi = 1; }
  const A = Math.max(Math.abs(lo), Math.abs(hi), 0.01);
  const out = [_svgOpen(W, H, 'wavefront-svg')];
  out.push('<circle cx="' + _r(mx + s / 2) + '" cy="' + _r(my + s / 2) + '" r="' + _r(s / 2) + '" fill="none" stroke="#fff" stroke-opacity="0.5"/>');
  const bx = mx + s + 22;
  out.push('<defs><linearGradient id="wf-bar-grad" x1="0" y1="1" x2="0" y2="0"><stop offset="0" stop-color="rgb(30,30,200)"/>' +
    '<stop offset="0.5" stop-color="#fff"/><stop offset="1" stop-color="rgb(255,30,30)"/></linearGradient></defs>');
  out.push('<rect x="' + _r(bx) + '" y="' + my + '" width="12" height="' + _r(s) + '" fill="url(#wf-bar-grad)"/>');
  const aText = A < 0.01 ? '0.00' : A.toFixed(2);
  const lbl = 'font-size="8" fill="#A0A0A0" ' + _MONO;
  out.push(_t(bx + 16, my + 7, '+' + aText, 'class="wf-bar-top" ' + lbl), _t(bx + 16, my + s / 2 + 3, '0', lbl),
    _t(bx + 16, my + s, '−' + aText, 'class="wf-bar-bottom" ' + lbl), _t(bx + 3, my + s + 12, 'λ', lbl));
  const strehlColor = _gradeAbove(data.strehl, 0.8, 0.5) || '#A0A0A0';
  const stats = [
    ['RMS', _isNum(data.opd_rms) ? data.opd_rms.toFixed(3) + ' λ' : '—', '#E0E0E0', 'wf-rms'],
    ['P-V', _isNum(data.opd_pv) ? data.opd_pv.toFixed(3) + ' λ' : '—', '#E0E0E0', 'wf-pv'],
    ['Strehl', _isNum(data.strehl) ? (100 * data.strehl).toFixed(1) + '%' : '—', strehlColor, 'wf-strehl'],
    ['λ', _isNum(data.wavelength) ? Math.round(data.wavelength * 1000) + ' nm' : '—', '#E0E0E0', 'wf-wl'],
  ];
  stats.forEach(([label, value, color, cls], k) => {
    const y = my + s + 34 + k * 19;
    out.push(_t(bx, y, label, 'font-size="9" fill="#666" ' + _UI_FONT));
    out.push(_t(bx + 38, y, value, 'class="' + cls + '" font-size="10" fill="' + color + '" ' + _MONO));
  });
  const nz = Math.min(zc.length, 11);
  if (nz > 0) {
    const zx = mx, zy = my + s + 22, zw = s, zh = Math.max(40, H - (my + s + 22) - 16);
    const midY = zy + 12 + (zh - 24) / 2;
    let m = 0.001;
    for (let k = 0; k < nz; k++) if (_isNum(zc[k])) m = Math.max(m, Math.abs(zc[k]));
    out.push(_t(zx, zy + 6, 'Zernike coefficients (waves)', 'font-size="9" fill="#A0A0A0" ' + _UI_FONT));
    out.push(_line(zx, midY, zx + zw, midY, '#333', 0.8));
    const bw = zw / nz;
    for (let k = 0; k < nz; k++) {
      const c = _isNum(zc[k]) ? zc[k] : 0;
      const term = k + 1;
      const color = term === 4 ? '#64B5F6' : term === 11 ? '#EF9A9A' : term <= 3 ? '#A5D6A7' : '#B39DDB';
      const hh = Math.max(1, Math.abs(c) / m * 0.46 * (zh - 24));
      const x = zx + k * bw + bw * 0.2;
      const y = c >= 0 ? midY - hh : midY;
      out.push('<rect class="zernike-bar" data-term="' + term + '" x="' + _r(x) + '" y="' + _r(y) + '" width="' + _r(bw * 0.6) +
        '" height="' + _r(hh) + '" fill="' + color + '"/>');
      out.push(_t(x + bw * 0.3, zy + zh - 2, 'Z' + term, 'text-anchor="middle" font-size="7" fill="#666" ' + _UI_FONT));
      if (Math.abs(c) > 0.05 * m) {
        out.push(_t(x + bw * 0.3, c >= 0 ? y - 2 : y + hh + 8, c.toFixed(2), 'class="zernike-value" text-anchor="middle" font-size="7" fill="#A0A0A0" ' + _MONO));
      }
    }
  }
  out.push('</svg>');
  contentEl.innerHTML = '<div class="wf-view" style="position:relative;width:' + W + 'px;height:' + H + 'px">' + out.join('') +
    '<canvas class="wf-map" width="' + N + '" height="' + N + '" style="position:absolute;left:' + mx + 'px;top:' + my +
    'px;width:' + _r(s) + 'px;height:' + _r(s) + 'px;image-rendering:pixelated;pointer-events:none"></canvas></div>';
  const canvas = contentEl.querySelector('canvas.wf-map');
  const ctx = canvas.getContext('2d');
  if (!ctx) return;
  const img = ctx.createImageData(N, N);
  const px = img.data;
  const grid = data.opd_grid;
  // Grid row 0 is the pupil's bottom edge (v = -1): it is painted at the
  // bottom so that +y points up, as in the layout.
  for (let j = 0; j < N; j++) {
    for (let i = 0; i < N; i++) {
      const v = grid[j * N + i];
      if (!_isNum(v)) continue;
      const o = ((N - 1 - j) * N + i) * 4;
      _opdInto(px, o, v - piston, A);
      px[o + 3] = 255;
    }
  }
  ctx.putImageData(img, 0, 0);
}

function _psfSource(data, fieldIdx) {
  const hy = _psfMode === 'huygens' ? _cachedHuygensPsf[fieldIdx] : null;
  if (hy && Array.isArray(hy.psf) && hy.psf_size >= 1) {
    return { samples: hy.psf, n: hy.psf_size, pitchUm: hy.pixel_size_um, strehl: hy.strehl };
  }
  // The FFT PSF's pitch follows from the frequency step of its MTF, both of
  // one transform of side 4 N: pitch = 1 / (4 N df).
  const df = Array.isArray(data.freq_cycles_mm) ? data.freq_cycles_mm[1] : NaN;
  const pitchUm = _isNum(df) && df > 0 && data.grid_size > 0 ? 1000 / (4 * data.grid_size * df) : NaN;
  return { samples: data.psf, n: data.psf_size, pitchUm, strehl: data.strehl };
}

function renderPsf(contentEl, data, fieldIdx) {
  if (!contentEl) return;
  const fi = fieldIdx == null ? 0 : fieldIdx;
  const why = _wavefrontFailure(data);
  if (why) { contentEl.innerHTML = _failureHtml(_fieldValueAt(fi), why, 'psf-failure'); return; }
  if (!Array.isArray(data.psf) || !(data.psf_size >= 1)) return;
  const W = contentEl.clientWidth || 280;
  const H = contentEl.clientHeight || 280;
  const src = _psfSource(data, fi);
  let peak = 0;
  for (const v of src.samples) if (_isNum(v) && v > peak) peak = v;
  if (!(peak > 0)) { contentEl.innerHTML = '<div class="psf-view" style="background:#000;width:100%;height:100%"></div>'; return; }
  const side = Math.max(20, Math.min(W - 12, H - 50));
  const fields = (systemState && Array.isArray(systemState.fields)) ? systemState.fields : [];
  const modeBtn = (mode, text) => '<button type="button" class="psf-mode-btn" data-mode="' + mode + '" style="font-size:10px;padding:1px 8px;' +
    'border:1px solid #333;border-radius:3px;cursor:pointer;' + (_psfMode === mode ? 'background:#4a9eff;color:#fff' : 'background:#222;color:#888') +
    '">' + text + '</button>';
  const info = [_onAxisLabel(fields[fi] == null ? 0 : fields[fi]), 'Strehl: ' + _fixedOrDash(src.strehl, 3),
    'λ = ' + (_isNum(data.wavelength) ? Math.round(data.wavelength * 1000) : '—') + ' nm', _psfMode === 'huygens' ? 'Huygens' : 'FFT'];
  contentEl.innerHTML = '<div class="psf-view" style="display:flex;flex-direction:column;align-items:center;background:#000;height:100%">' +
    '<div style="height:22px;display:flex;gap:4px;align-items:center;width:' + side + 'px">' + modeBtn('fft', 'FFT') + modeBtn('huygens', 'Huygens') +
    '<span style="flex:1"></span><button type="button" class="psf-scale-btn" style="font-size:10px;padding:1px 8px;border:1px solid #333;' +
    'border-radius:3px;background:#222;color:#888;cursor:pointer">' + (_psfLogScale ? 'LIN' : 'LOG') + '</button></div>' +
    '<div class="psf-info" style="height:16px;font:9px ui-monospace,Menlo,Consolas,monospace;color:#A0A0A0;white-space:pre">' +
    escapeHtml(info.join('  |  ')) + '</div>' +
    '<div style="position:relative;width:' + side + 'px;height:' + side + 'px;border:1px solid #555;box-sizing:border-box">' +
    '<canvas class="psf-image" width="' + src.n + '" height="' + src.n + '" style="width:100%;height:100%;image-rendering:pixelated"></canvas>' +
    '<svg class="psf-scale" width="' + side + '" height="' + side + '" style="position:absolute;left:0;top:0;pointer-events:none"></svg></div></div>';
  const canvas = contentEl.querySelector('canvas.psf-image');
  const ctx = canvas.getContext('2d');
  if (ctx) {
    const img = ctx.createImageData(src.n, src.n);
    const px = img.data;
    const samples = src.samples;
    const log = _psfLogScale;
    const floor = Math.max(1e-6 * peak, 1e-30);
    const lf = Math.log10(floor);
    const span = Math.log10(peak) - lf;
    for (let k = 0; k < src.n * src.n; k++) {
      const v = samples[k];
      if (!_isNum(v) || v <= 0) continue;
      const t = log ? Math.max(0, (Math.log10(Math.max(v, 1e-6 * peak)) - lf) / span) : v / peak;
      if (log && t <= 0) continue;
      _infernoInto(px, 4 * k, Math.min(1, t));
      px[4 * k + 3] = 255;
    }
    ctx.putImageData(img, 0, 0);
  }
  if (_isNum(src.pitchUm) && src.pitchUm > 0) {
    const widthUm = src.pitchUm * src.n;
    const bar = [0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50, 100, 200, 500].find(b => b >= 0.15 * widthUm) || 500;
    const px = bar / widthUm * side;
    const x0 = 0.06 * side, y0 = 0.91 * side;
    const label = bar < 1 ? Math.round(bar * 1000) + ' nm' : bar + ' μm';
    contentEl.querySelector('svg.psf-scale').innerHTML = _line(x0, y0, x0 + px, y0, '#fff', 1.5) +
      _line(x0, y0 - 3, x0, y0 + 3, '#fff', 1) + _line(x0 + px, y0 - 3, x0 + px, y0 + 3, '#fff', 1) +
      _t(x0 + px / 2, y0 + 12, label, 'class="psf-scale-label" text-anchor="middle" font-size="9" fill="#fff" ' + _MONO);
  }
  contentEl.querySelectorAll('.psf-mode-btn').forEach(b => b.addEventListener('click', () => switchPsfMode(contentEl, b.dataset.mode, fi)));
  contentEl.querySelector('.psf-scale-btn').addEventListener('click', () => { _psfLogScale = !_psfLogScale; renderPsf(contentEl, data, fi); });
}

async function switchPsfMode(contentEl, mode, fieldIdx) {
  _psfMode = mode;
  const fi = fieldIdx == null ? 0 : fieldIdx;
  const entry = Array.isArray(_cachedWavefront) ? _cachedWavefront[fi] : null;
  if (mode === 'huygens' && entry && !_cachedHuygensPsf[fi]) {
    contentEl.innerHTML = '<div class="psf-status" style="padding:12px;color:#888;font-size:11px">Computing Huygens PSF…</div>';
    const list = _cachedHuygensPsf;
    try {
      const reply = await shell.invoke('huygens_psf', {
        opdGrid: entry.opd_grid, gridSize: entry.grid_size, fNumber: _entryFNumber(entry),
        eflMm: _cachedParaxial && _isNum(_cachedParaxial.efl) ? _cachedParaxial.efl : 50.0, wavelength: entry.wavelength,
      });
      list[fi] = reply;
    } catch (err) {
      contentEl.innerHTML = '<div class="psf-status" style="padding:12px;color:#EF5350;font-size:11px">' +
        escapeHtml('Huygens error: ' + String(err)) + '</div>';
      return;
    }
  }
  renderPsf(contentEl, Array.isArray(_cachedWavefront) ? _cachedWavefront[fi] : entry, fi);
}

// ---------------------------------------------------------------- MTF

function _fieldValueLabel(values, i) {
  return fieldLabel(values && values[i] != null ? values[i] : i);
}

function _placeholderMtfData() {
  const freqs = Array.from({ length: 60 }, (_, i) => i * 700 / 59);
  const f0 = 1 / (0.00055 * 5.0);
  const n = surfaceData.filter(r => r && !r.isObj && !r.isImg).length;
  const q = Math.min(0.1, 0.015 * (n - 6));
  const dl = (f) => { const x = f / f0; return x >= 1 ? 0 : (2 / Math.PI) * (Math.acos(x) - x * Math.sqrt(1 - x * x)); };
  const g = (f, sigma) => Math.max(0, Math.exp(-Math.pow(f, 1.7) / (sigma * sigma)));
  const curve = (f, quality, ab) => Math.min(1, Math.max(0, g(f, 700 * quality) + ab * Math.sin(f / 80) * Math.exp(-f / 400)));
  const ds = (label, data, color, width, dash) => ({ label, data, borderColor: color, borderWidth: width, borderDash: dash || [], tension: 0.3 });
  const F = COLORS.FIELD;
  return {
    freqs, cutoff: f0,
    datasets: [
      ds('Diff. Limit', freqs.map(dl), 'rgba(255,255,255,0.55)', 1.5, [5, 4]),
      ds('0° T', freqs.map(f => curve(f, 0.82 + q, 0)), F[1], 1.8),
      ds('14° T', freqs.map(f => curve(f, 0.66 + q, 0.03)), F[2], 1.8),
      ds('14° S', freqs.map(f => curve(f, 0.70 + q, -0.02)), F[2], 1.4, [4, 3]),
      ds('20° T', freqs.map(f => curve(f, 0.55 + q, 0.05)), F[3], 1.8),
      ds('20° S', freqs.map(f => curve(f, 0.60 + q, -0.04)), F[3], 1.4, [4, 3]),
    ],
  };
}

function generateMtfData() {
  const fieldVals = systemState && Array.isArray(systemState.fields) ? systemState.fields : [];
  const ov = _cachedMtfOverride;
  if (_mtfMethodActive !== 'fft' && ov && ov.method === _mtfMethodActive && Array.isArray(ov.data) && ov.data.length > 0) {
    const first = ov.data[0] || {};
    const freqs = first.freq_cycles_mm || [];
    const cutoff = Array.isArray(first.dl_mtf) && freqs.length ? freqs[freqs.length - 1] * 1.01 : 200;
    const datasets = [];
    const failed = [];
    ov.data.forEach((r, i) => {
      const color = COLORS.FIELD[i % 6];
      const L = _fieldValueLabel(fieldVals, i);
      const why = r ? _failureText(r) : 'no MTF: the request failed';
      if (why) { failed.push({ label: L + ': ' + why, color }); return; }
      datasets.push({ label: 'T ' + L, data: r.tan_mtf || [], borderColor: color, borderWidth: 1.5, borderDash: [], tension: 0.3 });
      datasets.push({ label: 'S ' + L, data: r.sag_mtf || [], borderColor: color, borderWidth: 1, borderDash: [4, 2], tension: 0.3 });
    });
    if (Array.isArray(first.dl_mtf) && first.dl_mtf.length) {
      datasets.push({ label: 'Diffr. Limit', data: first.dl_mtf, borderColor: '#555', borderWidth: 1, borderDash: [2, 3], tension: 0.3 });
    }
    return { freqs, datasets, cutoff, failed };
  }
  const wfs = Array.isArray(_cachedWavefront) ? _cachedWavefront : [];
  const base = wfs.find(w => w && Array.isArray(w.freq_cycles_mm) && w.freq_cycles_mm.length > 1);
  if (base) {
    const datasets = [{ label: 'Diff. Limit', data: base.dl_mtf || [], borderColor: 'rgba(255,255,255,0.55)', borderWidth: 1.5, borderDash: [5, 4], tension: 0.1 }];
    const failed = [];
    wfs.forEach((w, i) => {
      // A field whose wavefront could not be formed (its chief ray is lost)
      // has no MTF: no curve rather than a flat zero, and the legend says why.
      const why = _wavefrontFailure(w) || (!Array.isArray(w.tan_mtf) || w.tan_mtf.length === 0 ? 'no MTF: the wavefront could not be formed' : null);
      if (why) { failed.push({ label: _fieldValueLabel(fieldVals, i) + ': ' + why, color: _plotFieldColor(i, '#aaa') }); return; }
      const color = _plotFieldColor(i, '#aaa');
      const L = _fieldValueLabel(fieldVals, i);
      datasets.push({ label: L + ' T', data: w.tan_mtf, borderColor: color, borderWidth: 1.8, borderDash: [], tension: 0.1 });
      datasets.push({ label: L + ' S', data: w.sag_mtf || [], borderColor: color, borderWidth: 1.4, borderDash: [4, 3], tension: 0.1 });
    });
    return { freqs: base.freq_cycles_mm, datasets, cutoff: base.cutoff, failed };
  }
  if (!_fieldsAreAngles()) return { freqs: [], datasets: [], cutoff: null, failed: [], message: _NEEDS_ANGLES_MSG };
  if (wfs.length > 0) {
    return { freqs: [], datasets: [], cutoff: null, message: 'No MTF: no field has a wavefront',
      failed: wfs.map((w, i) => ({ label: _fieldValueLabel(fieldVals, i) + ': ' + (_wavefrontFailure(w) || 'no MTF'), color: _plotFieldColor(i, '#aaa') })) };
  }
  return _placeholderMtfData();
}

function _mtfXMax(cutoff) { return _isNum(cutoff) && cutoff > 0 ? Math.ceil(cutoff / 50) * 50 : 700; }

function _mtfChartDatasets(d) {
  return d.datasets.map(s => ({
    label: s.label, data: d.freqs.map((f, i) => ({ x: f, y: s.data[i] == null ? null : s.data[i] })),
    borderColor: s.borderColor, borderWidth: s.borderWidth, borderDash: s.borderDash, tension: s.tension,
    pointRadius: 0, fill: false, spanGaps: false,
  }));
}

// The chart is drawn at once, without animation: it is redrawn after every
// trace pass, and an animated draw costs a frame per step on top. The points
// are handed over already as sorted {x, y} pairs, so the library need not
// parse or sort them, and the library's plugins that draw nothing here
// (legend, titles, fills, decimation) are left out of every update.
const _CHART_PLUGINS_OFF = { legend: false, title: false, subtitle: false, filler: false, decimation: false };

// The axes of these charts: linear, with one fixed font for every tick label.
// The library resolves a tick's font anew for each tick whenever it measures
// or draws the labels; this axis resolves it once per set of ticks (every
// update builds a new set).
const _CHART_AXIS = (() => {
  if (typeof Chart === 'undefined' || !Chart.LinearScale) return 'linear';
  class FixedFontLinearScale extends Chart.LinearScale {
    _resolveTickFontOptions(index) {
      if (this._tickFontFor !== this.ticks) {
        this._tickFontFor = this.ticks;
        this._tickFont = super._resolveTickFontOptions(index);
      }
      return this._tickFont;
    }
  }
  FixedFontLinearScale.id = 'linear-fixed-font';
  FixedFontLinearScale.defaults = Chart.LinearScale.defaults;
  Chart.register(FixedFontLinearScale);
  return FixedFontLinearScale.id;
})();

function _mtfChartConfig(d, xTitle) {
  const axisTitle = (text) => ({ display: true, text, color: '#606060', font: { size: 9 } });
  const ticks = { color: '#A0A0A0', font: { size: 9 } };
  return {
    type: 'line',
    data: { datasets: _mtfChartDatasets(d) },
    options: {
      responsive: true, maintainAspectRatio: false,
      animation: false, parsing: false, normalized: true,
      interaction: { mode: 'nearest', axis: 'x', intersect: false },
      plugins: Object.assign({}, _CHART_PLUGINS_OFF, {
        tooltip: {
          callbacks: {
            title: (items) => (items.length ? Number(items[0].parsed.x).toFixed(1) + ' cy/mm' : ''),
            label: (item) => ' ' + item.dataset.label + ': ' + Number(item.parsed.y).toFixed(3),
          },
        },
      }),
      scales: {
        x: { type: _CHART_AXIS, min: 0, max: _mtfXMax(d.cutoff), title: axisTitle(xTitle || 'Spatial Frequency (cy/mm)'),
          ticks: Object.assign({ maxTicksLimit: 8 }, ticks), grid: { color: '#2A2A2A' } },
        y: { type: _CHART_AXIS, min: 0, max: 1.0, title: axisTitle('MTF'), ticks: Object.assign({ stepSize: 0.2 }, ticks),
          grid: { color: '#2A2A2A' } },
      },
    },
  };
}

// New curves into an existing chart, drawn at once.
function _updateMtfChart(chart, d) {
  chart.data.datasets = _mtfChartDatasets(d);
  chart.options.scales.x.max = _mtfXMax(d.cutoff);
  chart.update('none');
}

function _legendSwatch(s, dashedAsGradient) {
  if (s.borderDash && s.borderDash.length) {
    const bg = dashedAsGradient
      ? 'background:linear-gradient(90deg,' + s.borderColor + ' 50%,transparent 50%);background-size:6px 2px'
      : 'background:repeating-linear-gradient(90deg,' + s.borderColor + ' 0 4px,transparent 4px 7px)';
    return '<span class="legend-line" style="display:inline-block;width:16px;height:2px;' + bg + '"></span>';
  }
  return '<span class="legend-line" style="display:inline-block;width:16px;height:2px;background:' + s.borderColor + '"></span>';
}

// Legend entries of fields without a curve: the field and why, in red.
function _failedLegendHtml(failed) {
  return (failed || []).map(f => '<span class="legend-item mtf-failed" style="color:#EF5350">' +
    '<span class="legend-line" style="display:inline-block;width:16px;height:2px;background:' + f.color + ';opacity:0.35"></span> ' +
    escapeHtml(f.label) + '</span>').join('');
}

// A message over an MTF chart that has nothing to draw; removed when it has.
function _mtfChartMessage(host, text) {
  if (!host) return;
  let m = host.querySelector(':scope > .mtf-message');
  if (!text) { if (m) m.remove(); return; }
  if (getComputedStyle(host).position === 'static') host.style.position = 'relative';
  if (!m) {
    m = document.createElement('div');
    m.className = 'mtf-message';
    m.style.cssText = 'position:absolute;left:0;right:0;top:40%;text-align:center;color:#888;font-size:11px;pointer-events:none';
    host.appendChild(m);
  }
  m.textContent = text;
}

function buildMtfLegend(datasets, failed) {
  const leg = document.getElementById('mtf-legend');
  if (!leg) return;
  const html = datasets.map(s => '<span class="legend-item">' + _legendSwatch(s, true) + ' ' + escapeHtml(s.label) + '</span>').join('') +
    _failedLegendHtml(failed);
  if (leg._html !== html || leg.innerHTML.length === 0) { leg.innerHTML = html; leg._html = html; }
}

function initMtfChart() {
  const canvas = document.getElementById('mtf-chart');
  if (!canvas || typeof Chart === 'undefined') return;
  const d = generateMtfData();
  // The legend first: its height takes from the chart's, which the chart
  // reads when it is made or resized.
  buildMtfLegend(d.datasets, d.failed);
  // The chart on this canvas is kept and given the new curves; a new canvas
  // (or a chart the library has let go) gets a new chart.
  if (mtfChart && mtfChart.canvas === canvas && mtfChart.ctx) {
    // A chart made while its panel was hidden has no size yet.
    if (!mtfChart.width || !mtfChart.height) mtfChart.resize();
    _updateMtfChart(mtfChart, d);
  } else {
    if (mtfChart) mtfChart.destroy();
    mtfChart = new Chart(canvas, _mtfChartConfig(d));
  }
  _mtfChartMessage(canvas.parentElement, d.message || null);
}

function resizeMtfChart() {
  if (mtfChart) mtfChart.resize();
  document.querySelectorAll('.mtf-panel').forEach(p => { if (p._mtfChart) p._mtfChart.resize(); });
}

function _panelLegendHtml(datasets, dashed) {
  return datasets.map(s => '<span class="legend-item" style="font-size:9px;margin-right:8px;color:#A0A0A0">' +
    (dashed ? _legendSwatch(s, false) : '<span class="legend-line" style="display:inline-block;width:16px;height:2px;background:' +
      s.borderColor + '"></span>') + ' ' + escapeHtml(s.label) + '</span>').join('');
}

function renderMtfInEl(el) {
  if (!el || typeof Chart === 'undefined') return;
  const d = generateMtfData();
  if (!el._mtfChart || !el._mtfChart.canvas || !el._mtfChart.canvas.isConnected) {
    // A chart whose canvas was replaced is let go, or the library would keep
    // it (and its canvas's pixels) for good.
    if (el._mtfChart) el._mtfChart.destroy();
    el.classList.add('mtf-panel');
    el.style.display = 'flex';
    el.style.flexDirection = 'column';
    // The legend is written with the rest, before the chart is made: the
    // chart takes the height the legend leaves it. The canvas states the
    // default size, so that the library need not read it back from the page.
    el.innerHTML = '<div class="mtf-method-btns">' + _MTF_METHODS.map(m =>
      '<button type="button" class="mtf-method-btn' + (m === _mtfMethodActive ? ' active' : '') + '" data-method="' + m + '">' +
      { fft: 'FFT', huygens: 'Huygens', geometric: 'Geometric', polychromatic: 'Poly' }[m] + '</button>').join('') + '</div>' +
      '<div class="mtf-chart-area" style="flex:1;min-height:0;position:relative"><canvas width="300" height="150"></canvas></div>' +
      '<div class="mtf-panel-legend" style="padding:2px 8px;display:flex;flex-wrap:wrap">' +
      _panelLegendHtml(d.datasets, false) + _failedLegendHtml(d.failed) + '</div>';
    el._mtfMethodBar = el.querySelector('.mtf-method-btns');
    el._mtfLeg = el.querySelector('.mtf-panel-legend');
    el._mtfMethodBar.addEventListener('click', (ev) => {
      const b = ev.target.closest('.mtf-method-btn');
      if (b) setMtfMethod(b.dataset.method);
    });
    el._mtfChart = new Chart(el.querySelector('canvas'), _mtfChartConfig(d));
    _mtfChartMessage(el.querySelector('.mtf-chart-area'), d.message || null);
    return;
  }
  const chart = el._mtfChart;
  el._mtfLeg.innerHTML = _panelLegendHtml(d.datasets, true) + _failedLegendHtml(d.failed);
  _updateMtfChart(chart, d);
  chart.resize();
  _mtfChartMessage(el.querySelector('.mtf-chart-area'), d.message || null);
}

function syncMtfMethodBtns() {
  document.querySelectorAll('.mtf-method-btn').forEach(b => b.classList.toggle('active', b.dataset.method === _mtfMethodActive));
}

function _mtfLoadingOverlays(text) {
  if (!document.getElementById('_mtf_spin_style')) {
    const st = document.createElement('style');
    st.id = '_mtf_spin_style';
    st.textContent = '@keyframes _mtf_spin{to{transform:rotate(360deg)}}';
    document.head.appendChild(st);
  }
  const hosts = [document.getElementById('mtf-chart-container')];
  document.querySelectorAll('[data-analysis-mode="mtf"]').forEach(h => h.querySelectorAll('.panel-content, .popup-content').forEach(c => hosts.push(c)));
  for (const host of hosts) {
    if (!host) continue;
    if (getComputedStyle(host).position === 'static') host.style.position = 'relative';
    const ov = document.createElement('div');
    ov.className = '_mtf_loading_overlay';
    ov.style.cssText = 'position:absolute;inset:0;background:rgba(25,25,25,0.75);display:flex;flex-direction:column;' +
      'align-items:center;justify-content:center;gap:8px;z-index:30;color:#A0A0A0;font-size:11px';
    ov.innerHTML = '<div style="width:28px;height:28px;border:3px solid #333;border-top-color:#4FC3F7;border-radius:50%;' +
      'animation:_mtf_spin 0.7s linear infinite;box-sizing:border-box"></div><div>' + escapeHtml(text) + '</div>';
    host.appendChild(ov);
  }
}

function _redrawMtfViews() {
  initMtfChart();
  _refreshAnalysisPanels('mtf');
}

async function setMtfMethod(key) {
  if (!_MTF_METHODS.includes(key)) return;
  _mtfMethodActive = key;
  syncMtfMethodBtns();
  if (key === 'fft') { _cachedMtfOverride = null; _redrawMtfViews(); return; }
  if (_cachedMtfOverride && _cachedMtfOverride.method === key) { _redrawMtfViews(); return; }
  const text = 'Computing ' + _MTF_METHOD_LABELS[key] + '…';
  setStatus(text);
  _mtfLoadingOverlays(text);
  await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
  const wls = (systemState.wavelengths || []).map(w => w / 1000);
  const methodIdx = _MTF_METHODS.indexOf(key);
  try {
    const reply = await shell.invoke('compute_mtf_curves', Object.assign({
      surfaces: _sentSurfaceRows(),
      fields: Array.isArray(systemState.fields) ? systemState.fields.slice() : [0],
      wavelengths: wls,
      primaryWlIdx: systemState.primaryWavelength == null ? 0 : systemState.primaryWavelength,
      methodIdx,
    }, _conjugateArgs()));
    _cachedMtfOverride = { method: key, data: Array.isArray(reply) && Array.isArray(reply[methodIdx]) ? reply[methodIdx] : [] };
    document.querySelectorAll('._mtf_loading_overlay').forEach(o => o.remove());
    _redrawMtfViews();
    const failed = _cachedMtfOverride.data.find(r => r && r.failure);
    setStatus(failed ? _MTF_METHOD_LABELS[key] + ': ' + failed.failure : 'Ready');
  } catch (err) {
    setStatus('MTF error: ' + String(err));
  } finally {
    document.querySelectorAll('._mtf_loading_overlay').forEach(o => o.remove());
  }
}

function resetMtfMethod() {
  _mtfMethodActive = 'fft';
  _cachedMtfOverride = null;
  syncMtfMethodBtns();
}

function initMtfMethodSelect() {
  const bar = document.getElementById('mtf-method-btns');
  if (!bar) return;
  bar.addEventListener('click', (ev) => {
    const b = ev.target.closest('.mtf-method-btn');
    if (b) setMtfMethod(b.dataset.method);
  });
}
