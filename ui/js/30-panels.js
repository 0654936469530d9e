// The page's window manager: docked, split and pop-up panels, tool windows, the
// placement/selection/export overlays, the one modal dialog, ribbon menus and the themed dropdown.
// Defines: ANALYSIS_LABELS, _panelRegistry, _popupPanels, _splitHistory, currentAnalysisMode,
// _tolStudioOpenOpts, _exportCallback, _exportPanelMap, getVisiblePanels, showPlacementOverlay,
// showSelectionOverlay, showExportOverlay, splitPanel, destroyPanel, createPopupPanel, _openToolWindow,
// resetLayout, showModal, showDropdown and the themed dropdown (_cdropHtml, _wireCdrop, _setCdropValue).

const ANALYSIS_LABELS = {
  'mtf': 'MTF',
  'spot-diagram': 'Spot Diagram',
  'spot-grid': 'Spot Grid',
  'ray-fan': 'Ray Fan',
  'vignetting': 'Vignetting',
  'distortion': 'Distortion',
  'seidel': 'Seidel Aberrations',
  'pickups': 'Pickups',
  'solves': 'Solves',
  'surface-properties': 'Surface Properties',
  'system-properties': 'System Properties',
  'depth-of-focus': 'Depth of Focus',
  'mtf-at-frequency': 'MTF at Frequency',
  'through-focus-psf': 'Through-Focus PSF',
  'summary': 'Aberration Summary',
  'chromatic': 'Chromatic Aberration',
  'wavefront': 'Wavefront / OPD',
  'psf': 'PSF',
  'encircled-energy': 'Encircled Energy',
  'ghost': 'Ghost Analysis',
  'rel-illumination': 'Relative Illumination',
  'variables': 'Variables',
  'merit-function': 'Merit Function',
  'opt-dls': 'DLS Optimizer',
  'opt-nelder-mead': 'Nelder-Mead Optimizer',
  'opt-de': 'Differential Evolution',
  'opt-hybrid': 'Hybrid DE+DLS',
  'opt-studio': 'Optimization Studio',
  'tol-studio': 'Tolerance Studio',
  'tol-table': 'Tolerance Table',
  'inv-sensitivity': 'Inverse Sensitivity',
  'tol-budget': 'Budget',
  'tol-sensitivity': 'Sensitivity Analysis',
  'tol-monte-carlo': 'Monte Carlo',
  'wavelengths': 'Wavelengths',
  'fields': 'Fields',
  'aperture': 'Aperture',
  'glass-catalog': 'Glass Catalog',
  'custom-glasses': 'Custom Glasses',
  'coating-catalog': 'Coating Catalog',
  'custom-coating': 'Custom Coating',
  'glass-picker': 'Glass Picker',
  'coating-picker': 'Coating Picker',
  'through-focus-mtf': 'Through-Focus MTF',
  'layout': '2D Layout',
  'surface-table': 'Surface Table',
  'system-tree': 'System Tree',
};

// Shared with the analysis dispatch and the tolerancing views (declared once, here).
var currentAnalysisMode = null;
var _tolStudioOpenOpts = null;
var _exportCallback = null;
var _exportPanelMap = {};

// panel id -> {element, analysisMode, isOriginal}
const _panelRegistry = {};
const _popupPanels = [];
const _splitHistory = [];

let _overlayActive = false;
let _overlayMode = null;      // 'placement' | 'selection' | 'export'
let _overlayAnalysis = null;
let _overlayEls = [];
let _overlayStrips = [];
let _overlayStart = 0;
let _overlayRaf = 0;
let _overlayKeyHandler = null;
let _overlayMenuHandler = null;

const _FIXED_PANELS = ['sidebar', 'layout-panel', 'table-panel', 'right-panel'];
const _FIXED_SPLITTER = {
  'sidebar': 'splitter-left',
  'layout-panel': 'splitter-center',
  'table-panel': 'splitter-right',
  'right-panel': 'splitter-right',
};
const _TOL_MODES = ['tol-studio', 'tol-table', 'tol-sensitivity', 'tol-monte-carlo'];

function _modeTitle(mode) {
  return Object.prototype.hasOwnProperty.call(ANALYSIS_LABELS, mode) ? ANALYSIS_LABELS[mode] : String(mode);
}

function _placeholderHtml(mode) {
  return '<div class="analysis-empty"><div class="analysis-icon">○</div>' +
    '<div class="analysis-title">' + escapeHtml(_modeTitle(mode)) + '</div>' +
    '<div class="analysis-msg">Requires backend computation</div></div>';
}

// Hands a content element to the owner of the mode; a missing or failing
// renderer leaves the placeholder in place.
function _renderInto(el, mode) {
  if (!el || typeof renderAnalysisInEl !== 'function') return;
  try {
    renderAnalysisInEl(el, mode);
  } catch (err) {
    console.error('render ' + mode + ' failed:', err);
  }
}

function _callIfDefined(name, ...args) {
  const fn = globalThis[name];
  if (typeof fn === 'function') {
    try { return fn(...args); } catch (err) { console.error(name + ' failed:', err); }
  }
  return undefined;
}

function _redrawLayoutAndChart() {
  _callIfDefined('drawLayout');
  _callIfDefined('applyLayoutTransform');
  _callIfDefined('resizeMtfChart');
}

function _redrawLayoutFromScratch() {
  if (typeof _layoutLastW !== 'undefined') { try { _layoutLastW = 0; } catch (_) { /* constant elsewhere */ } }
  _callIfDefined('drawLayout', true);
  _callIfDefined('applyLayoutTransform');
}

// ---------------------------------------------------------------- registry

function initPanelRegistry() {
  for (const id of _FIXED_PANELS) {
    const el = document.getElementById(id);
    if (el) _panelRegistry[id] = { element: el, analysisMode: null, isOriginal: true };
  }
}

function _isHidden(el) {
  for (let e = el; e && e !== document.body; e = e.parentElement) {
    if (e.style && e.style.display === 'none') return true;
  }
  return false;
}

// Registry entries attached to the page and shown, as [id, info] pairs.
function getVisiblePanels() {
  const out = [];
  for (const id of Object.keys(_panelRegistry)) {
    const info = _panelRegistry[id];
    const el = info && info.element;
    if (!el || !el.isConnected || _isHidden(el)) continue;
    const r = el.getBoundingClientRect();
    if (r.width < 2 || r.height < 2) continue;
    out.push([id, info]);
  }
  return out;
}

// The element occupying a panel's place in the fixed arrangement: the outermost
// split container around it, or the panel itself.
function _slotOf(el) {
  let slot = el;
  while (slot && slot.parentElement && slot.parentElement.classList.contains('split-container')) {
    slot = slot.parentElement;
  }
  return slot;
}

function _innerSplitOf(el) {
  if (!el || !el.parentElement) return null;
  for (let i = _splitHistory.length - 1; i >= 0; i--) {
    if (_splitHistory[i].container === el.parentElement) return _splitHistory[i];
  }
  return null;
}

