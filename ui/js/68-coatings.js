// Thin-film coatings: the fixed catalogue of coating designs (COATING_CATALOG), the coating
// catalogue panel, the coating picker, the custom coating editor (getMats, "savedCoatings")
// and their R,T and n,k charts. Coatings are row keys (_coating, _coatingLayers) only; they
// never enter the trace.

function _coatLayers(pairs) {
  return pairs.map(([material, thickness_nm]) => ({ material, thickness_nm }));
}

// Alternating two-material stack from its thicknesses, outermost first.
function _coatAlternating(first, second, thicknesses) {
  return thicknesses.map((t, i) => ({ material: i % 2 === 0 ? first : second, thickness_nm: t }));
}

function _coatRepeat(pairs, times) {
  const out = [];
  for (let i = 0; i < times; i++) out.push(..._coatLayers(pairs));
  return out;
}

const COATING_CATALOG = [
  {
    name: 'Single-Layer AR', source: 'Built-in', layers: _coatLayers([['MgF2', 99.6]]),
    desc: 'MgF₂ quarter-wave on glass. Cuts reflection from ~4% to ~1.3% at 550 nm. Simple and cost-effective.',
  },
  {
    name: 'Broadband AR', source: 'Built-in', layers: _coatLayers([['MgF2', 92.4], ['ZrO2', 60.7], ['MgF2', 46.2]]),
    desc: 'MgF₂/ZrO₂/MgF₂ W-coat. Average R ≈ 0.5% over 400–700 nm on glass.',
  },
  {
    name: 'V-Coat 532', source: 'Built-in', layers: _coatLayers([['MgF2', 95.0], ['TiO2', 15.0]]),
    desc: 'Two-layer V-coat optimised for 532 nm. R < 0.1% at design wavelength.',
  },
  {
    name: 'High-Reflect Mirror', source: 'Built-in', layers: _coatRepeat([['TiO2', 57.3], ['SiO2', 94.2]], 10),
    desc: 'Quarter-wave TiO₂/SiO₂ stack × 10 pairs. R > 99% at 550 nm.',
  },
  {
    name: '50/50 Beamsplitter', source: 'Built-in', layers: _coatLayers([['TiO2', 55.0]]),
    desc: 'Single TiO₂ layer on glass for ~50% reflectance split.',
  },
  {
    name: 'Air Gap (Thin, 0.01 QWOT)', source: 'Catalog', layers: _coatLayers([['Air', 13.75]]),
    desc: 'Very thin air gap, negligible effect.',
  },
  {
    name: 'Single-Layer AR (MgF₂)', source: 'Catalog', layers: _coatLayers([['MgF2', 92.03]]),
    desc: 'Single MgF₂ layer for visible AR.',
  },
  {
    name: 'Visible AR, 1-Layer (400–700 nm)', source: 'Catalog', layers: _coatLayers([['MgF2', 92.03]]),
    desc: 'Single-layer AR for 400–700 nm range.',
  },
  {
    name: 'Visible AR, 3-Layer (400–700 nm)', source: 'Catalog',
    layers: _coatLayers([['SiO2', 87.22], ['Ta2O5', 118.91], ['Al2O3', 76.54]]),
    desc: '3-layer AR for 400–700 nm. R < 0.5% average.',
  },
  {
    name: 'Visible AR, 4-Layer (400–700 nm)', source: 'Catalog',
    layers: _coatAlternating('SiO2', 'Ta2O5', [86.7, 124.04, 33.01, 13.69]),
    desc: '4-layer broadband AR for 400–700 nm.',
  },
  {
    name: 'Broadband AR, 12-Layer (400–900 nm)', source: 'Catalog',
    layers: _coatAlternating('SiO2', 'Ta2O5',
      [95.87, 135.09, 49.95, 11.11, 120.94, 25.0, 28.94, 80.25, 18.76, 37.29, 47.93, 11.18]),
    desc: '12-layer broadband AR for 400–900 nm.',
  },
  {
    name: 'AR with AOI Compensation', source: 'Catalog', layers: _coatLayers([['MgF2', 24.93], ['Al2O3', 35.26]]),
    desc: '2-layer AR optimised for off-axis incidence.',
  },
  {
    name: 'Cold Mirror, 0°', source: 'Catalog',
    layers: _coatAlternating('Nb2O5', 'SiO2', [
      17.23, 111.87, 54.15, 44.34, 45.28, 89.33, 48.83, 83.21, 46.12, 61.88, 41.71, 89.65, 52.98, 89.1, 42.84,
      56.71, 44.77, 88.68, 58.47, 111.4, 63.55, 101.86, 65.87, 113.12, 62.93, 99.94, 65.79, 111.2, 59.96,
      90.99, 43.46]),
    desc: '31-layer cold mirror at normal incidence. Reflects visible, passes IR.',
  },
];

