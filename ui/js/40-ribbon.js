// The ribbon: its glyphs, tabs, the one delegated action dispatcher, the buttons wired by
// their labels, and both keyboard listeners.
// Defines: RIBBON_ICONS, iconSvg, initRibbonIcons, initRibbonTabs, initActions,
// initSpecificationButtons, initKeyboard, initEnhancedKeyboard, initTitleBarButtons, SURFACE_TYPE_MENU.

const _F = ' fill="currentColor" stroke="none"';

// Monochrome glyphs on a 960 x 960 view box, stroked in the button's text colour.
const RIBBON_ICONS = {
  'new': '<path d="M240 120h320l200 200v520H240z"/><path d="M560 120v200h200"/><path d="M480 470v240M360 590h240"/>',
  'open': '<path d="M120 240h260l80 80h380v480H120z"/><path d="M120 420h720"/>',
  'save': '<path d="M160 160h520l120 120v520H160z"/><path d="M320 160v160h260V160"/><rect x="300" y="520" width="360" height="280"/>',
  'save-as': '<path d="M480 800H160V160h440l120 120v160"/><path d="M320 160v160h240V160"/><path d="M560 820l30-120 210-210 90 90-210 210z"/>',
  'undo': '<path d="M360 220L200 380l160 160"/><path d="M200 380h380a200 200 0 0 1 0 400H400"/>',
  'redo': '<path d="M600 220l160 160-160 160"/><path d="M760 380H380a200 200 0 0 0 0 400h180"/>',
  'wavelengths': '<path d="M80 480C160 180 240 180 320 480S480 780 560 480S720 180 800 480"/><path d="M800 480c30 110 50 150 80 170"/>',
  'fields': '<path d="M140 780L820 200M140 780h700M140 780l680-320"/><path d="M460 780a320 320 0 0 0-40-150"/>',
  'aperture': '<circle cx="480" cy="480" r="340"/><path d="M480 290l165 95v190l-165 95-165-95V385z"/><path d="M480 140v150M774 650l-129-75M186 650l129-75"/>',
  'object-distance': '<path d="M160 220v520M800 220v520M240 480h480M330 390l-90 90 90 90M630 390l90 90-90 90"/>',
  'units': '<rect x="100" y="330" width="760" height="300" rx="24"/><path d="M240 330v130M380 330v80M520 330v130M660 330v80"/>',
  'lens': '<path d="M480 110c150 130 150 610 0 740c-150-130-150-610 0-740z"/><path d="M80 480h170M710 480h170"/>',
  'telescope': '<path d="M160 560l540-310 90 150-540 310z"/><path d="M420 650l-130 210M500 610l110 250"/>',
  'eyepiece': '<path d="M320 160c110 100 110 540 0 640c-110-100-110-540 0-640z"/><path d="M640 160c110 100 110 540 0 640c-110-100-110-540 0-640z"/>',
  'eye': '<path d="M80 480c200-300 600-300 800 0c-200 300-600 300-800 0z"/><circle cx="480" cy="480" r="130"/>',
  'objective': '<path d="M360 120h240v160l60 60v200l-100 120v160H400V660L300 540V340l60-60z"/><path d="M300 440h360"/>',
  'mirror': '<path d="M720 120c-160 180-160 540 0 720"/><path d="M120 300h520M120 660h520"/>',
  'png': '<rect x="120" y="180" width="720" height="600" rx="40"/><circle cx="340" cy="380" r="70"/><path d="M120 700l240-220 160 140 120-100 200 180"/>',
  'csv': '<rect x="120" y="180" width="720" height="600" rx="30"/><path d="M120 380h720M120 580h720M360 180v600M600 180v600"/>',
  'add-surface': '<path d="M300 130c110 110 110 590 0 700"/><path d="M120 480h180"/><path d="M660 340v280M520 480h280"/>',
  'delete': '<path d="M200 260h560M380 260v-80h200v80M260 260l40 560h360l40-560"/><path d="M420 400v300M540 400v300"/>',
  'duplicate': '<rect x="320" y="320" width="460" height="460" rx="40"/><path d="M180 640V220a40 40 0 0 1 40-40h420"/>',
  'up': '<path d="M480 800V170M270 380l210-210 210 210"/>',
  'down': '<path d="M480 160v630M270 580l210 210 210-210"/>',
  'stop-surface': '<path d="M480 120v250M480 590v250M330 370h300M330 590h300"/><path d="M120 480h720" stroke-dasharray="40 60"/>',
  'surface-type': '<path d="M200 800c0-400 160-640 560-640"/><path d="M200 160v640h560"/>',
  'glass': '<path d="M480 150l330 610H150z"/><path d="M360 480h240"/>',
  'catalog': '<rect x="160" y="140" width="640" height="680" rx="40"/><path d="M320 140v680M430 300h250M430 440h250M430 580h170"/>',
  'custom': '<path d="M370 140h220M420 140v240L220 760a40 40 0 0 0 36 60h448a40 40 0 0 0 36-60L540 380V140"/><path d="M300 620h360"/>',
  'coating': '<path d="M480 180l340 160-340 160-340-160z"/><path d="M140 500l340 160 340-160M140 660l340 160 340-160"/>',
  'properties': '<path d="M160 260h640M160 480h640M160 700h640"/><circle cx="360" cy="260" r="70"' + _F + '/><circle cx="600" cy="480" r="70"' + _F + '/><circle cx="300" cy="700" r="70"' + _F + '/>',
  'solves': '<path d="M620 170c-120-30-170 40-190 160l-80 460c-20 100-80 150-190 130"/><path d="M250 420h320"/><path d="M600 560l200 220M800 560L600 780"/>',
  'pickups': '<path d="M420 560l120-120"/><path d="M520 300l80-80a140 140 0 0 1 200 200l-80 80"/><path d="M440 660l-80 80a140 140 0 0 1-200-200l80-80"/>',
  'multiconfig': '<rect x="140" y="360" width="440" height="440" rx="30"/><path d="M260 360V250h440v440H580"/><path d="M380 250V140h440v440H700"/>',
  'focus': '<circle cx="480" cy="480" r="260"/><path d="M480 100v200M480 660v200M100 480h200M660 480h200"/><circle cx="480" cy="480" r="45"' + _F + '/>',
  'spot': '<circle cx="480" cy="480" r="55"' + _F + '/><circle cx="330" cy="400" r="42"' + _F + '/><circle cx="620" cy="360" r="42"' + _F + '/><circle cx="600" cy="600" r="42"' + _F + '/><circle cx="380" cy="620" r="42"' + _F + '/><circle cx="220" cy="520" r="32"' + _F + '/><circle cx="740" cy="500" r="32"' + _F + '/><circle cx="480" cy="230" r="32"' + _F + '/><circle cx="500" cy="760" r="32"' + _F + '/><circle cx="480" cy="480" r="360"/>',
  'spot-grid': '<rect x="120" y="120" width="720" height="720" rx="30"/><path d="M360 120v720M600 120v720M120 360h720M120 600h720"/><circle cx="240" cy="240" r="36"' + _F + '/><circle cx="480" cy="480" r="36"' + _F + '/><circle cx="720" cy="720" r="36"' + _F + '/>',
  'ray-fan': '<path d="M120 480h720M480 140v680"/><path d="M160 760c160-40 240-280 320-280s160-240 320-280"/>',
  'vignetting': '<circle cx="400" cy="480" r="290"/><circle cx="600" cy="480" r="290" stroke-dasharray="50 50"/>',
  'distortion': '<path d="M200 200c180 70 380 70 560 0c70 180 70 380 0 560c-180-70-380-70-560 0c-70-180-70-380 0-560z"/><path d="M480 170v620M170 480h620"/>',
  'seidel': '<path d="M120 830h720"/><rect x="170" y="420" width="100" height="380"' + _F + '/><rect x="330" y="240" width="100" height="560"' + _F + '/><rect x="490" y="520" width="100" height="280"' + _F + '/><rect x="650" y="360" width="100" height="440"' + _F + '/>',
  'summary': '<path d="M330 260h470M330 480h470M330 700h470"/><circle cx="190" cy="260" r="45"' + _F + '/><circle cx="190" cy="480" r="45"' + _F + '/><circle cx="190" cy="700" r="45"' + _F + '/>',
  'chromatic': '<path d="M100 480h280"/><path d="M380 480l460-220M380 480h460M380 480l460 220"/><path d="M380 300v360"/>',
  'wavefront': '<path d="M180 200c120 80 120 480 0 560M380 160c160 100 160 540 0 640M580 120c200 120 200 600 0 720"/>',
  'strehl': '<path d="M100 820h760"/><path d="M130 800c200 0 230-560 350-560s150 560 350 560"/><path d="M160 160h640" stroke-dasharray="40 50"/>',
  'psf': '<path d="M100 820h760"/><path d="M130 800c220 0 230-620 350-620s130 620 350 620"/><path d="M300 820v-60M660 820v-60"/>',
  'mtf': '<path d="M140 140v680h720"/><path d="M140 200c200 20 360 200 460 420s180 180 260 200"/>',
  'encircled': '<circle cx="480" cy="480" r="340"/><circle cx="480" cy="480" r="200"/><circle cx="480" cy="480" r="60"' + _F + '/>',
  'ghost': '<path d="M260 820V420a220 220 0 0 1 440 0v400l-110-80-110 80-110-80z"/><circle cx="400" cy="440" r="40"' + _F + '/><circle cx="560" cy="440" r="40"' + _F + '/>',
  'illumination': '<circle cx="480" cy="480" r="160"/><path d="M480 120v100M480 740v100M120 480h100M740 480h100M225 225l70 70M665 665l70 70M225 735l70-70M665 295l70-70"/>',
  'info': '<circle cx="480" cy="480" r="340"/><path d="M480 440v230"/><circle cx="480" cy="310" r="45"' + _F + '/>',
  'dof': '<path d="M120 240l360 240 360-240M120 720l360-240 360 240"/><path d="M400 160v640M560 160v640" stroke-dasharray="40 60"/>',
  'sampling': '<circle cx="480" cy="480" r="340"/><circle cx="480" cy="480" r="42"' + _F + '/><circle cx="480" cy="250" r="42"' + _F + '/><circle cx="680" cy="365" r="42"' + _F + '/><circle cx="680" cy="595" r="42"' + _F + '/><circle cx="480" cy="710" r="42"' + _F + '/><circle cx="280" cy="595" r="42"' + _F + '/><circle cx="280" cy="365" r="42"' + _F + '/>',
  'refresh': '<path d="M780 480a300 300 0 1 1-88-212"/><path d="M720 130v150H570"/>',
  'target': '<circle cx="450" cy="510" r="320"/><circle cx="450" cy="510" r="170"/><circle cx="450" cy="510" r="40"' + _F + '/><path d="M450 510L800 160M680 160h120v120"/>',
  'variables': '<path d="M200 180c-70 0-70 120-70 300s0 300 70 300M760 180c70 0 70 120 70 300s0 300-70 300"/><path d="M340 340l280 280M620 340L340 620"/>',
  'merit': '<path d="M730 200H230l270 280-270 280h500"/>',
  'descent': '<path d="M120 200c160 560 560 560 720 0"/><circle cx="250" cy="420" r="44"' + _F + '/><circle cx="370" cy="560" r="44"' + _F + '/><circle cx="480" cy="615" r="52"' + _F + '/>',
  'simplex': '<path d="M220 760L470 200l310 440z"/><circle cx="220" cy="760" r="52"' + _F + '/><circle cx="470" cy="200" r="52"' + _F + '/><circle cx="780" cy="640" r="52"' + _F + '/>',
  'population': '<circle cx="220" cy="260" r="44"' + _F + '/><circle cx="420" cy="200" r="44"' + _F + '/><circle cx="700" cy="280" r="44"' + _F + '/><circle cx="300" cy="480" r="44"' + _F + '/><circle cx="560" cy="440" r="44"' + _F + '/><circle cx="760" cy="560" r="44"' + _F + '/><circle cx="220" cy="720" r="44"' + _F + '/><circle cx="480" cy="700" r="44"' + _F + '/><circle cx="700" cy="780" r="44"' + _F + '/>',
  'hybrid': '<circle cx="200" cy="260" r="44"' + _F + '/><circle cx="360" cy="180" r="44"' + _F + '/><circle cx="260" cy="420" r="44"' + _F + '/><path d="M420 300c200 480 300 480 420 260"/><circle cx="640" cy="660" r="52"' + _F + '/>',
  'halt': '<rect x="250" y="250" width="460" height="460" rx="40"' + _F + '/>',
  'tolerance': '<path d="M300 160v280M160 300h280M160 620h280"/><path d="M640 160v640M560 240h160M560 720h160"/>',
  'table': '<rect x="120" y="180" width="720" height="600" rx="30"/><path d="M120 340h720M120 500h720M120 660h720M330 180v600"/>',
  'sensitivity': '<path d="M480 120v720"/><rect x="180" y="180" width="600" height="90"' + _F + '/><rect x="260" y="330" width="440" height="90"' + _F + '/><rect x="330" y="480" width="300" height="90"' + _F + '/><rect x="400" y="630" width="160" height="90"' + _F + '/>',
  'dice': '<rect x="160" y="160" width="640" height="640" rx="100"/><circle cx="330" cy="330" r="50"' + _F + '/><circle cx="480" cy="480" r="50"' + _F + '/><circle cx="630" cy="630" r="50"' + _F + '/><circle cx="630" cy="330" r="50"' + _F + '/><circle cx="330" cy="630" r="50"' + _F + '/>',
  'radius': '<path d="M180 800A620 620 0 0 1 800 180"/><path d="M800 800L360 360"/><circle cx="800" cy="800" r="45"' + _F + '/>',
  'index': '<path d="M260 780V400M260 500c0-180 100-260 220-260s220 80 220 260v280"/>',
  'thickness': '<path d="M300 140v680M660 140v680M300 480h360M380 400l-80 80 80 80M580 400l80 80-80 80"/>',
  'tilt': '<path d="M140 800h680"/><path d="M260 800L620 180"/><path d="M480 800a220 220 0 0 0-80-160"/>',
  'decenter': '<path d="M80 480h800" stroke-dasharray="40 50"/><path d="M500 140c110 100 110 440 0 540c-110-100-110-440 0-540z"/><path d="M500 760v80"/>',
  'inverse': '<path d="M200 340h560M640 220l120 120-120 120M760 620H200M320 500L200 620l120 120"/>',
  'budget': '<circle cx="480" cy="480" r="340"/><path d="M480 140v340h340"/><path d="M480 480L240 720"/>',
  'layout': '<rect x="100" y="180" width="760" height="600" rx="40"/><path d="M480 260c90 80 90 360 0 440c-90-80-90-360 0-440z"/><path d="M160 480h640" stroke-dasharray="30 40"/>',
  'tree': '<path d="M240 160v480h200M240 320h200"/><rect x="440" y="250" width="320" height="140" rx="20"/><rect x="440" y="570" width="320" height="140" rx="20"/><circle cx="240" cy="160" r="50"' + _F + '/>',
  'reset-layout': '<rect x="140" y="140" width="680" height="680" rx="40"/><path d="M140 400h680M400 400v420"/>',
  'fullscreen': '<path d="M140 360V140h220M600 140h220v220M820 600v220H600M360 820H140V600"/>',
  'destroy': '<rect x="120" y="160" width="720" height="640" rx="40"/><path d="M120 300h720M380 450l200 200M580 450L380 650"/>',
  'keyboard': '<rect x="80" y="240" width="800" height="480" rx="50"/><path d="M220 380h0M360 380h0M500 380h0M640 380h0M740 380h0M220 510h0M360 510h0M500 510h0M640 510h0M740 510h0M320 620h320"/>',
  'update': '<path d="M480 140v480M300 440l180 180 180-180M160 700v120h640V700"/>',
  'bug': '<ellipse cx="480" cy="540" rx="210" ry="270"/><path d="M480 300v510M270 540H130M830 540H690M310 380L190 280M650 380l120-100M310 720l-120 100M650 720l120 100"/><path d="M370 290a110 110 0 0 1 220 0"/>',
  'collapse': '<path d="M300 180l180 180 180-180M300 780l180-180 180 180"/>',
  'zoom-in': '<circle cx="410" cy="410" r="250"/><path d="M600 600l220 220M410 300v220M300 410h220"/>',
  'zoom-out': '<circle cx="410" cy="410" r="250"/><path d="M600 600l220 220M300 410h220"/>',
  'fit': '<path d="M140 340V140h200M620 140h200v200M820 620v200H620M340 820H140V620"/><rect x="340" y="340" width="280" height="280"/>',
  'close': '<path d="M250 250l460 460M710 250L250 710"/>',
};

