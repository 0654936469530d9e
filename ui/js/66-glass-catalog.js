// The glass catalogue browser (list, Abbe diagram, dispersion curve) and the glass picker pop-up.
// Defines: CATALOG_COLORS, catalogColor, GLASS_CATALOG, COMMON_GLASSES, PICKER_COMMON_GLASSES, _glassCatalogAllGlasses, _recentGlasses, addRecentGlass, seedRecentFromProject, renderGlassCatalogInEl, renderGlassPickerInEl, refreshGlassPickerPanels.

const CATALOG_COLORS = {
  schott: '#4fc3f7',
  ohara: '#66bb6a',
  cdgm: '#ffa726',
  hikari: '#ef5350',
  hoya: '#ab47bc',
  sumita: '#26c6da',
};

function catalogColor(maker) {
  const key = String(maker == null ? '' : maker).toLowerCase();
  return Object.prototype.hasOwnProperty.call(CATALOG_COLORS, key) ? CATALOG_COLORS[key] : '#aaa';
}

// The picker's own short list, shown until the catalogue scan has answered.
const GLASS_CATALOG = [
  { name: 'N-BK7', nd: 1.5168, vd: 64.17, type: 'Crown' },
  { name: 'N-SK16', nd: 1.6204, vd: 60.32, type: 'Crown' },
  { name: 'N-SSK5', nd: 1.6585, vd: 50.88, type: 'Crown' },
  { name: 'N-LAK9', nd: 1.6910, vd: 54.71, type: 'Crown' },
  { name: 'N-LAK8', nd: 1.7130, vd: 53.83, type: 'Crown' },
  { name: 'N-SK4', nd: 1.6127, vd: 58.63, type: 'Crown' },
  { name: 'N-PSK3', nd: 1.5523, vd: 63.46, type: 'Crown' },
  { name: 'F2', nd: 1.6200, vd: 36.37, type: 'Flint' },
  { name: 'F5', nd: 1.6034, vd: 38.03, type: 'Flint' },
  { name: 'SF1', nd: 1.7174, vd: 29.51, type: 'Flint' },
  { name: 'SF2', nd: 1.6477, vd: 33.82, type: 'Flint' },
  { name: 'SF5', nd: 1.6727, vd: 32.17, type: 'Flint' },
  { name: 'SF6', nd: 1.8052, vd: 25.43, type: 'Flint' },
  { name: 'N-SF6', nd: 1.8052, vd: 25.43, type: 'Flint' },
  { name: 'MIRROR', nd: 0, vd: 0, type: 'Mirror' },
];

const COMMON_GLASSES = [
  'N-BK7', 'N-SF5', 'N-SF11', 'N-F2', 'N-BAF10', 'N-SF10', 'N-SF6', 'N-SF57', 'N-LAK22', 'N-BAK4',
  'N-SF2', 'N-SK16', 'N-LASF9', 'LLF1', 'N-LAK9', 'N-FK51A', 'N-SF8', 'N-LAF21', 'N-SK5',
];
const PICKER_COMMON_GLASSES = COMMON_GLASSES.concat(['MIRROR']);

const _GLASS_MAKERS = ['schott', 'ohara', 'cdgm', 'hikari', 'hoya', 'sumita'];
const _RECENT_GLASS_LIMIT = 5;

// The reply of the first successful catalogue scan, held for the page's life.
var _glassCatalogAllGlasses = null;
// Up to five glass names, the most recently applied first.
var _recentGlasses = [];
// The scan in flight, shared by every panel that asks before it answers.
var _glassCatalogScanPending = null;

// The object row lies in front of the first surface and the image lies in
// the medium before the image row: neither row takes a glass.
const _NO_GLASS_ROW_MESSAGE = 'The object and image rows take no glass: select a lens surface';

function _takesGlass(row) {
  return !!row && !row.isObj && !row.isImg;
}

function _hasGlassBridge() {
  return typeof shell !== 'undefined' && !!shell && !!shell.available;
}