// Spectrum requests: the catalogue over the visible band, the editor out to the near infrared.
// Both put the stack on a crown-glass substrate.
const _CATALOG_TMM_GRID = { wlMinNm: 380.0, wlMaxNm: 760.0, nPoints: 150, nSubstrate: 1.52 };
const _EDITOR_TMM_GRID = { wlMinNm: 380.0, wlMaxNm: 900.0, nPoints: 200, nSubstrate: 1.52 };
const _EDITOR_READOUT_NM = 550;

const _FRAUNHOFER_LINES = [['F', 486.1], ['d', 587.6], ['C', 656.3]];
const _FALLBACK_COATING_MATS = ['MgF2', 'SiO2', 'TiO2', 'ZrO2', 'Ta2O5', 'HfO2', 'Nb2O5', 'Al2O3', 'Air'];
const _SAVED_COATINGS_KEY = 'savedCoatings';

// The custom coating editor's state lives as long as the page, across panels.
var _customCoatingLayers = [];
var _customCoatingName = '';
var _availCoatingMats = null;

function _coatBridgeUp() {
  return typeof shell !== 'undefined' && !!shell.available;
}

function _coatErrText(err) {
  return String(err && err.message ? err.message : err);
}

function _copyCoatingLayers(layers) {
  return (layers || []).map(l => ({ material: String(l.material), thickness_nm: Number(l.thickness_nm) }));
}

function _pct2(v) {
  return (Number(v) * 100).toFixed(2);
}

// ---------------------------------------------------------------- charts

// Canvases stretch over a positioned holder; before each draw they go back to
// the holder's size so that hiDpiCanvas measures the laid-out box.
function _coatCanvasHtml(cls, holderStyle) {
  return '<div class="coat-canvas-holder" style="' + holderStyle + '"><canvas class="' + cls + '"></canvas></div>';
}

function _prepCoatCanvas(canvas) {
  canvas.style.width = '100%';
  canvas.style.height = '100%';
  const g = hiDpiCanvas(canvas);
  g.ctx.fillStyle = '#1a1a1a';
  g.ctx.fillRect(0, 0, g.W, g.H);
  return g;
}

// A polyline through the finite points; a missing value breaks the line.
function _coatCurve(ctx, xs, ys, sx, sy, color) {
  ctx.strokeStyle = color;
  ctx.lineWidth = 2;
  ctx.beginPath();
  let pen = false;
  for (let i = 0; i < xs.length; i++) {
    const x = Number(xs[i]);
    const y = ys[i] == null ? NaN : Number(ys[i]);
    if (!Number.isFinite(x) || !Number.isFinite(y)) { pen = false; continue; }
    if (pen) ctx.lineTo(sx(x), sy(y));
    else ctx.moveTo(sx(x), sy(y));
    pen = true;
  }
  ctx.stroke();
}

function _coatAxisTitles(ctx, W, H, box, yTitle) {
  ctx.fillStyle = '#888';
  ctx.font = '11px sans-serif';
  ctx.textAlign = 'center';
  ctx.textBaseline = 'bottom';
  ctx.fillText('Wavelength (nm)', box.L + box.pw / 2, H - 1);
  ctx.save();
  ctx.translate(10, box.T + box.ph / 2);
  ctx.rotate(-Math.PI / 2);
  ctx.textBaseline = 'middle';
  ctx.fillText(yTitle, 0, 0);
  ctx.restore();
}

function _coatGreyText(ctx, W, H, text) {
  ctx.fillStyle = '#777';
  ctx.font = '12px sans-serif';
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.fillText(text, W / 2, H / 2);
}