function iconSvg(name) {
  const body = RIBBON_ICONS[name];
  if (!body) return '';
  return '<svg class="svg-icon" viewBox="0 0 960 960" aria-hidden="true" focusable="false">' +
    '<g fill="none" stroke="currentColor" stroke-width="56" stroke-linecap="round" stroke-linejoin="round">' +
    body + '</g></svg>';
}

// Every ribbon and title-bar button names its glyph in data-icon; the glyph goes in front of its label.
function initRibbonIcons() {
  document.querySelectorAll('[data-icon]').forEach((btn) => {
    if (btn.querySelector(':scope > svg')) return;
    btn.insertAdjacentHTML('afterbegin', iconSvg(btn.dataset.icon));
  });
}

function initRibbonTabs() {
  const scroller = document.querySelector('.ribbon-scroll');
  if (scroller) {
    // A narrow window scrolls the ribbon sideways with the wheel.
    scroller.addEventListener('wheel', (e) => {
      if (scroller.scrollWidth <= scroller.clientWidth || Math.abs(e.deltaX) > Math.abs(e.deltaY)) return;
      scroller.scrollLeft += e.deltaY;
      e.preventDefault();
    }, { passive: false });
  }
  const tabs = document.querySelectorAll('.ribbon-tab');
  tabs.forEach((tab) => {
    tab.addEventListener('click', () => {
      tabs.forEach(t => t.classList.toggle('active', t === tab));
      document.querySelectorAll('.ribbon-groups').forEach((g) => {
        g.style.display = g.id === 'tab-' + tab.dataset.tab ? '' : 'none';
      });
      closeDropdown();
    });
  });
}