function _scanGlassCatalog() {
  if (_glassCatalogAllGlasses) return Promise.resolve(_glassCatalogAllGlasses);
  if (!_glassCatalogScanPending) {
    _glassCatalogScanPending = Promise.resolve(shell.invoke('glass_catalog_scan', {})).then((list) => {
      _glassCatalogScanPending = null;
      if (!_glassCatalogAllGlasses) _glassCatalogAllGlasses = Array.isArray(list) ? list : [];
      return _glassCatalogAllGlasses;
    }, (err) => {
      _glassCatalogScanPending = null;
      throw err;
    });
  }
  return _glassCatalogScanPending;
}

function _capitalize(text) {
  const s = String(text == null ? '' : text);
  return s ? s[0].toUpperCase() + s.slice(1) : s;
}

function _groupedCount(n) {
  return Number(n).toLocaleString();
}

// ---------------------------------------------------------------- recent glasses

function _isRecentCandidate(name) {
  return typeof name === 'string' && name !== '' && name.toUpperCase() !== 'MIRROR';
}

function addRecentGlass(name) {
  if (!_isRecentCandidate(name)) return;
  _recentGlasses = [name].concat(_recentGlasses.filter(n => n !== name)).slice(0, _RECENT_GLASS_LIMIT);
}

// The glasses the user applied stay first; the design's own glasses, in row
// order, fill the places left.
function seedRecentFromProject() {
  const own = [];
  for (const row of (Array.isArray(surfaceData) ? surfaceData : [])) {
    const name = row && typeof row.glass === 'string' ? row.glass : '';
    if (!_isRecentCandidate(name) || own.includes(name)) continue;
    own.push(name);
    if (own.length === _RECENT_GLASS_LIMIT) break;
  }
  const merged = _recentGlasses.slice();
  for (const name of own) if (!merged.includes(name)) merged.push(name);
  _recentGlasses = merged.slice(0, _RECENT_GLASS_LIMIT);
}

// ---------------------------------------------------------------- sectioned list

// Splits the filtered glasses into the recent, common and remaining sections.
function _glassSections(filtered, commonNames) {
  const used = new Set();
  const firstNamed = (name) => {
    const key = String(name).toLowerCase();
    return filtered.find(g => !used.has(g) && String(g.name).toLowerCase() === key);
  };
  const recent = [];
  for (const name of _recentGlasses) {
    const g = firstNamed(name);
    if (g) { recent.push(g); used.add(g); }
  }
  const common = [];
  for (const name of commonNames) {
    const g = firstNamed(name);
    if (g) { common.push(g); used.add(g); }
  }
  const rest = filtered.filter(g => !used.has(g));
  return { recent, common, rest };
}

// The section labels and rows of one list; `shown` receives the glasses in
// row order, so that a row's data-pos names its glass.
function _sectionListHtml(sections, searching, rowHtml, shown) {
  let html = '';
  const section = (label, glasses) => {
    if (!glasses.length) return;
    html += '<div class="glass-section-label">' + label + '</div>';
    for (const g of glasses) {
      html += rowHtml(g, shown.length);
      shown.push(g);
    }
  };
  section('RECENT GLASSES', sections.recent);
  section('COMMON GLASSES', sections.common);
  if (searching) {
    section('ALL GLASSES', sections.rest);
  } else if (sections.rest.length) {
    html += '<div class="glass-section-hint">Type to search ' + _groupedCount(sections.rest.length) +
      ' more glasses…</div>';
  }
  return html;
}

// ---------------------------------------------------------------- canvases

// A canvas that fills its positioned holder: its style size is released
// before each draw so that the laid-out size follows the holder.
function _prepareGlassCanvas(canvas) {
  canvas.style.width = '100%';
  canvas.style.height = '100%';
  return hiDpiCanvas(canvas);
}

const _ABBE_VD_MIN = 10;
const _ABBE_VD_MAX = 110;
const _ABBE_ND_MIN = 1.30;
const _ABBE_ND_MAX = 2.25;

