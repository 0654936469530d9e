// Analysis dispatch: every view is drawn into its content element through
// renderAnalysisInEl, by the renderer of its mode when it is there and its
// data exist, otherwise as the mode's empty state.

const RENDERABLE_MODES = [
  'spot-diagram', 'spot-grid', 'ray-fan', 'wavefront', 'psf', 'mtf', 'chromatic', 'seidel', 'distortion',
  'vignetting', 'rel-illumination', 'encircled-energy', 'summary', 'variables', 'merit-function', 'opt-dls',
  'opt-nelder-mead', 'opt-de', 'opt-hybrid', 'opt-studio', 'tol-studio', 'tol-table', 'inv-sensitivity',
  'tol-budget', 'tol-sensitivity', 'tol-monte-carlo', 'wavelengths', 'fields', 'glass-catalog',
  'custom-glasses', 'coating-catalog', 'custom-coating', 'glass-picker', 'coating-picker',
  'through-focus-mtf', 'layout', 'pickups', 'solves', 'surface-properties', 'system-properties',
  'depth-of-focus', 'mtf-at-frequency', 'through-focus-psf',
];
const _RENDERABLE_SET = new Set(RENDERABLE_MODES);

// Views whose commands read the fields as angles.
const _ANGLE_ONLY_MODES = new Set(['wavefront', 'psf', 'chromatic', 'seidel', 'distortion', 'vignetting',
  'mtf', 'mtf-at-frequency', 'through-focus-psf', 'through-focus-mtf']);
const _NEEDS_ANGLES_MSG = 'Needs field angles: this analysis is not computed for object heights';

const _PLACEHOLDER_TITLES = {
  'spot-diagram': 'Spot Diagram', 'spot-grid': 'Spot Grid', 'ray-fan': 'Ray Fan', 'vignetting': 'Vignetting',
  'distortion': 'Distortion', 'seidel': 'Seidel Aberrations', 'chromatic': 'Chromatic Aberration',
  'wavefront': 'Wavefront / OPD', 'psf': 'PSF', 'encircled-energy': 'Encircled Energy', 'ghost': 'Ghost Analysis',
};

const _PAD4 = { padding: '4px', overflow: 'hidden' };
const _PAD0 = { padding: '0px' };
const _PAD0_HIDDEN = { padding: '0px', overflow: 'hidden' };

function _firstWavefront() {
  return Array.isArray(_cachedWavefront) && _cachedWavefront.length > 0 ? _cachedWavefront[0] : null;
}

function _needsAnglesNow(mode) {
  return _ANGLE_ONLY_MODES.has(mode) && systemState && systemState.fieldType === 'object_height';
}