// Calls a function of another part of the page when it exists; otherwise says
// in the status line what is missing, so that no button ever throws.
function _run(name, what, ...args) {
  const fn = globalThis[name];
  if (typeof fn !== 'function') {
    flashStatus((what || name) + ' is not available', 2000);
    return undefined;
  }
  try {
    const r = fn(...args);
    if (r && typeof r.catch === 'function') r.catch(err => console.error(name + ' failed:', err));
    return r;
  } catch (err) {
    console.error(name + ' failed:', err);
    return undefined;
  }
}

const SURFACE_TYPE_MENU = [
  ['Standard', 'Standard'], ['Conic', 'Conic'], ['Mirror', 'Mirror'], null,
  ['Axicon', 'Axicon'], ['Cylindrical', 'Cylindrical'], ['Odd Asphere', 'OddAsphere'], ['Zernike', 'Zernike'],
];

function _surfaceTypeItems() {
  return SURFACE_TYPE_MENU.map(e => e
    ? { label: e[0], action: () => _run('setSurfaceType', 'Surface types', e[1]) }
    : { separator: true });
}

function _openSurfacePropertiesWindow() {
  const idx = (typeof selectedRowIndex === 'number' && selectedRowIndex >= 0) ? selectedRowIndex : 0;
  if (typeof openSurfaceProperties === 'function') { _run('openSurfaceProperties', 'Surface Properties', idx); return; }
  _openToolWindow('surface-properties', 'Surface Properties', 280, (content) => {
    if (typeof _surfPropsIdx !== 'undefined') { try { _surfPropsIdx = idx; } catch (_) { /* read-only elsewhere */ } }
    if (typeof _buildSurfPropsV2 === 'function') _buildSurfPropsV2(content);
    else content.innerHTML = _placeholderHtml('surface-properties');
  });
}