// Reflectance and transmittance against wavelength, with the F, d and C lines.
// legend: [[text, dx, dy, colour], ...] placed from the plot's top-left corner.
// emptyText: written in the middle when there is nothing to draw.
function drawCoatingRtChart(canvas, data, legend, emptyText) {
  if (!canvas) return;
  const { ctx, W, H } = _prepCoatCanvas(canvas);
  const wl = data && Array.isArray(data.wl) ? data.wl : [];
  if (!wl.length) {
    if (emptyText) _coatGreyText(ctx, W, H, emptyText);
    return;
  }
  const box = { L: 38, R: 20, T: 16, B: 28 };
  box.pw = Math.max(1, W - box.L - box.R);
  box.ph = Math.max(1, H - box.T - box.B);
  const w0 = Number(wl[0]);
  const w1 = Number(wl[wl.length - 1]);
  const span = w1 - w0 || 1;
  const lo = Math.min(w0, w1);
  const hi = Math.max(w0, w1);
  const sx = (w) => box.L + (w - w0) / span * box.pw;
  const sy = (v) => box.T + (1 - v) * box.ph;

  ctx.lineWidth = 1;
  ctx.strokeStyle = '#333';
  ctx.fillStyle = '#888';
  ctx.font = '10px monospace';
  ctx.textAlign = 'right';
  ctx.textBaseline = 'middle';
  for (const v of [0, 0.5, 1.0]) {
    const y = Math.round(sy(v)) + 0.5;
    ctx.beginPath(); ctx.moveTo(box.L, y); ctx.lineTo(box.L + box.pw, y); ctx.stroke();
    ctx.fillText(v.toFixed(1), box.L - 4, y);
  }
  ctx.textAlign = 'center';
  ctx.textBaseline = 'top';
  for (let g = 400; g <= 750; g += 50) {
    if (g < lo || g > hi) continue;
    const x = Math.round(sx(g)) + 0.5;
    ctx.beginPath(); ctx.moveTo(x, box.T); ctx.lineTo(x, box.T + box.ph); ctx.stroke();
    ctx.fillText(String(g), x, box.T + box.ph + 3);
  }
  ctx.strokeStyle = '#444';
  ctx.setLineDash([4, 4]);
  ctx.textBaseline = 'bottom';
  ctx.font = '10px sans-serif';
  for (const [label, w] of _FRAUNHOFER_LINES) {
    if (w < lo || w > hi) continue;
    const x = Math.round(sx(w)) + 0.5;
    ctx.beginPath(); ctx.moveTo(x, box.T); ctx.lineTo(x, box.T + box.ph); ctx.stroke();
    ctx.fillText(label, x, box.T - 2);
  }
  ctx.setLineDash([]);
  _coatAxisTitles(ctx, W, H, box, 'Fraction');

  _coatCurve(ctx, wl, data.r || [], sx, sy, '#ef5350');
  _coatCurve(ctx, wl, data.t || [], sx, sy, '#66bb6a');

  ctx.font = 'bold 11px sans-serif';
  ctx.textAlign = 'left';
  ctx.textBaseline = 'alphabetic';
  for (const [text, dx, dy, color] of legend || []) {
    ctx.fillStyle = color;
    ctx.fillText(text, box.L + dx, box.T + dy);
  }
}

// Refractive index n and extinction coefficient k of one material over the visible band.
function drawCoatingNkChart(canvas, data) {
  if (!canvas) return;
  const { ctx, W, H } = _prepCoatCanvas(canvas);
  const wl = data && Array.isArray(data.wl) ? data.wl : [];
  if (!wl.length) return;
  const keep = [];
  for (let i = 0; i < wl.length; i++) {
    const w = Number(wl[i]);
    if (w >= 380 && w <= 760) keep.push(i);
  }
  if (!keep.length) { _coatGreyText(ctx, W, H, 'No data in 380–760 nm'); return; }
  const xs = keep.map(i => Number(wl[i]));
  const ns = keep.map(i => (data.n && data.n[i] != null ? Number(data.n[i]) : NaN));
  const ks = keep.map(i => (data.k && data.k[i] != null ? Number(data.k[i]) : NaN));
  const finite = ns.concat(ks).filter(Number.isFinite);
  const vMin = finite.length ? Math.min(...finite) : 0;
  const vMax = finite.length ? Math.max(...finite) : 1;
  const yLo = Math.max(0, vMin - 0.05);
  const yHi = vMax + 0.05;
  const ySpan = yHi - yLo || 1;

  const box = { L: 38, R: 20, T: 12, B: 28 };
  box.pw = Math.max(1, W - box.L - box.R);
  box.ph = Math.max(1, H - box.T - box.B);
  const w0 = xs[0];
  const w1 = xs[xs.length - 1];
  const span = w1 - w0 || 1;
  const sx = (w) => box.L + (w - w0) / span * box.pw;
  const sy = (v) => box.T + (yHi - v) / ySpan * box.ph;

  ctx.lineWidth = 1;
  ctx.strokeStyle = '#333';
  ctx.fillStyle = '#888';
  ctx.font = '10px monospace';
  ctx.textAlign = 'right';
  ctx.textBaseline = 'middle';
  for (const v of [0, 0.5, 1.0, 1.5, 2.0]) {
    if (v < yLo || v > yHi) continue;
    const y = Math.round(sy(v)) + 0.5;
    ctx.beginPath(); ctx.moveTo(box.L, y); ctx.lineTo(box.L + box.pw, y); ctx.stroke();
    ctx.fillText(v.toFixed(1), box.L - 4, y);
  }
  let ticks = [];
  for (let g = 400; g <= 750; g += 50) if (g >= Math.min(w0, w1) && g <= Math.max(w0, w1)) ticks.push(g);
  // Keep every other wavelength label while neighbours would crowd closer than 40 px.
  let gap = 50 / Math.abs(span) * box.pw;
  while (ticks.length > 1 && gap < 40) {
    ticks = ticks.filter((_, i) => i % 2 === 0);
    gap *= 2;
  }
  ctx.textAlign = 'center';
  ctx.textBaseline = 'top';
  for (const g of ticks) {
    const x = Math.round(sx(g)) + 0.5;
    ctx.beginPath(); ctx.moveTo(x, box.T); ctx.lineTo(x, box.T + box.ph); ctx.stroke();
    ctx.fillText(String(g), x, box.T + box.ph + 3);
  }
  _coatAxisTitles(ctx, W, H, box, 'Index');

  _coatCurve(ctx, xs, ns, sx, sy, '#4fc3f7');
  _coatCurve(ctx, xs, ks, sx, sy, '#ffa726');

  ctx.font = '11px sans-serif';
  ctx.textAlign = 'right';
  ctx.textBaseline = 'alphabetic';
  ctx.fillStyle = '#4fc3f7';
  ctx.fillText('─ n', W - box.R, box.T + 12);
  ctx.fillStyle = '#ffa726';
  ctx.fillText('─ k', W - box.R, box.T + 28);
}

