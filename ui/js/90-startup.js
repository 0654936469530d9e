// Page start-up: registers glasses, records the first design, wires every listener and
// starts the first trace pass. Defines: startPage, _startupDone, _removeStartCover.

let _startupDone = false;

function _step(name, fn) {
  try {
    fn();
  } catch (err) {
    console.error('start-up step ' + name + ' failed:', err);
  }
}

function _removeStartCover() {
  const cover = document.getElementById('start-cover');
  if (cover) cover.remove();
}

function _markAnalysisButtons() {
  const mode = typeof currentAnalysisMode !== 'undefined' ? currentAnalysisMode : null;
  document.querySelectorAll('[data-action="analysis"]').forEach((b) => {
    b.classList.toggle('active-analysis', mode != null && b.dataset.analysis === mode);
  });
}

function _onWindowResize() {
  let raf = 0;
  window.addEventListener('resize', () => {
    if (raf) return;
    raf = requestAnimationFrame(() => {
      raf = 0;
      _callIfDefined('drawLayout');
      _callIfDefined('applyLayoutTransform');
      _callIfDefined('resizeMtfChart');
    });
  });
}

function startPage() {
  if (_startupDone) return;
  _startupDone = true;

  // 1. glasses, the first undo snapshot, saved state
  _step('preset glasses', () => {
    if (typeof registerPresetGlasses === 'function') {
      const names = typeof PRESET_CUSTOM_GLASSES !== 'undefined' && PRESET_CUSTOM_GLASSES
        ? Object.keys(PRESET_CUSTOM_GLASSES) : [];
      registerPresetGlasses(names);
    }
  });
  _step('custom glasses', () => _callIfDefined('registerStoredCustomGlasses'));
  _step('history', () => {
    _callIfDefined('pushHistory');
    _callIfDefined('_markSaved');
  });

  // 2. PNG scale buttons inside the modal body
  _step('png scale', () => _callIfDefined('initPngScaleButtons'));

  // 3. panels and listeners
  _step('registry', initPanelRegistry);
  _step('icons', initRibbonIcons);
  _step('tabs', initRibbonTabs);
  _step('actions', initActions);
  _step('keyboard', initKeyboard);
  _step('enhanced keyboard', initEnhancedKeyboard);
  _step('splitters', initSplitters);
  _step('frame buttons', () => _callIfDefined('initFrameButtons'));
  _step('mtf buttons', () => _callIfDefined('initMtfMethodSelect'));
  _step('context menu', () => _callIfDefined('initTableContextMenu'));
  _step('labels', initSpecificationButtons);
  _step('title bars', initTitleBarButtons);

  // 4. table, tree, status bar, zoom and pan
  _step('table', () => _callIfDefined('buildSurfaceTable'));
  _step('tree', () => _callIfDefined('buildSystemTree'));
  _step('status', updateStatusBar);
  _step('zoom pan', () => _callIfDefined('initLayoutZoomPan'));
  _step('resize', _onWindowResize);

  // 5. first drawing, cached results, first trace pass, splash
  requestAnimationFrame(() => {
    _step('layout', () => {
      _callIfDefined('drawLayout', true);
      _callIfDefined('applyLayoutTransform');
    });
    _step('mtf chart', () => _callIfDefined('initMtfChart'));
    _step('analysis buttons', _markAnalysisButtons);
    _step('layout observer', _watchLayoutSize);
    _step('trace cache', () => {
      if (typeof _loadTraceCache === 'function' && _loadTraceCache()) {
        updateStatusBar();
        _callIfDefined('updateAnalysisPanels');
        _callIfDefined('drawLayout', true);
        _callIfDefined('applyLayoutTransform');
      }
    });
    if (typeof performance !== 'undefined' && performance.mark) performance.mark('first-pass-start');
    _step('backend', () => _callIfDefined('initBackend'));
    setStatus('Ready');
    _step('splash', () => {
      if (typeof initSplash === 'function') initSplash();
      else _removeStartCover();
    });
    // The splash removes the cover once its images settle; never leave the page covered.
    setTimeout(_removeStartCover, 4000);
  });
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', startPage);
else startPage();