// Per mode: its renderer's name, the data it needs (null = always drawn), the
// arguments it gets and the content element's style.
const _DISPATCH = {
  'spot-diagram': { fn: 'renderSpotDiagram', data: () => _cachedSpot, args: () => [_cachedSpot], style: _PAD4 },
  'spot-grid': { fn: 'renderSpotGrid', data: () => _cachedSpot, args: () => [_cachedSpot], style: _PAD4 },
  'rel-illumination': { fn: 'renderRelIllumination', data: () => _cachedSpot, args: () => [_cachedSpot], style: _PAD4 },
  'encircled-energy': {
    fn: 'renderEncircledEnergy', data: () => _cachedSpot, args: () => [_cachedSpot, _cachedParaxial], style: _PAD4,
  },
  'ray-fan': { fn: 'renderRayFan', data: () => _cachedRayFan, args: () => [_cachedRayFan], style: _PAD4 },
  'chromatic': { fn: 'renderChromatic', data: () => _cachedChromatic, args: () => [_cachedChromatic], style: _PAD4 },
  'seidel': { fn: 'renderSeidel', data: () => _cachedSeidel, args: () => [_cachedSeidel], style: _PAD4 },
  'distortion': { fn: 'renderDistortion', data: () => _cachedDistortion, args: () => [_cachedDistortion], style: _PAD4 },
  'vignetting': { fn: 'renderVignetting', data: () => _cachedVignetting, args: () => [_cachedVignetting], style: _PAD4 },
  'summary': {
    fn: 'renderSummary', data: null,
    args: () => [_cachedSpot, _cachedWavefront, _cachedParaxial, _cachedChromatic], style: _PAD4,
  },
  'system-properties': { fn: 'renderSystemPropertiesInEl', data: null, args: () => [], style: _PAD0 },
  'depth-of-focus': { fn: 'renderDepthOfFocusInEl', data: null, args: () => [], style: _PAD0 },
  'wavefront': { fn: 'renderWavefrontInEl', data: _firstWavefront, args: () => [], style: _PAD0_HIDDEN },
  'psf': { fn: 'renderPsf', data: _firstWavefront, args: () => [_firstWavefront()], style: _PAD4 },
  'mtf': { fn: 'renderMtfInEl', data: null, args: () => [] },
  'through-focus-mtf': { fn: 'renderThroughFocusMtfInEl', data: null, args: () => [] },
  'mtf-at-frequency': { fn: 'renderMtfAtFrequencyInEl', data: null, args: () => [], style: _PAD0 },
  'through-focus-psf': { fn: 'renderThroughFocusPsfInEl', data: null, args: () => [], style: _PAD0 },
  'variables': { fn: 'renderVariablesInEl', data: null, args: () => [] },
  'merit-function': { fn: 'renderMeritFunctionInEl', data: null, args: () => [] },
  'opt-dls': { fn: 'renderOptimizerInEl', data: null, args: () => ['opt-dls'] },
  'opt-nelder-mead': { fn: 'renderOptimizerInEl', data: null, args: () => ['opt-nelder-mead'] },
  'opt-de': { fn: 'renderOptimizerInEl', data: null, args: () => ['opt-de'] },
  'opt-hybrid': { fn: 'renderOptimizerInEl', data: null, args: () => ['opt-hybrid'] },
  'opt-studio': { fn: 'renderOptimizationStudioInEl', data: null, args: () => [] },
  'tol-studio': { fn: 'renderTolerancingStudioInEl', data: null, args: () => [_tolOpts()] },
  'tol-table': { fn: 'renderTolTableInEl', data: null, args: () => [_tolOpts()] },
  'inv-sensitivity': { fn: 'renderInvSensitivityInEl', data: null, args: () => [_tolOpts()] },
  'tol-budget': { fn: 'renderBudgetInEl', data: null, args: () => [_tolOpts()] },
  'tol-sensitivity': { fn: 'renderTolSensitivityInEl', data: null, args: () => [_tolOpts()] },
  'tol-monte-carlo': { fn: 'renderTolMonteCarloInEl', data: null, args: () => [_tolOpts()] },
  'wavelengths': { fn: '_renderWlSpectrum', data: null, args: () => [] },
  'fields': { fn: '_renderFieldsStyled', data: null, args: () => [] },
  'aperture': { fn: '_renderAperturePanel', data: null, args: () => [] },
  'layout': { fn: 'renderLayoutInEl', data: null, args: () => [] },
  'pickups': { fn: '_buildPickupWindow', data: null, args: () => [null, null] },
  'solves': { fn: '_buildSolveWindow', data: null, args: () => [-1] },
  'glass-picker': { fn: 'renderGlassPickerInEl', data: null, args: () => [] },
  'glass-catalog': { fn: 'renderGlassCatalogInEl', data: null, args: () => [] },
  'custom-glasses': { fn: 'renderCustomGlassesInEl', data: null, args: () => [] },
  'coating-picker': { fn: 'renderCoatingPickerInEl', data: null, args: () => [] },
  'coating-catalog': { fn: 'renderCoatingCatalogInEl', data: null, args: () => [] },
  'custom-coating': { fn: 'renderCustomCoatingInEl', data: null, args: () => [] },
};

function _tolOpts() {
  return typeof _tolStudioOpenOpts !== 'undefined' ? _tolStudioOpenOpts : null;
}

function _applyStyle(el, style) {
  if (!style) return;
  if (style.padding != null) el.style.padding = style.padding;
  if (style.overflow != null) el.style.overflow = style.overflow;
}