// Redraws whenever the holder of a canvas changes size.
function _watchCoatCanvas(canvas, redraw) {
  const holder = canvas && canvas.parentElement;
  if (!holder || typeof ResizeObserver !== 'function') return;
  let lastW = -1;
  let lastH = -1;
  const ro = new ResizeObserver(() => {
    if (!canvas.isConnected) { ro.disconnect(); return; }
    if (holder.clientWidth === lastW && holder.clientHeight === lastH) return;
    lastW = holder.clientWidth;
    lastH = holder.clientHeight;
    redraw();
  });
  ro.observe(holder);
}

function _coatingSourceOptions(allLabel) {
  return '<option value="">' + escapeHtml(allLabel) + '</option>' +
    '<option value="Built-in">Built-in</option><option value="Catalog">Catalog</option>';
}

function _coatingPasses(c, q, source) {
  return (!source || c.source === source) && c.name.toLowerCase().includes(q);
}

// ---------------------------------------------------------------- catalogue panel

const _CATALOG_RT_LEGEND = [['R', 4, 12, '#ef5350'], ['T', 20, 26, '#66bb6a']];

function renderCoatingCatalogInEl(el) {
  if (!el || el._coatingCatalogBuilt) return;
  el._coatingCatalogBuilt = true;
  el.innerHTML =
    '<div class="coat-panel coat-catalog">' +
      '<div class="coat-bar">' +
        '<label class="coat-label">Search:</label>' +
        '<input type="text" class="coat-input cc-search" placeholder="Coating name...">' +
        '<label class="coat-label">Source:</label>' +
        '<select class="coat-input cc-source">' + _coatingSourceOptions('All') + '</select>' +
        '<label class="coat-label">Design λ (nm):</label>' +
        '<input type="number" class="coat-input cc-design-wl" value="550" min="300" max="1100">' +
        '<span class="coat-count cc-count"></span>' +
      '</div>' +
      '<div class="cc-body">' +
        '<div class="cc-list-col">' +
          '<div class="cc-grid coat-head"><span>Name</span><span>Source</span><span class="coat-num">Layers</span></div>' +
          '<div class="cc-list coat-list"></div>' +
        '</div>' +
        '<div class="cc-plot-col">' +
          '<div class="cc-title"></div>' +
          _coatCanvasHtml('cc-rt', 'flex:1;min-height:80px') +
          '<div class="cc-outer"></div>' +
          _coatCanvasHtml('cc-nk', 'flex:none;height:160px') +
        '</div>' +
      '</div>' +
      '<div class="coat-bar coat-foot">' +
        '<button type="button" class="coat-btn cc-apply">Apply to Selected Surface</button>' +
        '<span class="coat-status cc-status">Select a coating to view its properties.</span>' +
      '</div>' +
    '</div>';

  const q = (sel) => el.querySelector(sel);
  const search = q('.cc-search');
  const source = q('.cc-source');
  const designWl = q('.cc-design-wl');
  const list = q('.cc-list');
  const rt = q('.cc-rt');
  const nk = q('.cc-nk');
  const status = q('.cc-status');
  // The chosen coating and the spectra this panel holds, by coating name.
  const st = { chosen: null, replies: {}, pending: {}, nk: null, nkSeq: 0 };
  el._coatingCatalogState = st;

  const filtered = () => {
    const text = search.value.trim().toLowerCase();
    return COATING_CATALOG.filter(c => _coatingPasses(c, text, source.value));
  };
  const drawList = () => {
    const shown = filtered();
    q('.cc-count').textContent = shown.length + ' coatings';
    list.innerHTML = shown.map(c => {
      const i = COATING_CATALOG.indexOf(c);
      const bg = c === st.chosen ? ' style="background:var(--selection, #264F78)"' : '';
      const color = c.source === 'Built-in' ? '#4fc3f7' : '#ccc';
      return '<div class="cc-row cc-grid" data-coating="' + i + '"' + bg + '>' +
        '<span class="coat-name" style="color:' + color + '" title="' + escapeHtml(c.name) + '">' + escapeHtml(c.name) + '</span>' +
        '<span class="coat-src">' + escapeHtml(c.source) + '</span>' +
        '<span class="coat-num">' + c.layers.length + '</span></div>';
    }).join('');
  };
  const drawRt = () => drawCoatingRtChart(rt, st.chosen ? st.replies[st.chosen.name] : null, _CATALOG_RT_LEGEND);
  const drawNk = () => drawCoatingNkChart(nk, st.nk);
  const readDesignWl = () => {
    const v = Number(designWl.value);
    return Number.isFinite(v) && v !== 0 ? v : 550;
  };
  const showAtDesignWl = (c, reply) => {
    const dw = readDesignWl();
    const wl = reply && Array.isArray(reply.wl) ? reply.wl : [];
    const i = wl.findIndex(w => Number(w) >= dw);
    if (i < 0) return;
    status.textContent = c.name + ' | R=' + _pct2(reply.r[i]) + '% T=' + _pct2(reply.t[i]) + '% at ' + dw + ' nm';
  };

  const fetchSpectrum = (c) => {
    st.pending[c.name] = true;
    shell.invoke('compute_coating_tmm', Object.assign({ layers: _copyCoatingLayers(c.layers) }, _CATALOG_TMM_GRID))
      .then((reply) => {
        st.replies[c.name] = reply;
        if (st.chosen !== c) return;
        drawRt();
        showAtDesignWl(c, reply);
      }, (err) => {
        if (st.chosen !== c) return;
        drawRt();
        status.textContent = 'TMM error: ' + _coatErrText(err);
      })
      .finally(() => { delete st.pending[c.name]; });
  };
  const fetchNk = (material) => {
    const seq = ++st.nkSeq;
    const done = (reply) => {
      if (seq !== st.nkSeq) return;
      st.nk = reply;
      drawNk();
    };
    if (material == null) { done(null); return; }
    shell.invoke('get_coating_material_nk', { name: material }).then(done, () => done(null));
  };

  const choose = (c) => {
    st.chosen = c;
    drawList();
    q('.cc-title').textContent = c.name;
    const outer = c.layers.length ? c.layers[0].material : null;
    q('.cc-outer').textContent = 'Outer layer: ' + (outer == null ? '—' : outer);
    if (!_coatBridgeUp()) return;
    if (st.replies[c.name]) drawRt();
    else if (!st.pending[c.name]) fetchSpectrum(c);
    fetchNk(outer);
  };

  search.addEventListener('input', drawList);
  source.addEventListener('change', drawList);
  list.addEventListener('click', (e) => {
    const row = e.target.closest('.cc-row');
    if (!row) return;
    const c = COATING_CATALOG[Number(row.getAttribute('data-coating'))];
    if (c) choose(c);
  });
  q('.cc-apply').addEventListener('click', () => {
    const c = st.chosen;
    if (!c) return;
    const idx = getSelectedSurfaceIdx();
    if (idx == null || !surfaceData[idx]) { setStatus('Select a surface first'); return; }
    surfaceData[idx]._coating = c.name;
    pushHistory();
    refreshAll();
    flashStatus('Applied ' + c.name + ' to surface ' + (idx + 1), 2000);
  });

  drawList();
  drawRt();
  drawNk();
  _watchCoatCanvas(rt, drawRt);
  _watchCoatCanvas(nk, drawNk);
}