// ---------------------------------------------------------------- fixed splitters

function _dragWith(splitter, axis, onMove, onEnd) {
  splitter.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    splitter.classList.add('dragging');
    document.body.classList.add(axis === 'x' ? 'resizing-col' : 'resizing-row');
    let raf = 0;
    let last = e;
    const move = (ev) => {
      last = ev;
      if (raf) return;
      raf = requestAnimationFrame(() => { raf = 0; onMove(last); });
    };
    const up = () => {
      document.removeEventListener('mousemove', move);
      document.removeEventListener('mouseup', up);
      if (raf) { cancelAnimationFrame(raf); raf = 0; onMove(last); }
      splitter.classList.remove('dragging');
      document.body.classList.remove('resizing-col', 'resizing-row');
      if (onEnd) onEnd();
    };
    document.addEventListener('mousemove', move);
    document.addEventListener('mouseup', up);
  });
}

function _afterSplitterRelease() {
  _callIfDefined('updateAnalysisPanels');
}

function initSplitters() {
  const left = document.getElementById('splitter-left');
  const right = document.getElementById('splitter-right');
  const center = document.getElementById('splitter-center');
  if (left) {
    _dragWith(left, 'x', (e) => {
      const side = _slotOf(document.getElementById('sidebar'));
      const x0 = document.getElementById('main-area').getBoundingClientRect().left;
      const w = Math.max(140, Math.min(400, e.clientX - x0));
      side.style.width = w + 'px';
      _redrawLayoutAndChart();
    }, _afterSplitterRelease);
  }
  if (right) {
    _dragWith(right, 'x', (e) => {
      const rp = _slotOf(document.getElementById('right-panel'));
      const row = document.getElementById('bottom-row').getBoundingClientRect();
      const w = Math.max(180, Math.min(600, row.right - e.clientX));
      rp.style.width = w + 'px';
      _redrawLayoutAndChart();
    }, _afterSplitterRelease);
  }
  if (center) {
    _dragWith(center, 'y', (e) => {
      const lp = _slotOf(document.getElementById('layout-panel'));
      const col = document.getElementById('main-content').getBoundingClientRect();
      const avail = col.height - 4;
      const h = Math.max(120, Math.min(avail - 100, e.clientY - col.top));
      lp.style.height = h + 'px';
      lp.style.flex = 'none';
      _callIfDefined('resizeMtfChart');
    }, () => { _redrawLayoutFromScratch(); _afterSplitterRelease(); });
  }
}

let _layoutObserver = null;
function _watchLayoutSize() {
  const box = document.getElementById('layout-canvas-container');
  if (!box || typeof ResizeObserver !== 'function' || _layoutObserver) return;
  let lastW = box.clientWidth;
  let lastH = box.clientHeight;
  let raf = 0;
  _layoutObserver = new ResizeObserver(() => {
    if (box.clientWidth === lastW && box.clientHeight === lastH) return;
    lastW = box.clientWidth;
    lastH = box.clientHeight;
    if (raf) return;
    raf = requestAnimationFrame(() => { raf = 0; _redrawLayoutFromScratch(); });
  });
  _layoutObserver.observe(box);
}

// ---------------------------------------------------------------- overlays

function _startOverlay(mode, caption, captionColor, hintHtml) {
  _overlayActive = true;
  _overlayMode = mode;
  _overlayStart = performance.now();
  const scrim = document.createElement('div');
  scrim.className = 'overlay-scrim';
  const cap = document.createElement('div');
  cap.className = 'overlay-caption';
  cap.textContent = caption;
  if (captionColor) cap.style.color = captionColor;
  const hint = document.createElement('div');
  hint.className = 'overlay-hint';
  hint.innerHTML = hintHtml;
  document.body.append(scrim, cap, hint);
  _overlayEls.push(scrim, cap, hint);

  _overlayKeyHandler = (e) => {
    if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); cancelOverlay(); }
  };
  _overlayMenuHandler = (e) => { e.preventDefault(); e.stopPropagation(); cancelOverlay(); };
  document.addEventListener('keydown', _overlayKeyHandler, true);
  document.addEventListener('contextmenu', _overlayMenuHandler, true);
}

const _OVERLAY_COLORS = {
  placement: { base: [79, 195, 247], hover: [102, 187, 106] },
  export: { base: [255, 167, 38], hover: [255, 213, 79] },
  selection: { base: [239, 83, 80], hover: [255, 138, 128] },
};

const _EDGE_GRADIENT_DIR = { top: 'to bottom', bottom: 'to top', left: 'to right', right: 'to left' };

function _edgeRect(r, edge, depth) {
  switch (edge) {
    case 'top': return { left: r.left, top: r.top, width: r.width, height: depth };
    case 'bottom': return { left: r.left, top: r.bottom - depth, width: r.width, height: depth };
    case 'left': return { left: r.left, top: r.top + depth, width: depth, height: Math.max(0, r.height - 2 * depth) };
    default: return { left: r.right - depth, top: r.top + depth, width: depth, height: Math.max(0, r.height - 2 * depth) };
  }
}

function _placeBox(el, box, z) {
  el.style.left = box.left + 'px';
  el.style.top = box.top + 'px';
  el.style.width = box.width + 'px';
  el.style.height = box.height + 'px';
  if (z != null) el.style.zIndex = String(z);
}

function _addStrips(rect, clickable, z, group) {
  const strips = [];
  for (const edge of ['top', 'bottom', 'left', 'right']) {
    const s = document.createElement('div');
    s.className = 'overlay-zone overlay-strip';
    s.dataset.edge = edge;
    _placeBox(s, _edgeRect(rect, edge, 30), z);
    if (!clickable) s.style.pointerEvents = 'none';
    const strip = { el: s, edge, hover: false, group };
    if (clickable) {
      s.addEventListener('mouseenter', () => { strip.hover = true; });
      s.addEventListener('mouseleave', () => { strip.hover = false; });
    }
    document.body.appendChild(s);
    _overlayEls.push(s);
    _overlayStrips.push(strip);
    strips.push(strip);
  }
  return strips;
}

function _animateOverlay() {
  if (!_overlayActive) return;
  const colors = _OVERLAY_COLORS[_overlayMode] || _OVERLAY_COLORS.placement;
  const t = performance.now() - _overlayStart;
  const a = (0.5 - 0.5 * Math.cos(2 * Math.PI * t / 2000)) * 0.6;
  for (const s of _overlayStrips) {
    const lit = s.hover || (s.group && s.group.hover);
    const rgb = lit ? colors.hover : colors.base;
    const alpha = lit ? 0.85 : a;
    s.el.style.background = 'linear-gradient(' + _EDGE_GRADIENT_DIR[s.edge] + ', rgba(' +
      rgb.join(', ') + ', ' + alpha.toFixed(3) + '), rgba(' + rgb.join(', ') + ', 0))';
  }
  _overlayRaf = requestAnimationFrame(_animateOverlay);
}