function _emptyStateHtml(mode, message) {
  const title = _PLACEHOLDER_TITLES[mode]
    || ((typeof ANALYSIS_LABELS !== 'undefined' && ANALYSIS_LABELS[mode]) ? ANALYSIS_LABELS[mode] : String(mode));
  return '<div class="analysis-empty" data-empty-mode="' + escapeHtml(mode) + '">' +
    '<div class="analysis-icon">○</div>' +
    '<div class="analysis-title">' + escapeHtml(title) + '</div>' +
    '<div class="analysis-msg">' + escapeHtml(message || 'Requires backend computation') + '</div></div>';
}

function _showEmptyState(el, mode, message) {
  el.innerHTML = _emptyStateHtml(mode, message);
}

// A copy of the surface table or system tree: no ids (they stay unique to the
// original) and nothing in it can be edited.
function _readOnlyCopy(source) {
  const copy = source.cloneNode(true);
  copy.removeAttribute('id');
  copy.querySelectorAll('[id]').forEach(n => n.removeAttribute('id'));
  copy.querySelectorAll('[contenteditable]').forEach(n => n.setAttribute('contenteditable', 'false'));
  copy.querySelectorAll('input, select, textarea, button').forEach(n => {
    n.disabled = true;
    if ('readOnly' in n) n.readOnly = true;
  });
  copy.setAttribute('data-readonly-copy', 'true');
  return copy;
}

function _renderCopyOf(el, sourceId, vertical, maxFrac) {
  el.style.padding = '0px';
  el.style.overflow = 'auto';
  el.style.height = '100%';
  if (vertical) el.style.overflowX = 'hidden';
  el.classList.add('table-scroll');
  el.innerHTML = '';
  const source = document.getElementById(sourceId);
  if (!source) return;
  const copy = _readOnlyCopy(source);
  el.appendChild(copy);
  requestAnimationFrame(() => {
    const panel = el.closest('.dynamic-panel') || el.closest('.panel');
    if (!panel || !copy.isConnected) return;
    const want = Math.min(copy.scrollWidth + 24, Math.round(window.innerWidth * maxFrac));
    if (panel.offsetWidth < want) panel.style.width = want + 'px';
  });
}

function renderAnalysisInEl(el, mode) {
  if (!el) return;
  if (mode === 'ghost') {
    el.style.padding = '0px';
    el.innerHTML = '<div class="analysis-empty"><div class="analysis-icon">○</div>' +
      '<div class="analysis-title">Ghost Analysis</div>' +
      '<div class="analysis-msg">Ghost support coming soon.</div></div>';
    return;
  }
  if (mode === 'surface-table') { _renderCopyOf(el, 'surface-table', false, 0.6); return; }
  if (mode === 'system-tree') { _renderCopyOf(el, 'system-tree', true, 0.4); return; }
  if (mode === 'surface-properties') {
    if (selectedRowIndex >= 0 && typeof _surfPropsIdx !== 'undefined') {
      try { _surfPropsIdx = selectedRowIndex; } catch (_) { /* not writable */ }
    }
    if (typeof _buildSurfPropsV2 === 'function') _buildSurfPropsV2(el);
    else _showEmptyState(el, mode);
    return;
  }
  const entry = _DISPATCH[mode];
  if (!entry) { _showEmptyState(el, mode); return; }
  _applyStyle(el, entry.style);
  if (_needsAnglesNow(mode)) { _showEmptyState(el, mode, _NEEDS_ANGLES_MSG); return; }
  const fn = globalThis[entry.fn];
  const hasData = entry.data ? !!entry.data() : true;
  if (typeof fn !== 'function' || !hasData) { _showEmptyState(el, mode); return; }
  // A renderer draws over the empty state of a previous render.
  if (el.firstElementChild && el.firstElementChild.classList.contains('analysis-empty')) el.innerHTML = '';
  fn(el, ...entry.args());
}

function _safeRender(el, mode) {
  try {
    renderAnalysisInEl(el, mode);
  } catch (err) {
    console.error('render ' + mode + ' failed:', err);
  }
}

