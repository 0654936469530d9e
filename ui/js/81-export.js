// PNG export of any panel (SVG drawing or canvas) and CSV export of the
// analysis results held by the trace pass.

var _exportPngScale = 2;
const _CSV_EXPORTABLE = ['mtf', 'spot-diagram', 'ray-fan', 'seidel', 'chromatic', 'distortion', 'vignetting',
  'encircled-energy', 'surface-table', 'through-focus-mtf'];
const _PNG_FILTERS = [{ name: 'PNG Image', extensions: ['png'] }];
const _CSV_FILTERS = [{ name: 'CSV', extensions: ['csv'] }];
const _SCALE_STYLE = {
  current: 'border:1px solid #FFA726;color:#FFA726;background:#2a1e00',
  picked: 'border:1px solid #4fc3f7;color:#4fc3f7;background:#0d2a3a',
  other: 'border:1px solid #333;color:#888;background:#1e1e1e',
};

function _exportErr(err) {
  return typeof err === 'string' ? err : String(err && err.message || err);
}

// ---------------------------------------------------------------- CSV text

function _csvCell(v) {
  let s;
  if (v == null || (typeof v === 'number' && Number.isNaN(v))) s = '';
  else s = String(v);
  if (/[",\r\n]/.test(s)) s = '"' + s.replace(/"/g, '""') + '"';
  return s;
}

function _csvText(rows) {
  return rows.map(r => r.map(_csvCell).join(',')).join('\n');
}

function _csvPerFieldWl(result, fn) {
  const rows = [];
  const fields = result && Array.isArray(result.fields) ? result.fields : [];
  fields.forEach((f, fi) => {
    const per = f && Array.isArray(f.per_wavelength) ? f.per_wavelength : [];
    per.forEach((w, wi) => { if (w) fn(rows, fi, wi, w); });
  });
  return rows;
}

// The through-focus curves of the first through-focus chart holding data
// (inside `scope` when given).
function _throughFocusRows(scope) {
  const root = scope && scope.querySelector ? scope : document;
  let canvases = [...root.querySelectorAll('canvas.tfmtf-chart')];
  if (!canvases.length && root !== document) canvases = [...document.querySelectorAll('canvas.tfmtf-chart')];
  for (const c of canvases) {
    const chart = typeof Chart !== 'undefined' && Chart.getChart ? Chart.getChart(c) : null;
    const sets = chart && chart.data && chart.data.datasets;
    if (!sets || !sets.length || !sets[0].data || !sets[0].data.length) continue;
    const rows = [['Defocus (mm)'].concat(sets.map(s => s.label))];
    sets[0].data.forEach((pt, i) => {
      rows.push([pt.x].concat(sets.map(s => (s.data[i] ? s.data[i].y : null))));
    });
    return rows;
  }
  return null;
}

function _generateCsv(mode, scope) {
  const sd = (name) => (typeof globalThis[name] !== 'undefined' ? globalThis[name] : null);
  switch (mode) {
    case 'surface-table': {
      const rows = [['#', 'Type', 'Radius (mm)', 'Thickness (mm)', 'Glass', 'Semi-Dia (mm)', 'Stop']];
      surfaceData.forEach((r, i) => {
        rows.push([getSurfaceNum(i), r.type || 'Standard', r.radius, r.thick, r.glass || '', r.sd, r.isSto ? 'STO' : '']);
      });
      return _csvText(rows);
    }
    case 'spot-diagram': {
      const spot = sd('_cachedSpot');
      if (!spot) return null;
      const rows = _csvPerFieldWl(spot, (out, fi, wi, w) => {
        (w.x || []).forEach((x, k) => out.push([fi, wi, x, (w.y || [])[k]]));
      });
      return _csvText([['Field', 'Wavelength', 'X (mm)', 'Y (mm)']].concat(rows));
    }
    case 'ray-fan': {
      const fan = sd('_cachedRayFan');
      if (!fan) return null;
      const rows = _csvPerFieldWl(fan, (out, fi, wi, w) => {
        (w.tan_pupil || []).forEach((p, k) => {
          if ((w.tan_valid || [])[k] === true) out.push([fi, wi, 'Tangential', p, (w.tan_dy || [])[k]]);
        });
        (w.sag_pupil || []).forEach((p, k) => {
          if ((w.sag_valid || [])[k] === true) out.push([fi, wi, 'Sagittal', p, (w.sag_dx || [])[k]]);
        });
      });
      return _csvText([['Field', 'Wavelength', 'Fan', 'Pupil', 'Aberration (mm)']].concat(rows));
    }
    case 'seidel': {
      const s = sd('_cachedSeidel');
      if (!s) return null;
      return _csvText([['Coefficient', 'Value'], ['SI (Spherical)', s.si], ['SII (Coma)', s.sii],
        ['SIII (Astigmatism)', s.siii], ['SIV (Field Curvature)', s.siv], ['SV (Distortion)', s.sv]]);
    }
    case 'chromatic': {
      const c = sd('_cachedChromatic');
      if (!c) return null;
      const rows = [['Wavelength (µm)', 'Focal Shift (mm)']];
      (c.focal_shift_wavelengths || []).forEach((w, i) => rows.push([w, (c.focal_shift_mm || [])[i]]));
      return _csvText(rows);
    }
    case 'distortion': {
      const d = sd('_cachedDistortion');
      if (!d) return null;
      const rows = [['Field Angle (deg)', 'Distortion (%)']];
      (d.field_angles_deg || []).forEach((a, i) => rows.push([a, (d.distortion_pct || [])[i]]));
      return _csvText(rows);
    }
    case 'vignetting': {
      const v = sd('_cachedVignetting');
      if (!v) return null;
      const rows = [['Field Angle (deg)', 'Transmission']];
      (v.field_angles_deg || []).forEach((a, i) => rows.push([a, (v.transmission || [])[i]]));
      return _csvText(rows);
    }
    case 'encircled-energy': {
      const spot = sd('_cachedSpot');
      if (!spot) return null;
      const rows = [['Field', 'Radius (mm)', 'Encircled Energy']];
      (spot.fields || []).forEach((f, fi) => {
        const w = f && Array.isArray(f.per_wavelength) ? f.per_wavelength[0] : null;
        if (!w) return;
        const cx = Number(w.centroid_x), cy = Number(w.centroid_y);
        const ys = w.y || [];
        const rs = (w.x || []).map((x, k) => Math.hypot(x - cx, ys[k] - cy)).sort((a, b) => a - b);
        rs.forEach((r, i) => rows.push([fi, r.toFixed(6), ((i + 1) / rs.length).toFixed(4)]));
      });
      return _csvText(rows);
    }
    case 'mtf': {
      if (typeof generateMtfData !== 'function') return null;
      const d = generateMtfData();
      const rows = [['Frequency (cy/mm)'].concat(d.datasets.map(s => s.label))];
      (d.freqs || []).forEach((f, i) => rows.push([f].concat(d.datasets.map(s => s.data[i]))));
      return _csvText(rows);
    }
    case 'through-focus-mtf': {
      const rows = _throughFocusRows(scope);
      return rows ? _csvText(rows) : null;
    }
    default:
      return null;
  }
}

// ---------------------------------------------------------------- save helpers

async function _saveExportText(mode, text) {
  try {
    const path = await _askSavePath('Export CSV', (mode || 'export') + '.csv', _CSV_FILTERS, 'csv');
    if (path == null) return false;
    await shell.invoke('write_file', { path, content: text });
    flashStatus('Saved: ' + _fileBaseName(path), 2000);
    return true;
  } catch (err) {
    flashStatus('Export error: ' + _exportErr(err), 3000);
    return false;
  }
}

function _dataUrlToBytes(dataUrl) {
  const s = String(dataUrl);
  const b64 = s.slice(s.indexOf(',') + 1);
  const bin = atob(b64);
  const out = new Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

// What a panel's picture is made from, taken at once (the panel may redraw
// while the file is being chosen): the first SVG drawing as text with its
// size, else the first canvas. Null when there is neither.
function _pngSource(contentEl) {
  const svg = contentEl ? contentEl.querySelector('svg') : null;
  if (svg) {
    let W = 0, H = 0;
    const vb = svg.viewBox && svg.viewBox.baseVal;
    if (vb && vb.width > 0 && vb.height > 0) { W = vb.width; H = vb.height; }
    else { const r = svg.getBoundingClientRect(); W = r.width; H = r.height; }
    if (!(W > 0 && H > 0)) throw 'the drawing has no size';
    const copy = svg.cloneNode(true);
    copy.setAttribute('width', String(W));
    copy.setAttribute('height', String(H));
    if (!copy.getAttribute('xmlns')) copy.setAttribute('xmlns', 'http://www.w3.org/2000/svg');
    return { svgText: new XMLSerializer().serializeToString(copy), width: W, height: H };
  }
  const canvas = contentEl ? contentEl.querySelector('canvas') : null;
  if (canvas) return { canvas };
  return null;
}

// PNG bytes of a canvas. toBlob copies the bitmap when it is called and
// encodes it off the page's thread, without a base64 detour.
function _canvasPngBytes(canvas) {
  return new Promise((resolve, reject) => {
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject('could not encode the picture')), 'image/png');
  }).then(blob => blob.arrayBuffer()).then(buf => new Uint8Array(buf));
}

// The picture of a source as PNG bytes: an SVG drawing stretched over
// round(W·scale) × round(H·scale) pixels of #1a1a1a, a canvas at its own size.
function _encodePng(source, scale) {
  if (source.canvas) return _canvasPngBytes(source.canvas);
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => {
      const canvas = document.createElement('canvas');
      canvas.width = Math.round(source.width * scale);
      canvas.height = Math.round(source.height * scale);
      // Opaque: the PNG holds RGB without an alpha channel (an eighth fewer bytes).
      const ctx = canvas.getContext('2d', { alpha: false });
      ctx.fillStyle = '#1a1a1a';
      ctx.fillRect(0, 0, canvas.width, canvas.height);
      ctx.drawImage(img, 0, 0, canvas.width, canvas.height);
      _canvasPngBytes(canvas).then(resolve, reject);
    };
    img.onerror = () => reject('could not render the drawing');
    img.src = 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(source.svgText);
  });
}