function cancelOverlay() {
  if (_overlayRaf) cancelAnimationFrame(_overlayRaf);
  _overlayRaf = 0;
  for (const el of _overlayEls) el.remove();
  _overlayEls = [];
  _overlayStrips = [];
  if (_overlayKeyHandler) document.removeEventListener('keydown', _overlayKeyHandler, true);
  if (_overlayMenuHandler) document.removeEventListener('contextmenu', _overlayMenuHandler, true);
  _overlayKeyHandler = null;
  _overlayMenuHandler = null;
  _overlayActive = false;
  _overlayMode = null;
  _overlayAnalysis = null;
  _exportCallback = null;
}

function showPlacementOverlay(analysisMode, opts) {
  if (_overlayActive) return;
  closeDropdown();
  if (_TOL_MODES.includes(analysisMode) && opts) _tolStudioOpenOpts = opts;
  _startOverlay('placement', 'Place: ' + _modeTitle(analysisMode), null,
    'Click an <b>edge</b> to split • Click <b>center</b> for popup • <kbd>Esc</kbd> or right-click to cancel');
  _overlayAnalysis = analysisMode;
  for (const [id, info] of getVisiblePanels()) {
    const r = info.element.getBoundingClientRect();
    const center = document.createElement('div');
    center.className = 'overlay-zone zone-center';
    _placeBox(center, { left: r.left + 30, top: r.top + 30, width: Math.max(0, r.width - 60), height: Math.max(0, r.height - 60) });
    center.addEventListener('click', (e) => {
      const mode = _overlayAnalysis;
      cancelOverlay();
      createPopupPanel(mode, e.clientX, e.clientY);
    });
    document.body.appendChild(center);
    _overlayEls.push(center);
    for (const strip of _addStrips(r, true, null, null)) {
      strip.el.addEventListener('click', () => {
        const mode = _overlayAnalysis;
        cancelOverlay();
        splitPanel(id, strip.edge, mode);
      });
    }
  }
  _animateOverlay();
}

// One click zone per target; hovering it lights its four strips.
function _addWholeTargets(targets, onPick) {
  const tint = (_OVERLAY_COLORS[_overlayMode] || _OVERLAY_COLORS.selection).base;
  for (const t of targets) {
    const r = t.element.getBoundingClientRect();
    const z = t.z != null ? t.z : null;
    const group = { hover: false };
    _addStrips(r, false, z != null ? z + 1 : null, group);
    const zone = document.createElement('div');
    zone.className = 'overlay-zone overlay-target';
    _placeBox(zone, { left: r.left, top: r.top, width: r.width, height: r.height }, z != null ? z + 2 : null);
    zone.addEventListener('mouseenter', () => {
      group.hover = true;
      zone.style.background = 'rgba(' + tint.join(', ') + ', 0.08)';
    });
    zone.addEventListener('mouseleave', () => { group.hover = false; zone.style.background = ''; });
    zone.addEventListener('click', () => {
      cancelOverlay();
      onPick(t);
    });
    document.body.appendChild(zone);
    _overlayEls.push(zone);
  }
}

function showSelectionOverlay() {
  if (_overlayActive) return;
  closeDropdown();
  _startOverlay('selection', 'Destroy Window — Click a panel to remove it', '#EF5350',
    'Click a panel to destroy it • <kbd>Esc</kbd> or right-click to cancel');
  const targets = getVisiblePanels().map(([id, info]) => ({ id, element: info.element, info }));
  _addWholeTargets(targets, (t) => destroyPanel(t.id));
  _animateOverlay();
}

// The export overlay: targets are the visible docked panels and the pop-ups that
// `accept(target)` admits ({id, element, info} for docked panels, {id: "popup-export-N",
// element, popup: true} for pop-ups); the chosen target goes to onPick. Returns false,
// without starting anything, when no target is admitted.
function showExportOverlay(caption, hintHtml, onPick, accept) {
  if (_overlayActive) return false;
  closeDropdown();
  const admit = typeof accept === 'function' ? accept : () => true;
  const targets = [];
  for (const [id, info] of getVisiblePanels()) {
    const t = { id, element: info.element, info, popup: false };
    if (admit(t)) targets.push(t);
  }
  const map = {};
  _popupPanels.forEach((p, i) => {
    if (!p.isConnected) return;
    const t = { id: 'popup-export-' + i, element: p, info: null, popup: true, z: Number(p.style.zIndex) || 620 };
    if (admit(t)) { targets.push(t); map[t.id] = p; }
  });
  if (!targets.length) return false;
  _startOverlay('export', caption, '#FFA726', hintHtml);
  _exportPanelMap = map;
  _exportCallback = onPick;
  _addWholeTargets(targets, (t) => { onPick(t); });
  _animateOverlay();
  return true;
}

// ---------------------------------------------------------------- split panels

function createDynamicPanel(analysisMode) {
  const panel = document.createElement('div');
  panel.className = 'dynamic-panel';
  panel.dataset.analysisMode = analysisMode;
  const header = document.createElement('div');
  header.className = 'panel-header';
  const title = document.createElement('span');
  title.className = 'panel-title';
  title.textContent = _modeTitle(analysisMode);
  const close = document.createElement('button');
  close.className = 'panel-close-btn';
  close.title = 'Close';
  close.textContent = '✕';
  close.addEventListener('click', (e) => { e.stopPropagation(); if (panel.id) destroyPanel(panel.id); });
  header.append(title, close);
  const content = document.createElement('div');
  content.className = 'panel-content';
  content.innerHTML = _placeholderHtml(analysisMode);
  panel.append(header, content);
  return panel;
}

function _newDynamicId() {
  let t = Date.now();
  while (_panelRegistry['dynamic-' + t] || document.getElementById('dynamic-' + t)) t++;
  return 'dynamic-' + t;
}

const _SAVED_STYLE_KEYS = ['flex', 'width', 'height', 'border', 'minWidth', 'maxWidth', 'minHeight'];