function _stopOptimization() {
  if (typeof shell === 'undefined' || !shell || !shell.available) return;
  try {
    Promise.resolve(shell.invoke('stop_optimization', {})).catch(() => {});
  } catch (_) { /* ignored like a failed reply */ }
}

function _refreshAllAction() {
  setStatus('Computing…');
  setTimeout(() => {
    _run('refreshAll', 'Refresh');
    setStatus('Ready');
  }, 200);
}

const _ACTIONS = {
  'undo': () => _run('undo', 'Undo'),
  'redo': () => _run('redo', 'Redo'),
  'load-preset': (btn) => _run('loadPreset', 'Example designs', btn.dataset.preset),
  'open-file': () => _run('openProject', 'Open'),
  'add-surface': () => _run('addSurface', 'Add Surface'),
  'delete-surface': () => _run('deleteSurface', 'Delete'),
  'duplicate-surface': () => _run('duplicateSurface', 'Duplicate'),
  'move-up': () => _run('moveUp', 'Move Up'),
  'move-down': () => _run('moveDown', 'Move Down'),
  'set-stop': () => _run('setStop', 'Set Stop'),
  'surface-type-dropdown': (btn) => showDropdown(btn, _surfaceTypeItems()),
  'frame-system': () => _run('frameSystem', 'Frame System'),
  'frame-all': () => _run('frameAll', 'Frame All'),
  'analysis': (btn) => {
    const mode = btn.dataset.analysis;
    if (!mode) return;
    if (mode === 'strehl') { _run('showStrehlModal', 'Strehl Ratio'); return; }
    if (btn.textContent.includes('▾') && _analysisDropdownItems[mode]) {
      showDropdown(btn, _analysisDropdownItems[mode]);
      return;
    }
    showPlacementOverlay(mode);
  },
  'toggle-layout': () => showPlacementOverlay('layout'),
  'toggle-sidebar': () => showPlacementOverlay('system-tree'),
  'toggle-table': () => showPlacementOverlay('surface-table'),
  'sampling-settings': () => _run('showSamplingWindow', 'Pupil Sampling'),
  'toggle-properties': () => _run('showPropertiesDialog', 'Properties'),
  'show-updates': () => _run('showUpdatesDialog', 'Updates'),
  'reset-layout': () => resetLayout(),
  'full-screen': () => toggleFullScreen(),
  'destroy-window': () => showSelectionOverlay(),
  'refresh-all': () => _refreshAllAction(),
  'panel-save-png': (btn) => {
    const el = document.getElementById(btn.dataset.target);
    if (el) _run('_exportPanelPngDirect', 'PNG export', el);
  },
  'panel-save-csv': (btn) => {
    const el = document.getElementById(btn.dataset.target);
    if (el) _run('_exportPanelCsvDirect', 'CSV export', el);
  },
  'panel-close': (btn) => {
    const id = btn.dataset.target;
    togglePanelVisibility(id, _FIXED_SPLITTER[id]);
    _updatePanelLayout();
    _redrawLayoutAndChart();
  },
};