function _inAbbeRange(g) {
  return g.vd >= _ABBE_VD_MIN && g.vd <= _ABBE_VD_MAX && g.nd >= _ABBE_ND_MIN && g.nd <= _ABBE_ND_MAX;
}

// The Abbe diagram of the whole catalogue: nd up against vd to the right.
function drawAbbeDiagram(canvas, glasses, chosen) {
  const { ctx, W, H } = _prepareGlassCanvas(canvas);
  ctx.fillStyle = '#1a1a1a';
  ctx.fillRect(0, 0, W, H);
  if (!Array.isArray(glasses) || !glasses.length) return;
  const left = 44;
  const right = W - 20;
  const top = 18;
  const bottom = H - 36;
  const px = vd => left + (vd - _ABBE_VD_MIN) / (_ABBE_VD_MAX - _ABBE_VD_MIN) * (right - left);
  const py = nd => bottom - (nd - _ABBE_ND_MIN) / (_ABBE_ND_MAX - _ABBE_ND_MIN) * (bottom - top);

  ctx.lineWidth = 1;
  ctx.strokeStyle = '#333';
  ctx.fillStyle = '#666';
  ctx.font = '10px sans-serif';
  ctx.textAlign = 'center';
  ctx.textBaseline = 'alphabetic';
  for (const vd of [20, 40, 60, 80, 100]) {
    const x = Math.round(px(vd)) + 0.5;
    ctx.beginPath(); ctx.moveTo(x, top); ctx.lineTo(x, bottom); ctx.stroke();
    ctx.fillText(String(vd), x, bottom + 13);
  }
  ctx.textAlign = 'right';
  ctx.textBaseline = 'middle';
  for (const nd of [1.4, 1.6, 1.8, 2.0]) {
    const y = Math.round(py(nd)) + 0.5;
    ctx.beginPath(); ctx.moveTo(left, y); ctx.lineTo(right, y); ctx.stroke();
    ctx.fillText(nd.toFixed(1), left - 4, y);
  }
  ctx.strokeStyle = '#555';
  ctx.strokeRect(left + 0.5, top + 0.5, right - left, bottom - top);

  ctx.fillStyle = '#888';
  ctx.font = '11px sans-serif';
  ctx.textAlign = 'center';
  ctx.textBaseline = 'bottom';
  ctx.fillText('Abbe Number (Vd)', (left + right) / 2, H - 2);
  ctx.save();
  ctx.translate(10, (top + bottom) / 2);
  ctx.rotate(-Math.PI / 2);
  ctx.textBaseline = 'middle';
  ctx.fillText('Refractive Index (nd)', 0, 0);
  ctx.restore();

  // One path per maker colour.
  const byColor = new Map();
  for (const g of glasses) {
    if (g === chosen || !_inAbbeRange(g)) continue;
    const color = catalogColor(g.catalog);
    if (!byColor.has(color)) byColor.set(color, []);
    byColor.get(color).push(g);
  }
  for (const [color, list] of byColor) {
    ctx.fillStyle = color + 'cc';
    ctx.beginPath();
    for (const g of list) {
      const x = px(g.vd);
      const y = py(g.nd);
      ctx.moveTo(x + 3.5, y);
      ctx.arc(x, y, 3.5, 0, 2 * Math.PI);
    }
    ctx.fill();
  }
  if (chosen && _inAbbeRange(chosen)) {
    ctx.fillStyle = '#fff';
    ctx.beginPath();
    ctx.arc(px(chosen.vd), py(chosen.nd), 6, 0, 2 * Math.PI);
    ctx.fill();
  }
}

const _GLASS_DISPERSION_LINES = [[486.1, 'F'], [587.6, 'd'], [656.3, 'C']];