// The PNG bytes of a content element (null when it holds nothing to draw).
function _renderPng(contentEl, scale) {
  const source = _pngSource(contentEl);
  return source ? _encodePng(source, Number(scale) || 1) : Promise.resolve(null);
}

// The bytes as the list of numbers write_bytes takes (allocated once at its
// full length: growing a million-element array costs more than filling it).
function _pngByteList(bytes) {
  const n = bytes.length;
  const out = new Array(n);
  for (let i = 0; i < n; i++) out[i] = bytes[i];
  return out;
}

// write_bytes with the bytes as a JSON array of numbers. Where the bridge
// takes argument text, the array is written by joining the bytes (a million
// numbers stringify several times slower as an array object).
function _writePngBytes(path, bytes) {
  if (typeof shell.invokeText === 'function') {
    return shell.invokeText('write_bytes', '{"path":' + JSON.stringify(path) + ',"data":[' + bytes.join(',') + ']}');
  }
  return shell.invoke('write_bytes', { path, data: _pngByteList(bytes) });
}

async function _doExport(contentEl, scale) {
  try {
    const source = _pngSource(contentEl);
    if (!source) { flashStatus('No renderable content in that panel', 2000); return false; }
    // The picture is drawn and encoded while the user chooses the file.
    const picture = _encodePng(source, Number(scale) || 1);
    picture.catch(() => {});  // dropped unseen when the dialog is cancelled
    const path = await _askSavePath('Export PNG', 'export.png', _PNG_FILTERS, 'png');
    if (path == null) return false;
    const bytes = await picture;
    await _writePngBytes(path, bytes);
    flashStatus('Saved: ' + _fileBaseName(path), 2000);
    return true;
  } catch (err) {
    flashStatus('Export error: ' + _exportErr(err), 3000);
    return false;
  }
}