function initActions() {
  document.addEventListener('click', (e) => {
    const btn = e.target && e.target.closest ? e.target.closest('[data-action]') : null;
    if (!btn) return;
    const act = _ACTIONS[btn.dataset.action];
    if (!act) return;
    try {
      act(btn, e);
    } catch (err) {
      console.error('action ' + btn.dataset.action + ' failed:', err);
    }
  });
}

const _MULTI_CONFIG_BODY = '<p style="margin:0">Multi-configuration support coming soon.</p>';

// Buttons without a data-action, wired by their visible label.
const _LABEL_STARTS = [
  ['Wavelengths', () => showPlacementOverlay('wavelengths')],
  ['Fields', () => showPlacementOverlay('fields')],
  ['Object Distance', () => _run('showObjectDistanceDialog', 'Object Distance')],
  ['Units', () => _run('showUnitsDialog', 'Units')],
  ['Shortcuts', () => _run('showShortcutsDialog', 'Shortcuts')],
  ['About', () => _run('showAboutDialog', 'About')],
  ['Glass Picker', () => showPlacementOverlay('glass-picker')],
  ['Optimization Studio', () => showPlacementOverlay('opt-studio')],
  ['Tolerance Studio', () => showPlacementOverlay('tol-studio')],
  ['Variables', () => showPlacementOverlay('variables')],
  ['Merit Function', () => showPlacementOverlay('merit-function')],
  ['Surface Properties', () => _openSurfacePropertiesWindow()],
  ['Solves', () => showPlacementOverlay('solves')],
  ['Pickups', () => showPlacementOverlay('pickups')],
  ['Quick Focus', () => _run('applyQuickFocus', 'Quick Focus')],
  ['Multi-Config', () => showModal('Multi-Config', _MULTI_CONFIG_BODY, { okOnly: true, width: 340 })],
  ['Open .bds', () => _run('openProject', 'Open')],
];