function splitPanel(panelId, edge, analysisMode) {
  const info = _panelRegistry[panelId];
  if (!info || !info.element || !info.element.isConnected) return null;
  const existing = info.element;
  const vertical = edge === 'top' || edge === 'bottom';

  const panel = createDynamicPanel(analysisMode);
  const newId = _newDynamicId();
  panel.id = newId;
  _panelRegistry[newId] = { element: panel, analysisMode, isOriginal: false };

  const saved = {};
  for (const k of _SAVED_STYLE_KEYS) saved[k] = existing.style[k];
  const cs = getComputedStyle(existing);
  const container = document.createElement('div');
  container.className = 'split-container ' + (vertical ? 'split-col' : 'split-row');
  container.style.flex = existing.style.flex || cs.flex;
  container.style.flexShrink = cs.flexShrink;
  if (panelId === 'sidebar' || panelId === 'right-panel') {
    container.style.width = existing.style.width || cs.width;
    container.style.minWidth = cs.minWidth;
    container.style.maxWidth = cs.maxWidth;
  }
  if (panelId === 'layout-panel') {
    // The layout keeps its height in the column so the bottom row does not jump.
    container.style.flex = existing.style.flex || cs.flex;
    container.style.height = existing.style.height || cs.height;
    container.style.minHeight = cs.minHeight;
  }
  for (const side of ['Top', 'Right', 'Bottom', 'Left']) {
    container.style['border' + side] = cs['border' + side + 'Width'] + ' ' + cs['border' + side + 'Style'] + ' ' + cs['border' + side + 'Color'];
  }

  const splitter = document.createElement('div');
  splitter.className = 'splitter split-splitter ' + (vertical ? 'splitter-h' : 'splitter-v');

  existing.replaceWith(container);
  for (const p of [existing, panel]) { p.style.border = 'none'; p.style.flex = '1 1 0'; }
  if (edge === 'top' || edge === 'left') container.append(panel, splitter, existing);
  else container.append(existing, splitter, panel);

  const entry = { container, existingEl: existing, existingId: panelId, newEl: panel, newId, splitter, savedStyles: saved };
  _splitHistory.push(entry);
  _wireSplitSplitter(entry, vertical);

  _renderInto(panel.querySelector('.panel-content'), analysisMode);
  _redrawLayoutAndChart();
  flashStatus('Placed ' + _modeTitle(analysisMode), 1500);
  return panel;
}

function _wireSplitSplitter(entry, vertical) {
  const minSize = vertical ? 60 : 80;
  _dragWith(entry.splitter, vertical ? 'y' : 'x', (e) => {
    const a = entry.splitter.previousElementSibling;
    const b = entry.splitter.nextElementSibling;
    if (!a || !b) return;
    const ra = a.getBoundingClientRect();
    const rb = b.getBoundingClientRect();
    const start = vertical ? ra.top : ra.left;
    const total = vertical ? ra.height + rb.height : ra.width + rb.width;
    if (total <= 0) return;
    const pos = (vertical ? e.clientY : e.clientX) - start;
    const sizeA = Math.max(minSize, Math.min(total - minSize, pos));
    const fa = Number((sizeA / total).toFixed(4));
    const fb = Number((1 - fa).toFixed(4));
    a.style.flex = fa + ' 1 0';
    b.style.flex = fb + ' 1 0';
    _redrawLayoutAndChart();
  }, _afterSplitterRelease);
}

function _replaceSplitRefs(oldEl, oldId, newEl, newId) {
  for (const s of _splitHistory) {
    if (s.newEl === oldEl) { s.newEl = newEl; s.newId = newId; }
    if (s.existingEl === oldEl) { s.existingEl = newEl; s.existingId = newId; }
  }
}

function _removeSplitEntry(entry) {
  const i = _splitHistory.indexOf(entry);
  if (i >= 0) _splitHistory.splice(i, 1);
}

function _restoreSavedStyles(el, saved) {
  for (const k of _SAVED_STYLE_KEYS) el.style[k] = saved[k] || '';
}

function destroyPanel(panelId) {
  const info = _panelRegistry[panelId];
  if (!info || !info.element) return;
  const el = info.element;
  const split = _innerSplitOf(el);
  if (split) {
    if (el === split.newEl) {
      const survivor = split.existingEl;
      split.container.replaceWith(survivor);
      _restoreSavedStyles(survivor, split.savedStyles);
      el.remove();
      _removeSplitEntry(split);
      delete _panelRegistry[panelId];
      // A fixed panel hidden inside the split comes back hidden in its own place.
      if (survivor.dataset.hiddenInSplit) {
        delete survivor.dataset.hiddenInSplit;
        survivor.style.display = '';
        if (!_innerSplitOf(survivor)) _hideFixedPanel(split.existingId);
        else _hidePanelInSplit(survivor);
      }
    } else if (info.isOriginal) {
      // Fixed panels stay in the page (their builders look them up by id): hide it
      // inside the split and let the new panel take the whole container.
      _hidePanelInSplit(el);
    } else {
      const survivor = split.newEl;
      const c = split.container;
      survivor.style.flex = c.style.flex;
      survivor.style.width = c.style.width;
      survivor.style.height = c.style.height;
      survivor.style.borderLeft = c.style.borderLeft;
      survivor.style.borderRight = c.style.borderRight;
      survivor.style.flexShrink = c.style.flexShrink;
      c.replaceWith(survivor);
      el.remove();
      _removeSplitEntry(split);
      _replaceSplitRefs(el, panelId, survivor, split.newId);
      delete _panelRegistry[panelId];
    }
  } else if (info.isOriginal) {
    _hideFixedPanel(panelId);
  } else {
    el.remove();
    delete _panelRegistry[panelId];
  }
  _redrawLayoutAndChart();
  flashStatus('Panel destroyed', 1500);
}

function _hidePanelInSplit(el) {
  const split = _innerSplitOf(el);
  el.style.display = 'none';
  el.dataset.hiddenInSplit = '1';
  if (!split) return;
  split.splitter.style.display = 'none';
  const other = el === split.newEl ? split.existingEl : split.newEl;
  // Both halves hidden: the split's slot disappears like the panel would.
  if (other.style.display === 'none') {
    split.container.style.display = 'none';
    _updatePanelLayout();
  }
}

function _hideFixedPanel(panelId) {
  const el = document.getElementById(panelId);
  if (!el) return;
  const slot = _slotOf(el);
  if (slot !== el) { _hidePanelInSplit(el); return; }
  el.style.display = 'none';
  _updatePanelLayout();
}

function _showFixedPanel(panelId) {
  const el = document.getElementById(panelId);
  if (!el) return;
  el.style.display = '';
  delete el.dataset.hiddenInSplit;
  const split = _innerSplitOf(el);
  if (split) {
    split.splitter.style.display = '';
    split.container.style.display = '';
  }
  _updatePanelLayout();
}

function togglePanelVisibility(panelId, splitterId) {
  const el = document.getElementById(panelId);
  if (!el) return;
  if (el.style.display === 'none') _showFixedPanel(panelId);
  else _hideFixedPanel(panelId);
  if (splitterId) _updatePanelLayout();
}

function _shown(el) { return !!el && el.style.display !== 'none'; }