function _refreshAnalysisPanels(mode) {
  document.querySelectorAll('[data-analysis-mode]').forEach(holder => {
    if (holder.getAttribute('data-analysis-mode') !== mode) return;
    holder.querySelectorAll('.panel-content, .popup-content').forEach(el => _safeRender(el, mode));
  });
}

function _isShown(el) {
  return !!el && el.style.display !== 'none' && !el.hidden;
}

function _placeholderView() {
  const ph = document.getElementById('analysis-placeholder');
  if (!ph) return null;
  let view = document.getElementById('analysis-placeholder-view');
  if (!view) {
    view = document.createElement('div');
    view.id = 'analysis-placeholder-view';
    view.style.cssText = 'display:none;flex:1;align-self:stretch;width:100%;min-height:0;';
    ph.appendChild(view);
  }
  return view;
}

// Shows the mode's drawing in the right panel's placeholder, keeping its
// title and message for when there is nothing to draw.
function _renderPlaceholder(mode) {
  const ph = document.getElementById('analysis-placeholder');
  const view = _placeholderView();
  if (!ph || !view) return;
  const canDraw = _modeHasData(mode) && !_needsAnglesNow(mode) && typeof globalThis[(_DISPATCH[mode] || {}).fn] === 'function';
  const msg = document.getElementById('analysis-placeholder-msg');
  for (const child of ph.children) {
    if (child !== view) child.style.display = canDraw ? 'none' : '';
  }
  view.style.display = canDraw ? 'block' : 'none';
  if (msg) msg.textContent = _needsAnglesNow(mode) ? _NEEDS_ANGLES_MSG : 'Requires backend computation';
  if (canDraw) _safeRender(view, mode);
  else view.innerHTML = '';
}

function _modeHasData(mode) {
  if (mode === 'summary') return !!_cachedSpot || !!_firstWavefront();
  const entry = _DISPATCH[mode];
  if (!entry) return false;
  return entry.data ? !!entry.data() : true;
}

function updateAnalysisPanels() {
  const chart = document.getElementById('mtf-chart-container');
  // The chart is redrawn after every pass, also when it has nothing to draw
  // (object heights, every field failed): it never keeps an older design's curves.
  if ((currentAnalysisMode === 'mtf' || _isShown(chart)) && typeof initMtfChart === 'function') {
    try { initMtfChart(); } catch (err) { console.error('MTF chart failed:', err); }
  }
  const ph = document.getElementById('analysis-placeholder');
  if (currentAnalysisMode && _RENDERABLE_SET.has(currentAnalysisMode) && _isShown(ph)) {
    _renderPlaceholder(currentAnalysisMode);
  }
  if (typeof _panelRegistry !== 'undefined') {
    for (const id of Object.keys(_panelRegistry)) {
      const entry = _panelRegistry[id];
      if (!entry || !_RENDERABLE_SET.has(entry.analysisMode) || !entry.element) continue;
      if (id === 'right-panel') continue;
      const content = entry.element.querySelector('.panel-content');
      if (content) _safeRender(content, entry.analysisMode);
    }
  }
  document.querySelectorAll('.popup-panel').forEach(popup => {
    const mode = popup.getAttribute('data-analysis-mode');
    if (!_RENDERABLE_SET.has(mode)) return;
    const content = popup.querySelector('.popup-content');
    if (mode === 'glass-picker' || mode === 'coating-picker') {
      const hook = content && (mode === 'glass-picker' ? content._glassPickerRebuild : content._coatingPickerRebuild);
      if (typeof hook === 'function') { try { hook(); } catch (err) { console.error(err); } }
      return;
    }
    if (content) _safeRender(content, mode);
  });
}