const _LABEL_EXACT = {
  'Aperture': () => showPlacementOverlay('aperture'),
  'Export PNG': () => _run('exportPng', 'PNG export'),
  'Export CSV': () => _run('exportCsv', 'CSV export'),
  'Glass Catalog': () => showPlacementOverlay('glass-catalog'),
  'Custom Glasses': () => showPlacementOverlay('custom-glasses'),
  'Coating Picker': () => showPlacementOverlay('coating-picker'),
  'Coating Catalog': () => showPlacementOverlay('coating-catalog'),
  'Custom Coating': () => showPlacementOverlay('custom-coating'),
  'DLS': () => showPlacementOverlay('opt-dls'),
  'Nelder-Mead': () => showPlacementOverlay('opt-nelder-mead'),
  'Differential Evolution': () => showPlacementOverlay('opt-de'),
  'Hybrid': () => showPlacementOverlay('opt-hybrid'),
  'Stop': () => _stopOptimization(),
  'Table': () => showPlacementOverlay('tol-table'),
  'Sensitivity': () => showPlacementOverlay('tol-sensitivity'),
  'Monte Carlo': () => showPlacementOverlay('tol-monte-carlo'),
  'Radius': () => showPlacementOverlay('tol-studio', { typeFilter: 'radius' }),
  'Refractive Index': () => showPlacementOverlay('tol-studio', { typeFilter: 'index_n' }),
  'Thickness': () => showPlacementOverlay('tol-studio', { typeFilter: 'thickness' }),
  'Tilt': () => showPlacementOverlay('tol-table', { typeFilter: 'tilt' }),
  'Decenter': () => showPlacementOverlay('tol-table', { typeFilter: 'decenter' }),
  'Inverse Sensitivity': () => showPlacementOverlay('inv-sensitivity'),
  'Budget': () => showPlacementOverlay('tol-budget'),
  'Report Bug': () => _run('showBugReportDialog', 'Problem reports'),
};