// Re-balances the fixed arrangement after panels were hidden or shown.
function _updatePanelLayout() {
  const get = (id) => { const e = document.getElementById(id); return e ? _slotOf(e) : null; };
  const sidebar = get('sidebar');
  const layout = get('layout-panel');
  const table = get('table-panel');
  const right = get('right-panel');
  const bottom = document.getElementById('bottom-row');
  const sl = document.getElementById('splitter-left');
  const sc = document.getElementById('splitter-center');
  const sr = document.getElementById('splitter-right');
  const tV = _shown(table);
  const rV = _shown(right);
  const lV = _shown(layout);
  if (sl) sl.style.display = _shown(sidebar) ? '' : 'none';
  if (bottom) bottom.style.display = (tV || rV) ? '' : 'none';
  if (sc) sc.style.display = (lV && (tV || rV)) ? '' : 'none';
  if (sr) sr.style.display = (tV && rV) ? '' : 'none';
  if (right) {
    if (!tV && !right.classList.contains('panel-fill-h')) {
      right.classList.add('panel-fill-h');
      right.dataset.fillSaved = JSON.stringify({ flex: right.style.flex, width: right.style.width, maxWidth: right.style.maxWidth });
      right.style.flex = '1 1 auto';
      right.style.width = 'auto';
      right.style.maxWidth = 'none';
    } else if (tV && right.classList.contains('panel-fill-h')) {
      right.classList.remove('panel-fill-h');
      delete right.dataset.fillSaved;
      right.style.flex = right.id === 'right-panel' ? '' : 'none';
      right.style.width = right.id === 'right-panel' ? '' : '520px';
      right.style.maxWidth = right.id === 'right-panel' ? '' : '600px';
    }
  }
  if (layout) {
    const fill = lV && !(tV || rV);
    if (fill && !layout.classList.contains('panel-fill-v')) {
      layout.classList.add('panel-fill-v');
      layout.dataset.fillSaved = JSON.stringify({ flex: layout.style.flex, height: layout.style.height });
      layout.style.flex = '1 1 auto';
      layout.style.height = 'auto';
    } else if (!fill && layout.classList.contains('panel-fill-v')) {
      layout.classList.remove('panel-fill-v');
      let saved = {};
      try { saved = JSON.parse(layout.dataset.fillSaved || '{}'); } catch (_) { saved = {}; }
      layout.style.flex = saved.flex || '';
      layout.style.height = saved.height || '';
      delete layout.dataset.fillSaved;
    }
  }
}

function resetLayout() {
  cancelOverlay();
  closeDropdown();
  while (_popupPanels.length) closePopupPanel(_popupPanels[_popupPanels.length - 1]);
  for (let i = _splitHistory.length - 1; i >= 0; i--) {
    const s = _splitHistory[i];
    if (s.container.isConnected) s.container.replaceWith(s.existingEl);
    _restoreSavedStyles(s.existingEl, s.savedStyles);
    s.newEl.remove();
    delete _panelRegistry[s.newId];
  }
  _splitHistory.length = 0;
  for (const id of Object.keys(_panelRegistry)) {
    const info = _panelRegistry[id];
    if (!info.isOriginal) { if (info.element) info.element.remove(); delete _panelRegistry[id]; }
  }
  for (const id of _FIXED_PANELS) {
    const el = document.getElementById(id);
    if (!el) continue;
    el.style.display = '';
    delete el.dataset.hiddenInSplit;
    delete el.dataset.fillSaved;
    el.classList.remove('panel-fill-h', 'panel-fill-v');
  }
  for (const id of ['splitter-left', 'splitter-center', 'splitter-right', 'bottom-row']) {
    const el = document.getElementById(id);
    if (el) el.style.display = '';
  }
  const sidebar = document.getElementById('sidebar');
  if (sidebar) sidebar.style.width = '210px';
  const right = document.getElementById('right-panel');
  if (right) { right.style.width = '520px'; right.style.flex = ''; right.style.maxWidth = ''; }
  const layout = document.getElementById('layout-panel');
  if (layout) { layout.style.height = ''; layout.style.flex = ''; }
  const bottom = document.getElementById('bottom-row');
  if (bottom) { bottom.style.height = ''; bottom.style.flex = ''; }
  _redrawLayoutFromScratch();
  _callIfDefined('resizeMtfChart');
}

async function toggleFullScreen() {
  try {
    if (typeof shell !== 'undefined' && shell && shell.available && shell.window) {
      const fs = await shell.window.isFullscreen();
      await shell.window.setFullscreen(!fs);
      return;
    }
    if (document.fullscreenElement) await document.exitFullscreen();
    else if (document.documentElement.requestFullscreen) await document.documentElement.requestFullscreen();
  } catch (err) {
    console.error('full screen failed:', err);
  }
}

// ---------------------------------------------------------------- pop-up panels

function _bringPopupToFront(popup) {
  const others = _popupPanels.filter(p => p !== popup)
    .sort((a, b) => (Number(a.style.zIndex) || 0) - (Number(b.style.zIndex) || 0));
  others.forEach((p, i) => { p.style.zIndex = String(620 + i); });
  popup.style.zIndex = String(620 + _popupPanels.length);
}

function _createPopupShell(title) {
  const popup = document.createElement('div');
  popup.className = 'popup-panel';
  popup.style.zIndex = String(620 + _popupPanels.length);
  const header = document.createElement('div');
  header.className = 'popup-header';
  const t = document.createElement('span');
  t.className = 'popup-title';
  t.textContent = title;
  const close = document.createElement('button');
  close.className = 'popup-close';
  close.title = 'Close';
  close.textContent = '✕';
  close.addEventListener('click', (e) => { e.stopPropagation(); closePopupPanel(popup); });
  header.append(t, close);
  const content = document.createElement('div');
  content.className = 'popup-content';
  const grip = document.createElement('div');
  grip.className = 'popup-resize';
  popup.append(header, content, grip);
  _makePopupInteractive(popup, header, grip);
  popup.addEventListener('mousedown', () => _bringPopupToFront(popup), true);
  return { popup, content };
}

function _makePopupInteractive(popup, header, grip) {
  header.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || e.target.closest('.popup-close')) return;
    e.preventDefault();
    _bringPopupToFront(popup);
    const ox = e.clientX - popup.offsetLeft;
    const oy = e.clientY - popup.offsetTop;
    const move = (ev) => {
      popup.style.left = Math.max(0, ev.clientX - ox) + 'px';
      popup.style.top = Math.max(0, ev.clientY - oy) + 'px';
    };
    const up = () => { document.removeEventListener('mousemove', move); document.removeEventListener('mouseup', up); };
    document.addEventListener('mousemove', move);
    document.addEventListener('mouseup', up);
  });
  grip.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    const sx = e.clientX;
    const sy = e.clientY;
    const w0 = popup.offsetWidth;
    const h0 = popup.offsetHeight;
    const move = (ev) => {
      popup.style.width = Math.max(240, w0 + ev.clientX - sx) + 'px';
      popup.style.height = Math.max(160, h0 + ev.clientY - sy) + 'px';
    };
    const up = () => { document.removeEventListener('mousemove', move); document.removeEventListener('mouseup', up); };
    document.addEventListener('mousemove', move);
    document.addEventListener('mouseup', up);
  });
}