// ---------------------------------------------------------------- panels and modes

function _contentOf(target) {
  const el = target && target.element ? target.element : target;
  if (!el) return null;
  return el.querySelector('.popup-content') || el.querySelector('.panel-content');
}

function _panelAnalysisMode(panelId, info) {
  if (panelId === 'right-panel') return currentAnalysisMode || 'mtf';
  if (info && !info.isOriginal) return info.analysisMode || null;
  return null;
}

function _panelCsvMode(panelEl) {
  if (!panelEl) return null;
  if (panelEl.id === 'table-panel') return 'surface-table';
  if (panelEl.id === 'right-panel') return currentAnalysisMode || 'mtf';
  if (panelEl.dataset && panelEl.dataset.analysisMode) return panelEl.dataset.analysisMode;
  const content = _contentOf(panelEl);
  const marked = content ? content.closest('[data-analysis-mode]') || content.querySelector('[data-analysis-mode]') : null;
  return marked ? marked.dataset.analysisMode : null;
}

function _targetMode(t) {
  if (t.popup) return t.element.dataset.analysisMode || null;
  if (t.id === 'right-panel') return currentAnalysisMode || 'mtf';
  return (t.element.dataset && t.element.dataset.analysisMode) || (t.info && t.info.analysisMode) || null;
}