const _QUICK_ACCESS = {
  'New': () => _run('newSystem', 'New'),
  'Open': () => _run('openProject', 'Open'),
  'Save': () => _run('saveProject', 'Save'),
};

function _labelAction(label) {
  if (label === 'Save .bds As…' || label === 'Save .bds As...') return () => _run('saveProjectAs', 'Save As');
  if (label.startsWith('Save .bds')) return () => _run('saveProject', 'Save');
  for (const [prefix, act] of _LABEL_STARTS) if (label.startsWith(prefix)) return act;
  return _LABEL_EXACT[label] || null;
}

function _wireOnce(btn, act) {
  if (!act || btn._labelWired) return;
  btn._labelWired = true;
  btn.addEventListener('click', (e) => {
    e.preventDefault();
    try { act(); } catch (err) { console.error('button failed:', err); }
  });
}

function initSpecificationButtons() {
  document.querySelectorAll('#ribbon .ribbon-btn:not([data-action])').forEach((btn) => {
    _wireOnce(btn, _labelAction(btn.textContent.trim()));
  });
  document.querySelectorAll('#ribbon .qa-btn:not([data-action])').forEach((btn) => {
    _wireOnce(btn, _QUICK_ACCESS[btn.title]);
  });
}

// ---------------------------------------------------------------- keyboard

function _isTextTarget(el) {
  if (!el || !el.tagName) return false;
  const tag = el.tagName.toUpperCase();
  return tag === 'INPUT' || tag === 'TEXTAREA' || !!el.isContentEditable;
}

function _isFormTarget(el) {
  if (!el || !el.tagName) return false;
  const tag = el.tagName.toUpperCase();
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT';
}

function _moveRowSelection(step) {
  const rows = (typeof surfaceData !== 'undefined' && Array.isArray(surfaceData)) ? surfaceData : [];
  if (!rows.length) return;
  const next = Math.max(0, Math.min(rows.length - 1, selectedRowIndex + step));
  selectedRowIndex = next;
  const body = document.getElementById('surface-tbody');
  if (!body) return;
  let first = null;
  body.querySelectorAll('tr').forEach((tr) => {
    const hit = Number(tr.dataset.rowIndex) === next;
    tr.classList.toggle('selected', hit);
    if (hit && !first) first = tr;
  });
  if (first && first.scrollIntoView) first.scrollIntoView({ block: 'nearest' });
}