const _POPUP_MEASURED = {
  'tol-studio': 700, 'inv-sensitivity': 700,
  'tol-table': 600, 'tol-sensitivity': 600, 'tol-monte-carlo': 600,
  'tol-budget': 550, 'opt-studio': 540,
};
const _POPUP_COLUMN_FIXED = {
  'wavelengths': (w, h) => [320, Math.min(h - 60, 380)],
  'fields': (w, h) => [320, Math.min(h - 60, 380)],
  'glass-catalog': (w, h) => [Math.min(w - 40, 860), Math.min(h - 60, 680)],
  'coating-catalog': (w, h) => [Math.min(w - 40, 820), Math.min(h - 60, 680)],
  'custom-glasses': (w, h) => [Math.min(w - 40, 760), Math.min(h - 60, 500)],
  'custom-coating': (w, h) => [Math.min(w - 40, 560), Math.min(h - 60, 680)],
  'glass-picker': (w, h) => [Math.min(w - 40, 360), Math.min(h - 80, 520)],
  'coating-picker': (w, h) => [Math.min(w - 40, 360), Math.min(h - 80, 520)],
  'layout': (w, h) => [Math.min(w - 40, 700), Math.min(h - 60, 480)],
  'through-focus-mtf': (w, h) => [Math.min(w - 40, 520), Math.min(h - 60, 420)],
  'aperture': (w, h) => [360, Math.min(h - 60, 500)],
};

// Draws the content while the pop-up sits hidden off-screen and answers the
// content's natural width.
function _measureOffscreen(popup, content, mode, measureEl) {
  popup.style.visibility = 'hidden';
  popup.style.left = '-10000px';
  popup.style.top = '0px';
  popup.style.width = 'auto';
  popup.style.height = 'auto';
  _renderInto(content, mode);
  const target = measureEl ? measureEl(content) : content;
  const w = target ? Math.ceil(target.scrollWidth) : 0;
  popup.style.visibility = '';
  return w;
}

function createPopupPanel(analysisMode, x, y) {
  const vpW = window.innerWidth;
  const vpH = window.innerHeight;
  const title = _modeTitle(analysisMode);
  const { popup, content } = _createPopupShell(title);
  popup.dataset.analysisMode = analysisMode;
  content.innerHTML = _placeholderHtml(analysisMode);
  document.body.appendChild(popup);
  _popupPanels.push(popup);

  let W;
  let H;
  let drawn = false;
  let deferDraw = false;
  if (_POPUP_MEASURED[analysisMode]) {
    content.classList.add('popup-column');
    const natural = _measureOffscreen(popup, content, analysisMode);
    drawn = true;
    W = Math.min(vpW - 40, Math.max(_POPUP_MEASURED[analysisMode], natural));
    H = analysisMode === 'opt-studio'
      ? Math.min(vpH - 60, Math.max(640, Math.round(0.82 * vpH)))
      : Math.min(vpH - 60, Math.max(680, Math.round(0.82 * vpH)));
  } else if (analysisMode === 'surface-table' || analysisMode === 'system-tree') {
    content.classList.add('popup-column');
    content.style.padding = '0';
    const isTable = analysisMode === 'surface-table';
    const natural = _measureOffscreen(popup, content, analysisMode,
      (c) => c.querySelector(isTable ? 'table' : '#system-tree, .system-tree, ul, div'));
    drawn = true;
    const hasThing = !!content.querySelector(isTable ? 'table' : '*:not(.analysis-empty):not(.analysis-icon):not(.analysis-title):not(.analysis-msg)');
    if (isTable) {
      W = hasThing ? Math.min(vpW - 40, Math.max(560, natural + 24)) : 640;
      H = Math.min(vpH - 60, Math.max(320, Math.round(0.6 * vpH)));
    } else {
      W = hasThing ? Math.min(vpW - 40, Math.max(260, natural + 24)) : 300;
      H = Math.min(vpH - 60, Math.max(280, Math.round(0.55 * vpH)));
    }
  } else if (_POPUP_COLUMN_FIXED[analysisMode]) {
    content.classList.add('popup-column');
    [W, H] = _POPUP_COLUMN_FIXED[analysisMode](vpW, vpH);
    if (analysisMode === 'glass-catalog' || analysisMode === 'coating-catalog') {
      _measureOffscreen(popup, content, analysisMode);
      drawn = true;
    }
  } else {
    const rp = document.getElementById('right-panel');
    const rr = rp && !_isHidden(rp) ? rp.getBoundingClientRect() : null;
    W = rr && rr.width > 0 ? Math.max(360, Math.round(rr.width)) : 480;
    H = rr && rr.height > 0 ? Math.max(280, Math.round(rr.height)) : 400;
    deferDraw = true;
  }

  // A new pop-up opens below the ribbon, so the ribbon stays usable while it
  // is open; it is made shorter when the window leaves too little room.
  const ribbon = document.getElementById('ribbon');
  const rb = ribbon && !_isHidden(ribbon) ? ribbon.getBoundingClientRect().bottom : 0;
  const minTop = Math.max(40, Math.ceil(rb) + 4);
  H = Math.max(160, Math.min(H, vpH - minTop - 10));
  popup.style.width = W + 'px';
  popup.style.height = H + 'px';
  popup.style.left = Math.max(20, x - Math.round(W / 2)) + 'px';
  popup.style.top = Math.max(minTop, Math.min(y - Math.round(H / 2), vpH - H - 10)) + 'px';

  if (deferDraw) requestAnimationFrame(() => { if (popup.isConnected) _renderInto(content, analysisMode); });
  else if (!drawn) _renderInto(content, analysisMode);

  _observePopupContent(popup, content, analysisMode);
  flashStatus('Opened ' + title + ' as popup', 1500);
  return popup;
}

function _observePopupContent(popup, content, mode) {
  if (typeof ResizeObserver !== 'function') return;
  let lastW = content.clientWidth;
  let lastH = content.clientHeight;
  let raf = 0;
  const ro = new ResizeObserver(() => {
    if (!popup.isConnected) { ro.disconnect(); return; }
    if (content.clientWidth === lastW && content.clientHeight === lastH) return;
    lastW = content.clientWidth;
    lastH = content.clientHeight;
    if (raf) return;
    raf = requestAnimationFrame(() => { raf = 0; if (popup.isConnected) _renderInto(content, mode); });
  });
  ro.observe(content);
  popup._contentObserver = ro;
}

function closePopupPanel(popup) {
  if (!popup) return;
  const i = _popupPanels.indexOf(popup);
  if (i >= 0) _popupPanels.splice(i, 1);
  if (popup._contentObserver) popup._contentObserver.disconnect();
  popup.remove();
}