// ---------------------------------------------------------------- picker

function renderCoatingPickerInEl(el) {
  if (!el) return;
  el._coatingPickerRebuild = () => _buildCoatingPicker(el);
  _buildCoatingPicker(el);
}

function refreshCoatingPickerPanels() {
  document.querySelectorAll('.popup-panel').forEach(popup => {
    if (popup.getAttribute('data-analysis-mode') !== 'coating-picker') return;
    const content = popup.querySelector('.popup-content');
    if (content && typeof content._coatingPickerRebuild === 'function') content._coatingPickerRebuild();
  });
}

// Every rebuild reads the selected row and the design afresh; only the
// filter the user typed is carried over, in the element.
function _buildCoatingPicker(el) {
  const oldFilter = el.querySelector('.cp-filter');
  const hadFocus = !!oldFilter && document.activeElement === oldFilter;
  const keep = el._coatingPickerFilter || { text: '', source: '' };
  const idx = selectedRowIndex;
  const row = Number.isInteger(idx) && idx >= 0 ? surfaceData[idx] : null;
  const editable = !!row && !row.isObj && !row.isImg;
  let current = row && row._coating ? String(row._coating) : '';

  el.innerHTML =
    '<div class="coat-panel coat-picker">' +
      '<div class="coat-bar cp-target">' +
        '<span class="coat-label">Surface:</span>' +
        '<span class="cp-surface">' + escapeHtml(editable ? _surfaceTag(idx) : '—') + '</span>' +
        '<span class="coat-sep">|</span>' +
        '<span class="coat-label">Current:</span>' +
        '<span class="cp-current"></span>' +
      '</div>' +
      '<div class="coat-bar">' +
        '<span class="coat-label">Filter:</span>' +
        '<input type="text" class="coat-input cp-filter" placeholder="Name…">' +
        '<select class="coat-input cp-source">' + _coatingSourceOptions('All sources') + '</select>' +
      '</div>' +
      '<div class="cp-grid coat-head"><span>Name</span><span>Source</span><span class="coat-num">Layers</span></div>' +
      '<div class="cp-list coat-list"></div>' +
      '<div class="coat-foot cp-foot">' +
        (editable ? 'Click a row to apply immediately.' : 'Select a surface row first.') +
      '</div>' +
    '</div>';

  const filter = el.querySelector('.cp-filter');
  const source = el.querySelector('.cp-source');
  const list = el.querySelector('.cp-list');
  const currentEl = el.querySelector('.cp-current');
  filter.value = keep.text;
  source.value = keep.source;

  const showCurrent = () => { currentEl.textContent = current || '(none)'; };
  const drawList = () => {
    const text = filter.value.toLowerCase();
    const shown = COATING_CATALOG.filter(c => _coatingPasses(c, text, source.value));
    list.innerHTML = shown.map(c => {
      const on = c.name === current;
      return '<div class="cp-row cp-grid' + (on ? ' cp-current-row' : '') + '" data-coating="' +
        COATING_CATALOG.indexOf(c) + '"' + (on ? ' style="background:var(--selection, #264F78)"' : '') + '>' +
        '<span class="coat-name" style="color:#4FC3F7" title="' + escapeHtml(c.desc) + '">' + escapeHtml(c.name) + '</span>' +
        '<span class="coat-src cp-src">' + escapeHtml(c.source) + '</span>' +
        '<span class="coat-num">' + c.layers.length + '</span></div>';
    }).join('');
  };
  const remember = () => { el._coatingPickerFilter = { text: filter.value, source: source.value }; };

  filter.addEventListener('input', () => { remember(); drawList(); });
  source.addEventListener('change', () => { remember(); drawList(); });
  list.addEventListener('click', (e) => {
    const hit = e.target.closest('.cp-row');
    // The design may have been replaced (undo, a loaded file) since the rebuild.
    const target = editable ? surfaceData[idx] : null;
    if (!hit || !target || target.isObj || target.isImg) return;
    const c = COATING_CATALOG[Number(hit.getAttribute('data-coating'))];
    if (!c) return;
    target._coating = c.name;
    pushHistory();
    current = c.name;
    showCurrent();
    drawList();
    refreshAll();
  });

  showCurrent();
  drawList();
  if (hadFocus) {
    filter.focus();
    filter.setSelectionRange(filter.value.length, filter.value.length);
  }
  requestAnimationFrame(() => {
    const on = list.querySelector('.cp-current-row');
    if (on && on.isConnected) on.scrollIntoView({ block: 'nearest' });
  });
}