function initKeyboard() {
  document.addEventListener('keydown', (e) => {
    if (_modalIsOpen() || _overlayActive) return;
    const mod = e.ctrlKey || e.metaKey;
    const key = (e.key || '').toLowerCase();
    const inText = _isTextTarget(e.target) || _isTextTarget(document.activeElement);
    if (mod && !e.altKey) {
      if (key === 'z' && !e.shiftKey) {
        if (!inText) { e.preventDefault(); _run('undo', 'Undo'); }
        return;
      }
      if (key === 'y' || (key === 'z' && e.shiftKey)) {
        if (!inText) { e.preventDefault(); _run('redo', 'Redo'); }
        return;
      }
    }
    const active = document.activeElement;
    if (active && active.classList && active.classList.contains('cell-edit-input')) return;
    if (typeof selectedRowIndex !== 'number' || selectedRowIndex < 0) return;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      _moveRowSelection(e.key === 'ArrowDown' ? 1 : -1);
      return;
    }
    if ((e.key === 'Delete' || e.key === 'Backspace') && !inText && !mod) {
      e.preventDefault();
      _run('deleteSurface', 'Delete');
    }
  });
}

function initEnhancedKeyboard() {
  document.addEventListener('keydown', (e) => {
    if (_modalIsOpen() || _overlayActive) return;
    if (_isFormTarget(e.target)) return;
    const mod = e.ctrlKey || e.metaKey;
    const key = (e.key || '').toLowerCase();
    let handled = true;
    if (e.key === 'F5') showPlacementOverlay('spot-diagram');
    else if (e.key === 'F6') _run('setAnalysisMode', 'MTF view', 'mtf');
    else if (e.key === 'F9') { _run('refreshAll', 'Refresh'); flashStatus('Refreshed', 1000); }
    else if (e.key === 'F11') toggleFullScreen();
    else if (e.key === 'Insert') _run('addSurface', 'Add Surface');
    else if (mod && !e.altKey && key === 'n') _run('newSystem', 'New');
    else if (mod && !e.altKey && key === 'o') _run('openProject', 'Open');
    else if (mod && !e.altKey && key === 's' && e.shiftKey) _run('saveProjectAs', 'Save As');
    else if (mod && !e.altKey && key === 's') _run('saveProject', 'Save');
    else if (mod && !e.altKey && key === 'd') _run('duplicateSurface', 'Duplicate');
    else if (mod && !e.altKey && key === 'i') _run('addSurface', 'Add Surface');
    else handled = false;
    if (handled) e.preventDefault();
  });
}

// ---------------------------------------------------------------- title-bar extras

function _setLayoutView(zoom, resetPan) {
  if (typeof _layoutZoom === 'undefined') return;
  try {
    _layoutZoom = Math.max(0.05, Math.min(50, zoom));
    if (resetPan && typeof _layoutPanX !== 'undefined') { _layoutPanX = 0; _layoutPanY = 0; }
  } catch (_) { return; }
  _callIfDefined('applyLayoutTransform');
}

// "Zoom In", "Zoom Out", "Fit Screen" on the layout and "Collapse All" on the tree.
function initTitleBarButtons() {
  const on = (id, fn) => { const b = document.getElementById(id); if (b) b.addEventListener('click', fn); };
  on('btn-zoom-in', () => _setLayoutView((typeof _layoutZoom === 'number' ? _layoutZoom : 1) * 1.25, false));
  on('btn-zoom-out', () => _setLayoutView((typeof _layoutZoom === 'number' ? _layoutZoom : 1) / 1.25, false));
  on('btn-zoom-fit', () => _setLayoutView(1, true));
  on('btn-tree-collapse', () => {
    const tree = document.getElementById('system-tree');
    if (!tree) return;
    const open = tree.querySelectorAll('.expanded');
    const collapse = open.length > 0;
    tree.querySelectorAll(collapse ? '.expanded' : '.collapsed').forEach((e) => {
      e.classList.toggle('expanded', !collapse);
      e.classList.toggle('collapsed', collapse);
    });
  });
}