// A non-modal tool window; opening an open one rebuilds it and brings it forward.
function _openToolWindow(id, title, width, buildFn, preferredH) {
  const build = (content) => {
    if (typeof buildFn !== 'function') return;
    try { buildFn(content); } catch (err) { console.error('tool window ' + id + ' failed:', err); }
  };
  const open = _popupPanels.find(p => p.dataset.toolId === id && p.isConnected);
  if (open) {
    const content = open.querySelector('.popup-content');
    content.innerHTML = '';
    build(content);
    _bringPopupToFront(open);
    return open;
  }
  const vpW = window.innerWidth;
  const vpH = window.innerHeight;
  const cx = Math.round(vpW / 2);
  const cy = Math.round(vpH / 2);
  const { popup, content } = _createPopupShell(title);
  popup.dataset.toolId = id;
  popup.dataset.analysisMode = id;
  popup.classList.add('tool-window');
  content.style.padding = '12px';
  content.style.overflowY = 'auto';
  const w = Number(width) || 280;
  const H = preferredH ? Math.min(vpH - 60, preferredH) : Math.min(vpH - 60, Math.max(220, Math.round(0.4 * vpH)));
  popup.style.width = w + 'px';
  popup.style.height = H + 'px';
  popup.style.left = Math.max(20, cx - Math.round(w / 2)) + 'px';
  popup.style.top = Math.max(40, cy - Math.round(H / 2)) + 'px';
  document.body.appendChild(popup);
  _popupPanels.push(popup);
  build(content);
  requestAnimationFrame(() => {
    if (!popup.isConnected) return;
    const contentW = Math.max(content.scrollWidth, 200);
    let contentH = 0;
    for (const child of content.children) contentH = Math.max(contentH, child.offsetTop + child.offsetHeight);
    contentH += 12;
    const fw = Math.max(200, Math.min(vpW - 60, contentW + 24));
    const fh = Math.max(120, Math.min(vpH - 60, contentH + 36));
    popup.style.width = fw + 'px';
    popup.style.height = fh + 'px';
    popup.style.left = Math.max(20, Math.min(vpW - fw - 20, cx - Math.round(fw / 2))) + 'px';
    popup.style.top = Math.max(40, Math.min(vpH - fh - 20, cy - Math.round(fh / 2))) + 'px';
  });
  return popup;
}

function _fitPopupToContent(contentEl) {
  const popup = contentEl && contentEl.closest ? contentEl.closest('.popup-panel') : null;
  if (!popup) return;
  const vpH = window.innerHeight;
  let contentH = 0;
  for (const child of contentEl.children) contentH = Math.max(contentH, child.offsetTop + child.offsetHeight);
  const h = Math.max(80, Math.min(vpH - 60, contentH + 30));
  popup.style.height = h + 'px';
  const top = popup.style.top ? parseFloat(popup.style.top) : 100;
  popup.style.top = Math.max(40, Math.min(vpH - h - 20, top)) + 'px';
}

// ---------------------------------------------------------------- modal dialog

let _modalState = null;

function _modalIsOpen() { return !!_modalState; }

function _finishModal(answer) {
  const st = _modalState;
  if (!st) return;
  _modalState = null;
  document.removeEventListener('keydown', st.onKey, true);
  const okBtn = document.getElementById('modal-ok');
  const cancelBtn = document.getElementById('modal-cancel');
  const closeBtn = document.getElementById('modal-close');
  okBtn.onclick = null;
  cancelBtn.onclick = null;
  closeBtn.onclick = null;
  document.querySelectorAll('#modal-footer .modal-extra-btn').forEach(b => b.remove());
  if (!st.replacing) {
    document.getElementById('modal-backdrop').style.display = 'none';
    document.getElementById('modal-box').style.width = '';
    if (st.prevFocus && st.prevFocus.isConnected && typeof st.prevFocus.focus === 'function') {
      try { st.prevFocus.focus(); } catch (_) { /* element went away */ }
    }
  }
  st.resolve(answer);
}

// The page's one modal dialog. A second call while one shows replaces it; the
// replaced call answers "cancel". Enter presses the focused button (the confirm
// button unless `defaultFocus` names "cancel" or an extra button's result), or
// confirms when the focus is in a field other than a text area or list.
function showModal(title, bodyHtml, opts) {
  const o = opts || {};
  let prevFocus = document.activeElement;
  if (_modalState) {
    prevFocus = _modalState.prevFocus;
    _modalState.replacing = true;
    _finishModal('cancel');
  }
  const backdrop = document.getElementById('modal-backdrop');
  const box = document.getElementById('modal-box');
  const titleEl = document.getElementById('modal-title');
  const body = document.getElementById('modal-body');
  const footer = document.getElementById('modal-footer');
  const okBtn = document.getElementById('modal-ok');
  const cancelBtn = document.getElementById('modal-cancel');
  const closeBtn = document.getElementById('modal-close');
  if (!backdrop || !box) return Promise.resolve('cancel');

  titleEl.textContent = title == null ? '' : String(title);
  body.innerHTML = bodyHtml == null ? '' : String(bodyHtml);
  if (o.okOnly) {
    cancelBtn.style.display = 'none';
    okBtn.textContent = 'Close';
  } else {
    cancelBtn.style.display = '';
    okBtn.textContent = o.okLabel || 'OK';
    cancelBtn.textContent = o.cancelLabel || 'Cancel';
  }
  footer.style.display = o.hideFooter ? 'none' : '';
  box.style.width = o.width ? o.width + 'px' : '';

  const extras = [];
  for (const spec of (Array.isArray(o.extraButtons) ? o.extraButtons : [])) {
    const b = document.createElement('button');
    b.className = 'dialog-add-btn modal-extra-btn';
    b.textContent = spec.label == null ? '' : String(spec.label);
    if (typeof spec.style === 'string') b.style.cssText = spec.style;
    else if (spec.style && typeof spec.style === 'object') Object.assign(b.style, spec.style);
    b.dataset.result = String(spec.result);
    footer.insertBefore(b, okBtn);
    extras.push({ el: b, result: spec.result });
  }
  backdrop.style.display = 'flex';

  return new Promise((resolve) => {
    const onKey = (e) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        _finishModal('cancel');
      } else if (e.key === 'Enter') {
        const t = e.target;
        const tag = t && t.tagName ? t.tagName.toUpperCase() : '';
        if (tag === 'TEXTAREA' || tag === 'SELECT' || (t.closest && t.closest('.cdrop'))) return;
        e.preventDefault();
        e.stopPropagation();
        if (tag === 'BUTTON' && box.contains(t)) { t.click(); return; }
        _finishModal('ok');
      }
    };
    _modalState = { resolve, onKey, prevFocus, replacing: false };
    okBtn.onclick = () => _finishModal('ok');
    cancelBtn.onclick = () => _finishModal('cancel');
    closeBtn.onclick = () => _finishModal('cancel');
    for (const x of extras) x.el.addEventListener('click', () => _finishModal(x.result));
    document.addEventListener('keydown', onKey, true);

    let focusEl = okBtn;
    if (o.defaultFocus === 'cancel' && !o.okOnly) focusEl = cancelBtn;
    else if (o.defaultFocus != null && o.defaultFocus !== 'ok') {
      const x = extras.find(e => e.result === o.defaultFocus);
      if (x) focusEl = x.el;
    }
    if (o.hideFooter) {
      if (document.activeElement && document.activeElement.blur) document.activeElement.blur();
    } else {
      try { focusEl.focus({ preventScroll: true }); } catch (_) { /* not focusable */ }
    }
  });
}

// ---------------------------------------------------------------- ribbon menus

let _dropdownEl = null;
let _dropdownAnchor = null;
let _dropdownCloser = null;
let _dropdownKeys = null;