// ---------------------------------------------------------------- custom coating editor

// The material names: the held list, else the built-in names without the
// bridge, else the bridge's list (held from then on).
function getMats() {
  if (_availCoatingMats) return Promise.resolve(_availCoatingMats);
  if (!_coatBridgeUp()) return Promise.resolve(_FALLBACK_COATING_MATS.slice());
  return shell.invoke('list_coating_materials', {}).then((names) => {
    _availCoatingMats = Array.isArray(names) ? names.map(String) : [];
    return _availCoatingMats;
  });
}

function _readSavedCoatings() {
  try {
    const list = JSON.parse(localStorage.getItem(_SAVED_COATINGS_KEY) || '[]');
    return Array.isArray(list) ? list : [];
  } catch (_) {
    return [];
  }
}

// Stores a coating under its exact name, replacing an earlier one of that name.
function _storeSavedCoating(name, layers) {
  const list = _readSavedCoatings();
  const entry = { name, layers: _copyCoatingLayers(layers) };
  const at = list.findIndex(e => e && e.name === name);
  if (at >= 0) list[at] = entry;
  else list.push(entry);
  localStorage.setItem(_SAVED_COATINGS_KEY, JSON.stringify(list));
}

const _EDITOR_RT_LEGEND = [['— R', 4, 12, '#ef5350'], ['— T', 32, 12, '#66bb6a']];
const _EDITOR_EMPTY_TEXT = 'Add layers to preview R,T';