function setAnalysisMode(mode) {
  currentAnalysisMode = mode;
  document.querySelectorAll('[data-action="analysis"]').forEach(btn => {
    btn.classList.toggle('active-analysis', btn.getAttribute('data-analysis') === mode);
  });
  const chart = document.getElementById('mtf-chart-container');
  const ph = document.getElementById('analysis-placeholder');
  if (mode === 'mtf') {
    if (chart) chart.style.display = 'flex';
    if (ph) ph.style.display = 'none';
    if (typeof initMtfChart === 'function') { try { initMtfChart(); } catch (err) { console.error(err); } }
    return;
  }
  if (chart) chart.style.display = 'none';
  if (!ph) return;
  ph.style.display = 'flex';
  const title = document.getElementById('analysis-placeholder-title');
  const msg = document.getElementById('analysis-placeholder-msg');
  if (title) title.textContent = _PLACEHOLDER_TITLES[mode] || String(mode);
  if (msg) msg.textContent = 'Requires backend computation';
  const view = _placeholderView();
  for (const child of ph.children) if (child !== view) child.style.display = '';
  view.style.display = 'none';
  view.innerHTML = '';
  const dataModes = ['spot-diagram', 'ray-fan', 'wavefront', 'psf', 'chromatic', 'seidel', 'distortion',
    'vignetting', 'spot-grid', 'rel-illumination', 'encircled-energy', 'summary'];
  if (dataModes.includes(mode)) {
    requestAnimationFrame(() => { if (currentAnalysisMode === mode) _renderPlaceholder(mode); });
  }
}

// ---------------------------------------------------------------- pupil sampling

const _SAMPLING_OPTIONS = [
  { value: 'hexapolar', label: 'Hexapolar', countLabel: 'Rings', def: 6, min: 1, max: 10 },
  { value: 'gaussian_quadrature', label: 'Gaussian Quadrature', countLabel: 'Rings', def: 5, min: 1, max: 6 },
  { value: 'polar', label: 'Polar Grid', countLabel: 'Rays', def: 100, min: 50, max: 500 },
];

const _SAMPLING_DESC = {
  hexapolar: 'Concentric hexagonal rings: ring k has 6k rays. Standard in professional optical design software.',
  gaussian_quadrature: 'Radially optimal Gaussian quadrature (Forbes, JOSA A 1988): 3 rays per ring at optimal ' +
    'radii give high accuracy for smooth pupils with fewer rays.',
  polar: 'Uniform polar grid. Simple and predictable, but less efficient than hexapolar for the same ray count.',
};

const _GQ_RADII = [
  [0.707], [0.460, 0.888], [0.336, 0.707, 0.942], [0.264, 0.574, 0.819, 0.965],
  [0.217, 0.480, 0.707, 0.877, 0.976], [0.184, 0.412, 0.617, 0.787, 0.911, 0.983],
];

function _samplingOption(pattern) {
  return _SAMPLING_OPTIONS.find(o => o.value === pattern) || null;
}

function _samplingPoints(pattern, n) {
  const pts = [];
  if (pattern === 'hexapolar') {
    pts.push([0, 0]);
    for (let k = 1; k <= n; k++) {
      for (let i = 0; i < 6 * k; i++) {
        const a = 2 * Math.PI * i / (6 * k);
        pts.push([(k / n) * Math.cos(a), (k / n) * Math.sin(a)]);
      }
    }
  } else if (pattern === 'gaussian_quadrature') {
    const row = (n >= 1 && n <= 6) ? _GQ_RADII[n - 1] : _GQ_RADII[4];
    for (const r of row) {
      for (let i = 0; i < 3; i++) {
        const a = 2 * Math.PI * i / 3;
        pts.push([r * Math.cos(a), r * Math.sin(a)]);
      }
    }
  } else if (pattern === 'polar') {
    const m = Math.max(7, n);
    const R = Math.max(1, Math.floor(Math.sqrt(m / Math.PI)));
    const P = Math.max(3, Math.floor(m / R));
    pts.push([0, 0]);
    for (let k = 1; k <= R; k++) {
      const count = Math.max(3, Math.floor(P * k / R));
      for (let i = 0; i < count; i++) {
        const a = 2 * Math.PI * i / count;
        pts.push([(k / R) * Math.cos(a), (k / R) * Math.sin(a)]);
      }
    }
  }
  return pts;
}

function _samplingRayCount(pattern, n) {
  if (pattern === 'hexapolar') return 1 + 3 * n * (n + 1);
  if (pattern === 'gaussian_quadrature') return 3 * n;
  return _samplingPoints(pattern, n).length;
}