// The index of one glass against wavelength, 380 to 760 nm.
function drawDispersionPlot(canvas, points) {
  const { ctx, W, H } = _prepareGlassCanvas(canvas);
  ctx.fillStyle = '#1a1a1a';
  ctx.fillRect(0, 0, W, H);
  const pts = (Array.isArray(points) ? points : [])
    .map(p => ({ wl: Number(p && p[0]), n: Number(p && p[1]) }))
    .filter(p => Number.isFinite(p.wl) && Number.isFinite(p.n));
  if (!pts.length) {
    ctx.fillStyle = '#666';
    ctx.font = '11px sans-serif';
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    ctx.fillText('Select a glass to view dispersion', W / 2, H / 2);
    return;
  }
  const left = 38;
  const right = W - 12;
  const top = 12;
  const bottom = H - 28;
  const wlMin = 380;
  const wlMax = 760;
  const nMin = Math.min(...pts.map(p => p.n)) - 0.01;
  const nMax = Math.max(...pts.map(p => p.n)) + 0.01;
  const px = wl => left + (wl - wlMin) / (wlMax - wlMin) * (right - left);
  const py = n => bottom - (n - nMin) / (nMax - nMin) * (bottom - top);

  ctx.lineWidth = 1;
  ctx.font = '10px sans-serif';
  ctx.strokeStyle = '#333';
  ctx.fillStyle = '#666';
  ctx.textAlign = 'right';
  ctx.textBaseline = 'middle';
  const step = nMax - nMin > 0.2 ? 0.1 : 0.05;
  for (let k = Math.ceil(nMin / step - 1e-9); k * step <= nMax + 0.001; k++) {
    const v = k * step;
    const y = Math.round(py(v)) + 0.5;
    ctx.beginPath(); ctx.moveTo(left, y); ctx.lineTo(right, y); ctx.stroke();
    ctx.fillText(v.toFixed(3), left - 3, y);
  }

  ctx.save();
  ctx.setLineDash([4, 4]);
  ctx.strokeStyle = '#555';
  ctx.fillStyle = '#888';
  ctx.textAlign = 'center';
  ctx.textBaseline = 'bottom';
  for (const [wl, label] of _GLASS_DISPERSION_LINES) {
    const x = Math.round(px(wl)) + 0.5;
    ctx.beginPath(); ctx.moveTo(x, top); ctx.lineTo(x, bottom); ctx.stroke();
    ctx.fillText(label, x, top - 1);
  }
  ctx.restore();

  ctx.fillStyle = '#666';
  ctx.textAlign = 'center';
  ctx.textBaseline = 'top';
  for (const wl of [400, 500, 600, 700]) ctx.fillText(String(wl), px(wl), bottom + 3);
  ctx.fillStyle = '#888';
  ctx.textBaseline = 'bottom';
  ctx.fillText('Wavelength (nm)', (left + right) / 2, H - 1);
  ctx.save();
  ctx.translate(9, (top + bottom) / 2);
  ctx.rotate(-Math.PI / 2);
  ctx.textBaseline = 'middle';
  ctx.fillText('n(λ)', 0, 0);
  ctx.restore();

  ctx.strokeStyle = '#4fc3f7';
  ctx.lineWidth = 2;
  ctx.beginPath();
  pts.forEach((p, i) => { if (i === 0) ctx.moveTo(px(p.wl), py(p.n)); else ctx.lineTo(px(p.wl), py(p.n)); });
  ctx.stroke();
}

// ---------------------------------------------------------------- catalogue browser

function _browserRowHtml(g, pos, chosen) {
  const sel = chosen && g === chosen ? ' style="background:var(--selection, #264F78)"' : '';
  return '<div class="gc-row" data-pos="' + pos + '"' + sel + '>' +
    '<span class="gc-name" style="color:' + catalogColor(g.catalog) + '" title="' + escapeHtml(g.name) + '">' +
    escapeHtml(g.name) + '</span>' +
    '<span class="gc-cat">' + escapeHtml(_capitalize(g.catalog)) + '</span>' +
    '<span class="gc-num">' + Number(g.nd).toFixed(4) + '</span>' +
    '<span class="gc-num">' + Number(g.vd).toFixed(4) + '</span></div>';
}