function closeDropdown() {
  if (_dropdownEl) _dropdownEl.remove();
  _dropdownEl = null;
  _dropdownAnchor = null;
  if (_dropdownCloser) document.removeEventListener('mousedown', _dropdownCloser, true);
  if (_dropdownKeys) document.removeEventListener('keydown', _dropdownKeys, true);
  _dropdownCloser = null;
  _dropdownKeys = null;
}

function showDropdown(anchorEl, items) {
  // A second click on the button of the open menu closes it.
  const reopening = _dropdownEl && _dropdownAnchor === anchorEl;
  closeDropdown();
  if (!anchorEl || reopening) return null;
  const menu = document.createElement('div');
  menu.className = 'ribbon-dropdown';
  for (const item of items || []) {
    if (item.separator) {
      const sep = document.createElement('div');
      sep.className = 'ribbon-dropdown-sep';
      menu.appendChild(sep);
      continue;
    }
    const b = document.createElement('button');
    b.className = 'ribbon-dropdown-item';
    b.textContent = item.label;
    b.addEventListener('click', (e) => {
      e.stopPropagation();
      closeDropdown();
      if (typeof item.action === 'function') {
        try { item.action(); } catch (err) { console.error('menu action failed:', err); }
      }
    });
    menu.appendChild(b);
  }
  const r = anchorEl.getBoundingClientRect();
  menu.style.left = Math.round(r.left) + 'px';
  menu.style.top = Math.round(r.bottom + 2) + 'px';
  document.body.appendChild(menu);
  _dropdownEl = menu;
  _dropdownAnchor = anchorEl;
  _dropdownCloser = (e) => {
    if (_dropdownEl && !_dropdownEl.contains(e.target) && !anchorEl.contains(e.target)) closeDropdown();
  };
  _dropdownKeys = (e) => {
    if (e.key === 'Escape') { e.preventDefault(); e.stopImmediatePropagation(); closeDropdown(); }
  };
  document.addEventListener('mousedown', _dropdownCloser, true);
  document.addEventListener('keydown', _dropdownKeys, true);
  return menu;
}

function _selectMtfMethodAndPlace(method) {
  _callIfDefined('setMtfMethod', method);
  showPlacementOverlay('mtf');
}

const _analysisDropdownItems = {
  psf: [
    { label: 'PSF', action: () => showPlacementOverlay('psf') },
    { separator: true },
    { label: 'Through-Focus PSF', action: () => showPlacementOverlay('through-focus-psf') },
  ],
  mtf: [
    { label: 'MTF (FFT)', action: () => _selectMtfMethodAndPlace('fft') },
    { label: 'MTF (Huygens)', action: () => _selectMtfMethodAndPlace('huygens') },
    { label: 'MTF (Geometric)', action: () => _selectMtfMethodAndPlace('geometric') },
    { label: 'MTF (Polychromatic)', action: () => _selectMtfMethodAndPlace('polychromatic') },
    { separator: true },
    { label: 'Through-Focus MTF', action: () => showPlacementOverlay('through-focus-mtf') },
    { label: 'MTF at Frequency', action: () => showPlacementOverlay('mtf-at-frequency') },
  ],
};

// ---------------------------------------------------------------- themed dropdown

function _cdropLabelFor(opts, val) {
  const hit = (opts || []).find(o => String(o.value) === String(val));
  return hit ? String(hit.label) : String(val == null ? '' : val);
}

function _cdropHtml(id, opts, curVal) {
  const items = (opts || []).map(o => {
    const active = String(o.value) === String(curVal) ? ' cdrop-active' : '';
    return '<div class="cdrop-item' + active + '" data-v="' + escapeHtml(o.value) + '">' + escapeHtml(o.label) + '</div>';
  }).join('');
  return '<div class="cdrop"' + (id ? ' id="' + escapeHtml(id) + '"' : '') + ' data-value="' + escapeHtml(curVal == null ? '' : curVal) + '">' +
    '<button type="button" class="cdrop-btn"><span class="cdrop-label">' + escapeHtml(_cdropLabelFor(opts, curVal)) +
    '</span><span class="cdrop-arrow">▾</span></button><div class="cdrop-menu">' + items + '</div></div>';
}

let _cdropOutsideWired = false;

function _closeAllCdrops(except) {
  document.querySelectorAll('.cdrop.open').forEach(c => { if (c !== except) c.classList.remove('open'); });
}

function _wireCdrop(cdropEl, onChange) {
  if (!cdropEl || cdropEl._cdropWired) {
    if (cdropEl) cdropEl._cdropOnChange = onChange;
    return;
  }
  cdropEl._cdropWired = true;
  cdropEl._cdropOnChange = onChange;
  const btn = cdropEl.querySelector('.cdrop-btn');
  const menu = cdropEl.querySelector('.cdrop-menu');
  if (!btn || !menu) return;
  btn.addEventListener('click', (e) => {
    e.preventDefault();
    e.stopPropagation();
    const opening = !cdropEl.classList.contains('open');
    _closeAllCdrops(cdropEl);
    if (opening) {
      const r = btn.getBoundingClientRect();
      menu.style.left = Math.round(r.left) + 'px';
      menu.style.top = Math.round(r.bottom + 2) + 'px';
      menu.style.minWidth = Math.round(r.width) + 'px';
      menu.style.width = Math.round(r.width) + 'px';
    }
    cdropEl.classList.toggle('open', opening);
  });
  menu.addEventListener('click', (e) => {
    const item = e.target.closest('.cdrop-item');
    if (!item) return;
    e.stopPropagation();
    const v = item.dataset.v;
    cdropEl.dataset.value = v;
    cdropEl.querySelector('.cdrop-label').textContent = item.textContent;
    menu.querySelectorAll('.cdrop-item').forEach(i => i.classList.toggle('cdrop-active', i === item));
    cdropEl.classList.remove('open');
    if (typeof cdropEl._cdropOnChange === 'function') cdropEl._cdropOnChange(v);
  });
  if (!_cdropOutsideWired) {
    _cdropOutsideWired = true;
    document.addEventListener('mousedown', (e) => {
      document.querySelectorAll('.cdrop.open').forEach(c => { if (!c.contains(e.target)) c.classList.remove('open'); });
    }, true);
    document.addEventListener('keydown', (e) => {
      const open = document.querySelectorAll('.cdrop.open');
      if (e.key !== 'Escape' || !open.length) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      open.forEach(c => c.classList.remove('open'));
    }, true);
  }
}

function _setCdropValue(cdropEl, val, opts) {
  if (!cdropEl) return;
  const v = String(val == null ? '' : val);
  cdropEl.dataset.value = v;
  const items = cdropEl.querySelectorAll('.cdrop-item');
  let label = null;
  items.forEach(i => {
    const hit = i.dataset.v === v;
    i.classList.toggle('cdrop-active', hit);
    if (hit) label = i.textContent;
  });
  if (opts) label = _cdropLabelFor(opts, val);
  const lab = cdropEl.querySelector('.cdrop-label');
  if (lab) lab.textContent = label != null ? label : v;
}