function renderCustomCoatingInEl(el) {
  if (!el || el._customCoatingBuilt) return;
  el._customCoatingBuilt = true;
  el.innerHTML =
    '<div class="coat-panel coat-editor">' +
      '<div class="ce-hint">Each layer uses measured n(λ), k(λ) data. R(λ) is computed by the transfer-matrix ' +
        'method with full wave interference (not a weighted sum). Substrate: glass n = 1.52.</div>' +
      '<div class="coat-bar">' +
        '<label class="coat-label">Name:</label>' +
        '<input type="text" class="coat-input ce-name" placeholder="e.g. My-AR-550">' +
        '<button type="button" class="coat-btn ce-save">Save Coating</button>' +
      '</div>' +
      '<div class="coat-bar">' +
        '<button type="button" class="coat-btn ce-add">Add Layer</button>' +
        '<button type="button" class="coat-btn ce-remove">Remove</button>' +
        '<button type="button" class="coat-btn ce-up" title="Move up">▲</button>' +
        '<button type="button" class="coat-btn ce-down" title="Move down">▼</button>' +
        '<span class="ce-order">air → substrate</span>' +
      '</div>' +
      '<div class="ce-grid coat-head"><span>Material</span><span class="coat-num">Thickness (nm)</span></div>' +
      '<div class="ce-layers"></div>' +
      _coatCanvasHtml('ce-rt', 'flex:1;min-height:120px') +
      '<div class="coat-bar coat-foot">' +
        '<button type="button" class="coat-btn ce-apply">Apply to Selected Surface</button>' +
        '<span class="coat-status ce-status">Add layers, then apply.</span>' +
      '</div>' +
    '</div>';

  const q = (sel) => el.querySelector(sel);
  const nameInput = q('.ce-name');
  const layersEl = q('.ce-layers');
  const canvas = q('.ce-rt');
  const status = q('.ce-status');
  // The selected layer, the material names once known, the last spectrum and
  // the number of the latest spectrum request (older replies are dropped).
  const st = { sel: -1, mats: null, last: null, seq: 0 };
  nameInput.value = _customCoatingName;

  const drawChart = () => drawCoatingRtChart(canvas, st.last, _EDITOR_RT_LEGEND, _EDITOR_EMPTY_TEXT);
  const refreshChart = () => {
    const seq = ++st.seq;
    if (!_customCoatingLayers.length || !_coatBridgeUp()) { st.last = null; drawChart(); return; }
    shell.invoke('compute_coating_tmm', Object.assign({ layers: _copyCoatingLayers(_customCoatingLayers) }, _EDITOR_TMM_GRID))
      .then((reply) => {
        if (seq !== st.seq) return;
        st.last = reply;
        drawChart();
        const wl = Array.isArray(reply && reply.wl) ? reply.wl : [];
        const i = wl.findIndex(w => Number(w) >= _EDITOR_READOUT_NM);
        if (i >= 0) {
          status.textContent = 'R=' + _pct2(reply.r[i]) + '% T=' + _pct2(reply.t[i]) + '% at ' + _EDITOR_READOUT_NM + ' nm';
        }
      }, (err) => {
        if (seq !== st.seq) return;
        st.last = null;
        status.textContent = 'TMM error: ' + _coatErrText(err);
        drawChart();
      });
  };

  const materialOptions = (chosen) => {
    const names = st.mats.includes(chosen) ? st.mats : st.mats.concat([chosen]);
    return names.map(m => '<option value="' + escapeHtml(m) + '"' + (m === chosen ? ' selected' : '') + '>' +
      escapeHtml(m) + '</option>').join('');
  };
  const drawLayers = () => {
    if (!st.mats) { layersEl.innerHTML = ''; return; }
    if (!_customCoatingLayers.length) {
      layersEl.innerHTML = '<div class="ce-empty">No layers yet. Click Add Layer.</div>';
      return;
    }
    layersEl.innerHTML = _customCoatingLayers.map((l, i) =>
      '<div class="ce-row ce-grid' + (i === st.sel ? ' ce-selected' : '') + '" data-layer="' + i + '">' +
        '<select class="coat-input ce-mat">' + materialOptions(l.material) + '</select>' +
        '<input type="number" class="coat-input ce-thick" min="0" step="1" value="' + escapeHtml(String(l.thickness_nm)) + '">' +
      '</div>').join('');
  };
  const edited = () => { drawLayers(); refreshChart(); };

  layersEl.addEventListener('click', (e) => {
    const rowEl = e.target.closest('.ce-row');
    if (!rowEl || e.target.closest('select, input')) return;
    st.sel = Number(rowEl.getAttribute('data-layer'));
    drawLayers();
  });
  layersEl.addEventListener('change', (e) => {
    const rowEl = e.target.closest('.ce-row');
    const layer = rowEl && _customCoatingLayers[Number(rowEl.getAttribute('data-layer'))];
    if (!layer || !e.target.classList.contains('ce-mat')) return;
    layer.material = e.target.value;
    refreshChart();
  });
  layersEl.addEventListener('input', (e) => {
    const rowEl = e.target.closest('.ce-row');
    const layer = rowEl && _customCoatingLayers[Number(rowEl.getAttribute('data-layer'))];
    if (!layer || !e.target.classList.contains('ce-thick')) return;
    const v = Number(e.target.value);
    layer.thickness_nm = Number.isFinite(v) ? v : 0;
    refreshChart();
  });

  nameInput.addEventListener('input', () => { _customCoatingName = nameInput.value; });

  q('.ce-add').addEventListener('click', () => {
    const last = _customCoatingLayers[_customCoatingLayers.length - 1];
    const names = st.mats || _availCoatingMats || [];
    const material = last ? last.material : (names.length ? names[0] : 'MgF2');
    _customCoatingLayers.push({ material, thickness_nm: 100.0 });
    st.sel = _customCoatingLayers.length - 1;
    edited();
  });
  q('.ce-remove').addEventListener('click', () => {
    const n = _customCoatingLayers.length;
    if (!(st.sel >= 0 && st.sel < n)) return;
    _customCoatingLayers.splice(st.sel, 1);
    st.sel = _customCoatingLayers.length ? Math.min(st.sel, _customCoatingLayers.length - 1) : -1;
    edited();
  });
  const move = (d) => {
    const i = st.sel;
    const j = i + d;
    if (!(i >= 0 && i < _customCoatingLayers.length) || j < 0 || j >= _customCoatingLayers.length) return;
    const layers = _customCoatingLayers;
    [layers[i], layers[j]] = [layers[j], layers[i]];
    st.sel = j;
    edited();
  };
  q('.ce-up').addEventListener('click', () => move(-1));
  q('.ce-down').addEventListener('click', () => move(1));

  q('.ce-save').addEventListener('click', () => {
    const name = nameInput.value.trim();
    if (!name || !_customCoatingLayers.length) { setStatus('Enter a name and add layers first'); return; }
    try {
      _storeSavedCoating(name, _customCoatingLayers);
    } catch (err) {
      setStatus('Could not save coating: ' + _coatErrText(err));
      return;
    }
    flashStatus('Saved coating: ' + name, 2000);
  });
  q('.ce-apply').addEventListener('click', () => {
    const idx = getSelectedSurfaceIdx();
    if (idx == null || !surfaceData[idx]) { setStatus('Select a surface first'); return; }
    const name = nameInput.value.trim() || 'Custom';
    surfaceData[idx]._coating = name;
    surfaceData[idx]._coatingLayers = _copyCoatingLayers(_customCoatingLayers);
    pushHistory();
    refreshAll();
    flashStatus('Applied ' + name + ' to surface ' + (idx + 1), 2000);
  });

  getMats().then((names) => { st.mats = names; drawLayers(); }, () => { /* no rows until reopened */ });
  drawLayers();
  refreshChart();
  _watchCoatCanvas(canvas, drawChart);
}