function _browserSkeletonHtml() {
  const makers = _GLASS_MAKERS.map(m => '<option value="' + m + '">' + _capitalize(m) + '</option>').join('');
  const legend = _GLASS_MAKERS.map(m => '<span class="gc-legend-item"><span class="gc-legend-dot" style="background:' +
    CATALOG_COLORS[m] + '"></span>' + _capitalize(m) + '</span>').join('');
  return '<div class="gc-root">' +
    '<div class="gc-bar"><span>Search:</span><input type="text" class="gc-search" placeholder="Name...">' +
    '<span>Catalog:</span><select class="gc-maker"><option value="">All</option>' + makers + '</select>' +
    '<span class="gc-count">Loading…</span></div>' +
    '<div class="gc-main">' +
    '<div class="gc-list-col"><div class="gc-head"><span>Name</span><span>Catalog</span>' +
    '<span class="gc-num">nd</span><span class="gc-num">Vd</span></div>' +
    '<div class="gc-list"></div></div>' +
    '<div class="gc-plot-col"><div class="gc-canvas-box gc-abbe-box"><canvas class="gc-abbe"></canvas></div>' +
    '<div class="gc-canvas-box gc-disp-box"><canvas class="gc-disp"></canvas></div></div>' +
    '</div>' +
    '<div class="gc-foot"><button class="gc-btn gc-apply">Apply to Selected Surface</button>' +
    '<span class="gc-info">Select a glass to view its properties.</span>' +
    '<span class="gc-legend">' + legend + '</span></div>' +
    '</div>';
}

function renderGlassCatalogInEl(el) {
  // Built once per element: later calls find the browser in place and do nothing.
  if (!el || (el._glassCatalogBuilt && el.querySelector(':scope > .gc-root'))) return;
  el._glassCatalogBuilt = true;
  seedRecentFromProject();
  el.innerHTML = _browserSkeletonHtml();
  const q = sel => el.querySelector(sel);
  const search = q('.gc-search');
  const maker = q('.gc-maker');
  const count = q('.gc-count');
  const list = q('.gc-list');
  const info = q('.gc-info');
  const abbe = q('.gc-abbe');
  const disp = q('.gc-disp');
  let chosen = null;
  let shown = [];
  let dispersion = null;

  const drawList = () => {
    const glasses = _glassCatalogAllGlasses;
    if (!glasses) return;
    const text = search.value.trim().toLowerCase();
    const make = maker.value;
    const searching = text !== '' || make !== '';
    const filtered = glasses.filter(g => (text === '' || String(g.name).toLowerCase().includes(text)) &&
      (make === '' || String(g.catalog).toLowerCase() === make));
    const sections = _glassSections(filtered, COMMON_GLASSES);
    shown = [];
    list.innerHTML = _sectionListHtml(sections, searching, (g, pos) => _browserRowHtml(g, pos, chosen), shown);
    count.textContent = searching
      ? _groupedCount(filtered.length) + ' matches'
      : _groupedCount(sections.recent.length + sections.common.length) + ' shown · ' +
        _groupedCount(sections.rest.length) + ' more';
    drawAbbeDiagram(abbe, glasses, chosen);
  };
  const drawDispersion = () => drawDispersionPlot(disp, dispersion);

  search.addEventListener('input', drawList);
  maker.addEventListener('change', drawList);
  list.addEventListener('click', (e) => {
    const row = e.target.closest('.gc-row');
    if (!row) return;
    const g = shown[Number(row.getAttribute('data-pos'))];
    if (!g) return;
    chosen = g;
    info.textContent = g.name + ' | ' + _capitalize(g.catalog) + ' | nd=' + Number(g.nd).toFixed(4) +
      ' Vd=' + Number(g.vd).toFixed(4);
    drawList();
    Promise.resolve()
      .then(() => shell.invoke('glass_get_dispersion', { name: g.name }))
      .then((points) => { if (chosen === g) { dispersion = points; drawDispersion(); } },
        () => { if (chosen === g) { dispersion = null; drawDispersion(); } });
  });
  q('.gc-apply').addEventListener('click', () => {
    if (!chosen) return;
    const idx = getSelectedSurfaceIdx();
    if (idx == null) { setStatus('Select a surface first'); return; }
    if (!_takesGlass(surfaceData[idx])) { setStatus(_NO_GLASS_ROW_MESSAGE); return; }
    const name = chosen.name;
    surfaceData[idx].glass = name;
    pushHistory();
    addRecentGlass(name);
    _callIfDefined('buildSurfaceTable');
    refreshAll();
    drawList();
    flashStatus('Applied ' + name + ' to surface ' + (idx + 1), 2000);
  });

  if (typeof ResizeObserver === 'function') {
    let raf = 0;
    const ro = new ResizeObserver(() => {
      if (!el.isConnected || !abbe.isConnected) { ro.disconnect(); return; }
      if (raf) return;
      raf = requestAnimationFrame(() => {
        raf = 0;
        if (!_glassCatalogAllGlasses) return;
        drawList();
        drawDispersion();
      });
    });
    ro.observe(q('.gc-abbe-box'));
    ro.observe(q('.gc-disp-box'));
  }

  if (!_hasGlassBridge()) { count.textContent = 'No backend'; return; }
  const drawAll = () => requestAnimationFrame(() => { drawList(); drawDispersion(); });
  if (_glassCatalogAllGlasses) { drawAll(); return; }
  count.textContent = 'Scanning…';
  _scanGlassCatalog().then(drawAll, (err) => {
    count.textContent = 'Error: ' + String(err && err.message ? err.message : err);
  });
}