function _samplingDiagramSvg(pattern, n) {
  const pts = _samplingPoints(pattern, n);
  const r = pts.length > 100 ? 1 : (pts.length > 40 ? 1.5 : 2);
  const dots = pts.map(([x, y]) =>
    '<circle cx="' + (36 + x * 31).toFixed(2) + '" cy="' + (36 + y * 31).toFixed(2) + '" r="' + r +
    '" fill="#4fc3f7" opacity="0.85"/>').join('');
  return '<svg width="72" height="72" viewBox="0 0 72 72"><circle cx="36" cy="36" r="31" fill="none" ' +
    'stroke="#2a2a2a" stroke-width="1.5"/>' + dots + '</svg>';
}

function _buildSamplingContent(content) {
  const st = _samplingState;
  const opt = _samplingOption(st.pattern) || _SAMPLING_OPTIONS[0];
  const opts = _SAMPLING_OPTIONS.map(o => ({ value: o.value, label: o.label }));
  content.innerHTML =
    '<div class="samp-body" style="display:flex;flex-direction:column;gap:8px;">' +
    _cdropHtml('samp-pattern-cdrop', opts, st.pattern) +
    '<div id="samp-diagram" style="display:flex;justify-content:center;">' + _samplingDiagramSvg(st.pattern, st.n) + '</div>' +
    '<div id="samp-desc" style="font-size:10px;color:#555;"></div>' +
    '<label style="display:flex;align-items:center;gap:6px;font-size:11px;"><span id="samp-count-label"></span>' +
    '<input id="samp-count" class="ribbon-number-input" type="text" style="width:46px;height:20px;"></label>' +
    '<div id="samp-count-line" style="font-size:9px;font-family:monospace;color:#444;text-align:right;"></div>' +
    '<div id="samp-polar-note" style="font-size:9px;color:#666;"></div>' +
    '<div style="text-align:right;"><button id="samp-apply" type="button" style="font-size:11px;padding:4px 16px;' +
    'background:#1c3421;color:#5dba7d;border:1px solid #2a5232;border-radius:3px;font-weight:500;">Apply</button></div>' +
    '</div>';
  const q = (id) => content.querySelector('#' + id);
  const updateFigures = () => {
    const o = _samplingOption(st.pattern);
    q('samp-diagram').innerHTML = _samplingDiagramSvg(st.pattern, st.n);
    q('samp-count-line').textContent = _samplingRayCount(st.pattern, st.n) + ' rays · max ' + (o ? o.max : 500);
  };
  const updateAll = () => {
    const o = _samplingOption(st.pattern) || _SAMPLING_OPTIONS[0];
    q('samp-desc').textContent = _SAMPLING_DESC[st.pattern] || '';
    q('samp-count-label').textContent = o.countLabel;
    q('samp-count').value = String(st.n);
    q('samp-polar-note').textContent = st.pattern === 'polar'
      ? 'Each blue dot is one ray — the diagram shows the exact count that will be launched. The input value is ' +
        'a target; the tracer rounds to the nearest valid ring configuration.'
      : '';
    q('samp-polar-note').style.display = st.pattern === 'polar' ? '' : 'none';
    updateFigures();
  };
  _wireCdrop(q('samp-pattern-cdrop'), (value) => {
    const o = _samplingOption(value);
    if (!o) return;
    st.pattern = o.value;
    st.n = o.def;
    updateAll();
  });
  q('samp-count').addEventListener('input', (e) => {
    const text = String(e.target.value).trim();
    if (!/^[+-]?\d+$/.test(text)) return;
    const v = parseInt(text, 10);
    if (v < 1) return;
    const o = _samplingOption(st.pattern);
    const lo = o ? o.min : 1;
    const hi = o ? o.max : 500;
    st.n = Math.min(hi, Math.max(lo, v));
    updateFigures();
  });
  q('samp-apply').addEventListener('click', () => {
    requestBackendTrace();
    const popup = content.closest('.popup-panel');
    if (popup && typeof closePopupPanel === 'function') closePopupPanel(popup);
  });
  updateAll();
}

function showSamplingWindow() {
  if (typeof _openToolWindow !== 'function') return null;
  return _openToolWindow('sampling-settings', 'Pupil Sampling', 240, _buildSamplingContent);
}