function initPngScaleButtons() {
  document.addEventListener('click', (e) => {
    const b = e.target.closest && e.target.closest('.png-scale-btn');
    if (!b) return;
    _exportPngScale = Number(b.dataset.scale);
    document.querySelectorAll('.png-scale-btn').forEach(x => {
      x.style.cssText = 'padding:6px 10px;' + (x === b ? _SCALE_STYLE.picked : _SCALE_STYLE.other);
    });
  });
}

async function _askPngScale() {
  const btn = (s, text) => '<button type="button" class="png-scale-btn" data-scale="' + s + '" style="padding:6px 10px;' +
    (s === _exportPngScale ? _SCALE_STYLE.current : _SCALE_STYLE.other) + '">' + text + '</button>';
  const body = '<div style="margin-bottom:10px">Choose resolution — scale is relative to current panel size on screen.</div>' +
    '<div style="display:flex;gap:8px">' + btn(1, '1×  screen size') + btn(2, '2×  double') + btn(4, '4×  print quality') + '</div>';
  const answer = await showModal('Export PNG', body, { width: 340, okLabel: 'Export', cancelLabel: 'Cancel' });
  return answer === 'ok';
}

function exportPng() {
  return showExportOverlay('Export PNG — Click a panel',
    'Click any panel to export it as PNG • Esc or right-click to cancel', async (t) => {
      const content = _contentOf(t);
      if (!content) { flashStatus('No content in that panel', 2000); return; }
      if (!(await _askPngScale())) return;
      await _doExport(content, _exportPngScale);
    });
}

function exportCsv() {
  const started = showExportOverlay('Export CSV — Click a panel',
    'Click a panel to export its data as CSV • Esc or right-click to cancel', async (t) => {
      const mode = _targetMode(t);
      const text = _generateCsv(mode, t.element);
      if (text == null) { flashStatus('No CSV data for that panel', 2000); return; }
      await _saveExportText(mode, text);
    }, (t) => {
      const mode = t.popup ? t.element.dataset.analysisMode : _panelAnalysisMode(t.id, t.info);
      return _CSV_EXPORTABLE.includes(mode);
    });
  if (!started) flashStatus('No CSV-exportable panels open', 2500);
  return started;
}

function _exportPanelPngDirect(panelEl) {
  const content = _contentOf(panelEl);
  if (!content) { flashStatus('No content to export', 2000); return Promise.resolve(false); }
  return _doExport(content, _exportPngScale);
}

function _exportPanelCsvDirect(panelEl) {
  const mode = _panelCsvMode(panelEl);
  const text = mode ? _generateCsv(mode, panelEl) : null;
  if (text == null) { flashStatus('No CSV data for this panel', 2000); return Promise.resolve(false); }
  return _saveExportText(mode, text);
}