// ---------------------------------------------------------------- glass picker

function _glassType(g) {
  if (g.name === 'MIRROR') return 'Mirror';
  return g.vd >= 50 ? 'Crown' : 'Flint';
}

function _pickerGlasses() {
  const list = _glassCatalogAllGlasses
    ? _glassCatalogAllGlasses.map(g => ({ name: g.name, nd: g.nd, vd: g.vd, type: _glassType(g) }))
    : GLASS_CATALOG.map(g => Object.assign({}, g));
  if (!list.some(g => g.name === 'MIRROR')) list.push({ name: 'MIRROR', nd: 0, vd: 0, type: 'Mirror' });
  return list;
}

const _PICKER_TYPE_COLORS = { Flint: '#FFA726', Mirror: '#aaa' };

function _pickerRowHtml(g, pos, current) {
  const sel = current && g.name.toLowerCase() === current.toLowerCase()
    ? ' gp-current" style="background:var(--selection, #264F78)' : '';
  const num = (v, d) => (Number(v) === 0 ? '—' : Number(v).toFixed(d));
  return '<div class="gp-row' + sel + '" data-pos="' + pos + '" data-name="' + escapeHtml(g.name) + '">' +
    '<span class="gp-name" style="color:' + (_PICKER_TYPE_COLORS[g.type] || '#4FC3F7') + '" title="' +
    escapeHtml(g.name) + '">' + escapeHtml(g.name) + '</span>' +
    '<span class="gp-num">' + num(g.nd, 4) + '</span>' +
    '<span class="gp-num">' + num(g.vd, 2) + '</span>' +
    '<span class="gp-type">' + escapeHtml(g.type) + '</span></div>';
}

function _pickerPasses(g, q, type) {
  if (type !== '' && g.type !== type) return false;
  if (q === '') return true;
  const nd = Number(g.nd);
  const vd = Number(g.vd);
  return String(g.name).toLowerCase().includes(q) ||
    (nd !== 0 && nd.toFixed(4).includes(q)) ||
    (vd !== 0 && vd.toFixed(2).includes(q));
}

function renderGlassPickerInEl(el) {
  if (!el) return;
  seedRecentFromProject();
  // The held scan when there is one, else the built-in list; read on every draw,
  // so the open list follows the scan's reply.
  if (!_glassCatalogAllGlasses && _hasGlassBridge()) {
    _scanGlassCatalog().then(() => {
      if (el._glassPickerDrawList) el._glassPickerDrawList();
    }, () => { /* the built-in list stays */ });
  }

  const rebuild = () => {
    const idx = selectedRowIndex;
    const row = Number.isInteger(idx) && idx >= 0 ? surfaceData[idx] : null;
    const editable = _takesGlass(row);
    let current = row && typeof row.glass === 'string' ? row.glass : '';

    // The filter typed so far belongs to the element and outlives a rebuild.
    const oldFilter = el.querySelector('.gp-filter');
    const oldType = el.querySelector('.gp-type-select');
    const filterText = oldFilter ? oldFilter.value : '';
    const typeValue = oldType ? oldType.value : '';
    const hadFocus = !!oldFilter && document.activeElement === oldFilter;

    el.innerHTML = '<div class="gp-root">' +
      '<div class="gp-bar"><span class="gp-label">Surface:</span><span class="gp-surface">' +
      (editable ? escapeHtml(_surfaceTag(idx)) : '—') + '</span>' +
      '<span class="gp-sep">|</span><span class="gp-label">Current:</span><span class="gp-current-name"></span></div>' +
      '<div class="gp-bar"><span class="gp-label">Filter:</span>' +
      '<input type="text" class="gp-filter" placeholder="Name, nd, vd…">' +
      '<select class="gp-type-select"><option value="">All types</option><option value="Crown">Crown</option>' +
      '<option value="Flint">Flint</option></select></div>' +
      '<div class="gp-head"><span>Name</span><span class="gp-num">nd</span><span class="gp-num">Vd</span>' +
      '<span>Type</span></div>' +
      '<div class="gp-list"></div>' +
      '<div class="gp-foot">' + (editable ? 'Click a row to apply immediately.' : 'Select a surface row first.') +
      '</div></div>';
    const filter = el.querySelector('.gp-filter');
    const typeSel = el.querySelector('.gp-type-select');
    const list = el.querySelector('.gp-list');
    const currentEl = el.querySelector('.gp-current-name');
    filter.value = filterText;
    typeSel.value = typeValue;
    currentEl.textContent = current || '(air)';
    let shown = [];

    const drawList = () => {
      const q = filter.value.toLowerCase();
      const type = typeSel.value;
      const filtered = _pickerGlasses().filter(g => _pickerPasses(g, q, type));
      const sections = _glassSections(filtered, PICKER_COMMON_GLASSES);
      shown = [];
      list.innerHTML = _sectionListHtml(sections, q !== '' || type !== '',
        (g, pos) => _pickerRowHtml(g, pos, current), shown);
    };
    el._glassPickerDrawList = drawList;
    filter.addEventListener('input', drawList);
    typeSel.addEventListener('change', drawList);
    list.addEventListener('click', (e) => {
      const rowEl = e.target.closest('.gp-row');
      if (!rowEl) return;
      if (!editable) { setStatus(row ? _NO_GLASS_ROW_MESSAGE : 'Select a surface first'); return; }
      const g = shown[Number(rowEl.getAttribute('data-pos'))];
      if (!g) return;
      addRecentGlass(g.name);
      row.glass = g.name;
      pushHistory();
      current = g.name;
      currentEl.textContent = current;
      list.querySelectorAll('.gp-row').forEach((r) => {
        const hit = String(r.getAttribute('data-name')).toLowerCase() === g.name.toLowerCase();
        r.classList.toggle('gp-current', hit);
        r.style.background = hit ? 'var(--selection, #264F78)' : '';
      });
      refreshAll();
    });

    drawList();
    if (hadFocus) filter.focus();
    requestAnimationFrame(() => {
      const hit = list.querySelector('.gp-current');
      if (hit && hit.scrollIntoView) hit.scrollIntoView({ block: 'nearest' });
    });
  };
  el._glassPickerRebuild = rebuild;
  rebuild();
}

function refreshGlassPickerPanels() {
  document.querySelectorAll('.popup-panel[data-analysis-mode="glass-picker"]').forEach((popup) => {
    const content = popup.querySelector('.popup-content');
    if (content && typeof content._glassPickerRebuild === 'function') {
      try { content._glassPickerRebuild(); } catch (err) { console.error('glass picker failed:', err); }
    }
  });
}
