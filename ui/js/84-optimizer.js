// The optimizer panels (one method each) and the Optimization Studio: run an
// `optimize` call with its progress events, chart the best merit, and accept
// the optimized rows into the design or reject them.

var _isOptimizing = false;

const OPT_CONFIGS = {
  'opt-dls': {
    label: 'DLS — Damped Least Squares', method: 'dls',
    inputs: [{ key: 'maxIters', label: 'Max Iterations', def: 50, step: '1' }, { key: 'tolerance', label: 'Tolerance', def: 1e-8, step: 'any' }],
    summary: 'Gradient-based local optimizer. Computes the Jacobian of the merit function at each step and applies a damped Newton update. Fast convergence near a good starting point.',
    tags: ['Fast', 'Local', 'Smooth systems'],
    tips: ['Best when starting close to a good solution.', "Increase Max Iterations if the system hasn't converged.",
      'Reduce Tolerance for more precise results (slower).', 'May settle in a local minimum — try DE first on complex systems.'],
  },
  'opt-nelder-mead': {
    label: 'Nelder-Mead Simplex', method: 'nelder-mead',
    inputs: [{ key: 'maxIters', label: 'Max Iterations', def: 200, step: '1' }, { key: 'tolerance', label: 'Tolerance', def: 1e-8, step: 'any' }],
    summary: 'Derivative-free simplex optimizer. Maintains a geometric simplex that contracts, reflects, and expands in parameter space without computing gradients.',
    tags: ['Robust', 'Local', 'No derivatives'],
    tips: ['Useful when the merit function is noisy or non-smooth.', 'Slower than DLS but more tolerant of discontinuities.',
      'Increase Max Iterations for systems with many variables.', 'Works well as a polish step after global search.'],
  },
  'opt-de': {
    label: 'Differential Evolution', method: 'de',
    inputs: [{ key: 'maxIters', label: 'Generations', def: 100, step: '1' }, { key: 'popSize', label: 'Population (0 = auto)', def: 0, step: '1' }],
    summary: 'Population-based global optimizer. Maintains a population of candidate solutions and iteratively improves them via differential mutation and crossover. Can escape local minima.',
    tags: ['Global', 'Slow', 'Thorough'],
    tips: ['Set Population to 0 for auto-sizing (10× variable count).', 'Larger population = more thorough but slower.',
      'Use when DLS gets stuck in a local minimum.', 'High generation counts improve exploration; 100–300 is typical.'],
  },
  'opt-hybrid': {
    label: 'Hybrid DE + DLS', method: 'hybrid',
    inputs: [{ key: 'maxIters', label: 'Total Iterations', def: 100, step: '1' }, { key: 'popSize', label: 'DE Population (0=auto)', def: 0, step: '1' }],
    summary: 'Two-phase optimizer. First half uses Differential Evolution to explore the parameter space globally; second half refines the best solution found with Damped Least Squares.',
    tags: ['Global + Local', 'Balanced', 'Best of both'],
    tips: ['Best overall choice for complex or poorly-conditioned systems.', 'Total Iterations is split evenly between DE and DLS phases.',
      'Increase Population for harder problems with many variables.', 'Accept if merit improves significantly; re-run if not.'],
  },
};

const STUDIO_METHODS = [
  { method: 'dls', label: 'DLS — Damped Least Squares', inputs: [['maxIters', 'Max Iters', 50, '1'], ['tolerance', 'Tolerance', 1e-8, 'any'], ['dampingInit', 'Init λ', 1e-3, 'any']] },
  { method: 'nelder-mead', label: 'Nelder-Mead Simplex', inputs: [['maxIters', 'Max Iters', 200, '1'], ['tolerance', 'Tolerance', 1e-8, 'any']] },
  { method: 'de', label: 'Differential Evolution', inputs: [['maxIters', 'Generations', 100, '1'], ['popSize', 'Population', 0, '1'],
    ['mutationFactor', 'Mutation F', 0.8, '0.01'], ['crossoverRate', 'Crossover CR', 0.9, '0.01'], ['seed', 'Seed (0=rand)', 0, '1']] },
  { method: 'hybrid', label: 'Hybrid DE + DLS', inputs: [['maxIters', 'Total Iters', 100, '1'], ['popSize', 'DE Pop', 0, '1'],
    ['mutationFactor', 'Mutation F', 0.8, '0.01'], ['crossoverRate', 'Crossover CR', 0.9, '0.01'], ['seed', 'Seed (0=rand)', 0, '1'],
    ['dampingInit', 'DLS Init λ', 1e-3, 'any']] },
];

const STUDIO_OPERAND_LABELS = {
  rms_spot: 'RMS Spot', geo_spot: 'Geo Spot', efl: 'EFL', bfl: 'BFL', fno: 'F/#', na: 'NA', total_track: 'Total Track',
  center_thickness: 'Ctr Thickness', air_gap: 'Air Gap', edge_thickness: 'Edge Thickness', axial_color: 'Axial Color',
};
const _STUDIO_ROW_KINDS = ['center_thickness', 'air_gap', 'edge_thickness'];
const _STUDIO_FIELD_KINDS = ['rms_spot', 'geo_spot'];

// The variables as the native side takes them: rows counted without the
// object rows, radius and thickness bounds in millimetres, asphere bounds in
// the same length scale as the coefficients serializeSurface sends.
function _variablesForNative() {
  const objCount = _objectRowCount();
  const sc = _unitScale();
  return collectOptVars().map(v => {
    const o = Object.assign({}, v, { surface_idx: v.surface_idx - objCount });
    if (v.param === 'radius' || v.param === 'thickness') { o.min = v.min * sc; o.max = v.max * sc; }
    const asph = /^asphere_(\d+)$/.exec(v.param);
    if (asph) {
      const power = 4 + 2 * Number(asph[1]);
      o.min = _scaleAsphere(v.min, power, sc);
      o.max = _scaleAsphere(v.max, power, sc);
    }
    return o;
  }).filter(v => v.surface_idx >= 0);
}

// The label of a variable as the variables tables show it ("S3 Radius").
function _optVarLabel(v) {
  const tag = _surfaceTag(v.surface_idx);
  if (v.param === 'radius') return tag + ' Radius';
  if (v.param === 'thickness') return tag + ' Thickness';
  if (v.param === 'conic') return tag + ' K (conic)';
  const asph = /^asphere_(\d+)$/.exec(v.param);
  return asph ? tag + ' A' + (2 * (Number(asph[1]) + 2)) : tag + ' ' + v.param;
}

// The design value a variable starts from, in design units.
function _optVarValue(v) {
  const row = surfaceData[v.surface_idx] || {};
  if (v.param === 'radius') return Number(row.radius);
  if (v.param === 'thickness') return Number(row.thick);
  if (v.param === 'conic') return _num(row.k, 0);
  const asph = /^asphere_(\d+)$/.exec(v.param);
  return asph ? _num((row.asphereCoeffs || [])[Number(asph[1])], 0) : NaN;
}

// The enabled variables whose bounds do not hold their start value (or are
// inverted), as lines a user can read. The optimizer starts such a variable
// from the nearest bound, so the page says so rather than moving it quietly.
function _startOutsideBounds() {
  const out = [];
  for (const v of collectOptVars()) {
    const x = _optVarValue(v);
    const lo = Number(v.min), hi = Number(v.max);
    if (!(lo <= hi)) out.push(_optVarLabel(v) + ': min ' + lo + ' is above max ' + hi);
    else if (!Number.isFinite(x)) out.push(_optVarLabel(v) + ' starts at ∞, outside [' + lo + ', ' + hi + ']');
    else if (x < lo || x > hi) out.push(_optVarLabel(v) + ' starts at ' + _fmtRadius(x, 4) + ', outside [' + lo + ', ' + hi + ']');
  }
  return out;
}

// What a run was made from: the rows, fields and wavelengths sent, the unit
// and the object rows. A result may be written back only onto this design.
function _optDesignKey() {
  return JSON.stringify({ units: systemState.units || 'mm', objCount: _objectRowCount(), args: _designArgs() });
}

// The sag of a row at height h (design units): conic with the even
// polynomial of "Conic" rows; a surface that does not reach h is cut at its
// edge, as the layout draws it.
function _rowSag(row, h) {
  const R = Number(row.radius);
  let z = 0;
  if (Number.isFinite(R) && R !== 0 && Math.abs(R) < 1e8) {
    const c = 1 / R;
    const k = row.type === 'Conic' ? _num(row.k, 0) : 0;
    const arg = 1 - (1 + k) * c * c * h * h;
    z = arg >= 0 ? c * h * h / (1 + Math.sqrt(arg)) : _layoutSag(h, R);
  }
  if (row.type === 'Conic' && Array.isArray(row.asphereCoeffs)) {
    row.asphereCoeffs.forEach((a, i) => { z += _num(a, 0) * Math.pow(h, 4 + 2 * i); });
  }
  return z;
}

// Gaps of `rows` (design rows) whose surfaces cross or whose thickness at
// the edge is negative: [{ from, to, thickness }] with the smallest
// thickness found over the height the two surfaces share (a glass body
// spans the larger semi-diameter, an air gap the smaller one).
function _crossedGaps(rows) {
  const out = [];
  for (let i = 0; i + 1 < rows.length; i++) {
    const a = rows[i], b = rows[i + 1];
    if (!a || !b || a.isObj || b.isImg) continue;
    const t = Number(a.thick);
    if (!Number.isFinite(t)) continue;
    const glass = _rowHasGlass(a) && !_isMirrorGlass(a.glass);
    const sa = Math.max(0, _num(a.sd, 0)), sb = Math.max(0, _num(b.sd, 0));
    const height = glass ? Math.max(sa, sb) : Math.min(sa, sb);
    let least = Infinity;
    for (let k = 0; k <= 32; k++) {
      const h = height * k / 32;
      least = Math.min(least, t + _rowSag(b, h) - _rowSag(a, h));
    }
    if (glass ? least <= 0 : least < 0) out.push({ from: i, to: i + 1, thickness: least });
  }
  return out;
}

// The design rows as they would be after accepting result r.
function _rowsAfterAccept(r) {
  const objCount = _objectRowCount();
  const sc = _unitScale();
  const rows = surfaceData.map(row => Object.assign({}, row));
  (r.surfaces || []).forEach((s, ri) => {
    const row = rows[ri + objCount];
    if (!row) return;
    row.radius = s.radius === null || s.radius === undefined ? Infinity : s.radius / sc;
    row.thick = s.thick / sc;
    if (s.k !== undefined && s.k !== null) row.k = s.k;
    if (Array.isArray(s.asphereCoeffs) && s.asphereCoeffs.length > 0) {
      row.asphereCoeffs = s.asphereCoeffs.map((c, i) => _scaleAsphere(c, 4 + 2 * i, 1 / sc));
    }
  });
  return rows;
}

// Why result r cannot be accepted, or null: a run the optimizer reports as
// failed, a merit that could not be formed, or rows that do not fit the
// design that was run.
function _resultRefusal(st, r) {
  if (!r || r.success !== true) {
    const why = r && typeof r.message === 'string' && r.message ? r.message : 'the optimizer gave no result';
    return 'Optimization failed: ' + why;
  }
  if (!Number.isFinite(r.final_merit)) return 'Optimization failed: the final merit could not be formed';
  if (!Array.isArray(r.surfaces) || r.surfaces.length !== st.runRowCount) {
    return 'Optimization failed: the answer does not hold the rows that were sent';
  }
  return null;
}

function _fmtMerit(v, digits) {
  return Number.isFinite(v) ? v.toFixed(digits) : '—';
}

function _meritChartSvg(history, W, H) {
  const vals = history.filter(Number.isFinite);
  if (vals.length < 2) return '';
  let mn = Infinity;
  let mx = -Infinity;
  for (const v of vals) { mn = Math.min(mn, v); mx = Math.max(mx, v); }
  const range = mx - mn || 1;
  const n = vals.length;
  const pts = vals.map((v, i) => (4 + i / Math.max(1, n - 1) * (W - 8)).toFixed(1) + ',' +
    (14 + (1 - (v - mn) / range) * (H - 18)).toFixed(1)).join(' ');
  let grid = '';
  for (const f of [0.25, 0.5, 0.75]) {
    grid += '<line x1="' + W * f + '" y1="0" x2="' + W * f + '" y2="' + H + '" stroke="#161616"/>' +
      '<line x1="0" y1="' + H * f + '" x2="' + W + '" y2="' + H * f + '" stroke="#161616"/>';
  }
  return '<svg class="opt-chart-svg" width="' + W + '" height="' + H + '" style="position:absolute;left:0;top:0;display:block">' + grid +
    '<polyline points="' + pts + '" fill="none" stroke="#4FC3F7" stroke-width="1.5" stroke-linejoin="round"/>' +
    '<text x="4" y="10" fill="#888" font-size="9" font-family="monospace">' + mx.toFixed(4) + '</text>' +
    '<text x="4" y="' + (H - 2) + '" fill="#888" font-size="9" font-family="monospace">' + mn.toFixed(4) + '</text></svg>';
}

// Progress events can come thousands a second: the chart is redrawn at most
// once per animation frame.
function _scheduleRunChart(st) {
  if (st.chartPending) return;
  st.chartPending = true;
  requestAnimationFrame(() => { st.chartPending = false; _drawRunChart(st); });
}

function _drawRunChart(st) {
  const c = st.chart;
  if (!c) return;
  c.innerHTML = _meritChartSvg(st.history, c.clientWidth || 300, c.clientHeight || st.chartH);
}

function _resultBoxHtml() {
  const cell = (label, cls, color) => '<div><div style="color:#888;font-size:10px">' + label + '</div>' +
    '<div class="mono ' + cls + '" style="color:' + color + '"></div></div>';
  return '<div class="opt-result" style="display:none;margin-top:6px;padding:6px;border:1px solid #333;border-radius:4px">' +
    '<div style="display:flex;gap:14px">' + cell('Initial', 'opt-r-initial', '#EF5350') + cell('Final', 'opt-r-final', '#66BB6A') +
    cell('Improvement', 'opt-r-impr', '#FFA726') + cell('Iterations', 'opt-r-iters', '#ccc') + '</div>' +
    '<div class="opt-r-message" style="display:none;margin-top:6px;color:#EF5350;font-size:11px;white-space:pre-wrap"></div>' +
    '<div class="opt-r-warning" style="display:none;margin-top:6px;color:#FFA726;font-size:11px;white-space:pre-wrap"></div>' +
    '<div style="margin-top:6px;display:flex;gap:6px"><button class="opt-accept">✓ Accept</button><button class="opt-reject">✗ Reject</button></div></div>';
}

// A line of the panel that names what the last Run found (a start outside
// its bounds); shown as text.
const _NOTICE_HTML = '<div class="opt-notice" style="display:none;margin-top:4px;color:#FFA726;font-size:11px;white-space:pre-wrap"></div>';

function _setBoxText(node, text) {
  if (!node) return;
  node.textContent = text || '';
  node.style.display = text ? '' : 'none';
}

function _showResult(st) {
  const r = st.result;
  const box = st.el.querySelector('.opt-result');
  if (!r || !box) return;
  const ini = r.initial_merit;
  const fin = r.final_merit;
  const impr = Number.isFinite(ini) && Number.isFinite(fin) ? ((ini - fin) / Math.max(ini, 1e-12) * 100).toFixed(1) + '%' : '—';
  box.querySelector('.opt-r-initial').textContent = _fmtMerit(ini, 5);
  box.querySelector('.opt-r-final').textContent = _fmtMerit(fin, 5);
  box.querySelector('.opt-r-impr').textContent = impr;
  box.querySelector('.opt-r-iters').textContent = Number.isFinite(r.iterations) ? String(r.iterations) : '—';
  const refusal = _resultRefusal(st, r);
  const warnings = [];
  if (!refusal) {
    const crossed = _crossedGaps(_rowsAfterAccept(r));
    if (crossed.length) {
      const unit = systemState.units || 'mm';
      warnings.push('⚠ Crossed surfaces or negative edge thickness: ' + crossed.map(g =>
        _surfaceTag(g.from) + '–' + _surfaceTag(g.to) + ' ' + g.thickness.toFixed(3) + ' ' + unit).join(', '));
    }
    if (st.startNotes && st.startNotes.length) {
      warnings.push('Started from the nearest bound: ' + st.startNotes.join('; '));
    }
  }
  _setBoxText(box.querySelector('.opt-r-message'), refusal);
  _setBoxText(box.querySelector('.opt-r-warning'), warnings.join('\n'));
  const accept = box.querySelector('.opt-accept');
  accept.style.display = refusal ? 'none' : '';
  accept.disabled = !!refusal;
  box.style.display = '';
  if (refusal) setStatus(refusal);
}

function _acceptResult(st) {
  const r = st.result;
  if (!r) return;
  const box = st.el.querySelector('.opt-result');
  const refusal = _resultRefusal(st, r);
  if (refusal) { setStatus(refusal); return; }
  if (_optDesignKey() !== st.runKey) {
    const text = 'The design has changed since this optimization ran; nothing was written. Run it again.';
    // Accept stays offered: once the design is back to what was run (undo),
    // the result fits it again.
    _setBoxText(box && box.querySelector('.opt-r-message'), text);
    setStatus(text);
    return;
  }
  const rows = _rowsAfterAccept(r);
  rows.forEach((row, i) => { Object.assign(surfaceData[i], row); });
  pushHistory();
  refreshAll();
  _rejectResult(st);
  setStatus('Optimization accepted');
  setTimeout(() => setStatus('Ready'), 2000);
}

function _rejectResult(st) {
  st.result = null;
  const box = st.el.querySelector('.opt-result');
  if (box) box.style.display = 'none';
}

// The first operand whose weight is negative, as a message; null when none is.
function _negativeWeightMessage() {
  const i = optOperands.findIndex(op => op && op.weight != null && !(Number(op.weight) >= 0));
  if (i < 0) return null;
  return 'Merit weights must be 0 or more: operand ' + (i + 1) + ' has weight ' + optOperands[i].weight;
}

// One optimize call with its progress; `args` are the optimizer settings.
async function _runOptimize(st, settings, noVarsMsg, redrawAtEnd) {
  if (_isOptimizing) { setStatus('Optimization already running'); return; }
  const variables = _variablesForNative();
  if (!collectOptVars().length) { setStatus(noVarsMsg); return; }
  const weightError = _negativeWeightMessage();
  if (weightError) { setStatus(weightError); return; }
  st.history = [];
  st.result = null;
  st.runKey = _optDesignKey();
  st.runRowCount = surfaceData.filter(r => r && !r.isObj).length;
  st.startNotes = _startOutsideBounds();
  _setBoxText(st.el.querySelector('.opt-notice'), st.startNotes.length
    ? 'Start outside the bounds (the run begins at the nearest bound): ' + st.startNotes.join('; ') : '');
  _isOptimizing = true;
  st.running = true;
  st.maxIters = settings.maxIters;
  const el = st.el;
  const runBtn = el.querySelector('.opt-run');
  const stopBtn = el.querySelector('.opt-stop');
  const badge = el.querySelector('.opt-badge');
  const bar = el.querySelector('.opt-bar');
  const iterLbl = el.querySelector('.opt-iter');
  const meritLbl = el.querySelector('.opt-merit');
  runBtn.disabled = true;
  stopBtn.disabled = false;
  badge.style.display = '';
  el.querySelector('.opt-result').style.display = 'none';
  bar.style.width = '0%';
  iterLbl.textContent = 'Iteration 0 / ' + settings.maxIters;
  meritLbl.textContent = '';
  _drawRunChart(st);
  let events = 0;
  let unlisten = null;
  try {
    const args = Object.assign(_designArgs(), { variables, operands: _operandsForNative(), method: settings.method,
      maxIters: settings.maxIters, tolerance: settings.tolerance, popSize: settings.popSize > 0 ? settings.popSize : null });
    if (settings.studio) {
      args.mutationFactor = settings.mutationFactor;
      args.crossoverRate = settings.crossoverRate;
      args.seed = settings.seed > 0 ? settings.seed : null;
      args.dampingInit = settings.dampingInit;
    }
    unlisten = await shell.listen('opt-progress', (ev) => {
      const p = (ev && ev.payload) || {};
      events++;
      st.history.push(p.bestMerit);
      iterLbl.textContent = 'Iteration ' + (p.iter + 1) + ' / ' + st.maxIters;
      meritLbl.textContent = 'Merit: ' + _fmtMerit(p.bestMerit, 5);
      bar.style.width = Math.min(100, (p.iter + 1) / st.maxIters * 100) + '%';
      _scheduleRunChart(st);
    });
    const res = await shell.invoke('optimize', args);
    st.result = res;
    if (events < 2 && Array.isArray(res.merit_history) && res.merit_history.length) st.history = res.merit_history.slice();
    _showResult(st);
    if (settings.studio) _drawRunChart(st);
  } catch (err) {
    setStatus('Optimizer error: ' + String(err));
  } finally {
    _isOptimizing = false;
    st.running = false;
    if (typeof unlisten === 'function') { try { unlisten(); } catch (_) { /* already gone */ } }
    runBtn.disabled = false;
    stopBtn.disabled = true;
    badge.style.display = 'none';
    bar.style.width = '100%';
    if (redrawAtEnd) _drawRunChart(st);
  }
}

function _wireRunButtons(st, onRun) {
  const el = st.el;
  el.querySelector('.opt-run').addEventListener('click', onRun);
  el.querySelector('.opt-stop').addEventListener('click', () => {
    Promise.resolve(shell.invoke('stop_optimization', {})).catch(() => {});
  });
  el.querySelector('.opt-accept').addEventListener('click', () => _acceptResult(st));
  el.querySelector('.opt-reject').addEventListener('click', () => _rejectResult(st));
}

const _BADGE_HTML = '<span class="opt-badge" style="display:none;color:#FFA726;font-size:11px">● Running</span>';
const _PROGRESS_HTML = '<div style="display:flex;gap:12px;font-size:11px;margin-top:6px"><span class="opt-iter mono">—</span>' +
  '<span class="opt-merit mono"></span></div><div style="height:3px;background:#222;margin:4px 0">' +
  '<div class="opt-bar" style="height:3px;width:0%;background:#4FC3F7"></div></div>';

// ---- Optimizer panels ----

function renderOptimizerInEl(el, mode) {
  if (el._optPanel) { el.style.padding = ''; el.style.overflow = ''; return; }
  const cfg = OPT_CONFIGS[mode] || OPT_CONFIGS['opt-dls'];
  const st = { el, history: [], result: null, running: false, chartH: 150, cfg };
  el._optPanel = st;
  const inputs = cfg.inputs.map(i => '<label style="font-size:11px">' + i.label + ' <input type="number" class="opt-in" data-key="' + i.key +
    '" step="' + i.step + '" value="' + i.def + '" style="width:80px"></label>').join(' ');
  el.innerHTML = '<div style="display:flex;gap:10px;padding:8px;height:100%;box-sizing:border-box">' +
    '<div style="flex:1;min-width:0;display:flex;flex-direction:column">' +
    '<div style="display:flex;justify-content:space-between"><b>' + escapeHtml(cfg.label.toUpperCase()) + '</b>' + _BADGE_HTML + '</div>' +
    '<div style="display:flex;gap:8px;flex-wrap:wrap;align-items:center;margin-top:6px">' + inputs +
    '<button class="opt-run">▶ Run</button><button class="opt-stop" disabled>■ Stop</button></div>' + _NOTICE_HTML + _PROGRESS_HTML +
    '<div class="opt-chart" style="flex:1;min-height:120px;background:#111;position:relative;overflow:hidden"></div>' + _resultBoxHtml() + '</div>' +
    '<div style="width:200px;font-size:11px;color:#bbb"><div>' + escapeHtml(cfg.summary) + '</div><div style="margin:6px 0">' +
    cfg.tags.map(t => '<span style="border:1px solid #444;border-radius:8px;padding:1px 6px;margin-right:3px">' + escapeHtml(t) + '</span>').join('') +
    '</div><b>Tips</b><ul style="padding-left:16px">' + cfg.tips.map(t => '<li>' + escapeHtml(t) + '</li>').join('') + '</ul></div></div>';
  st.chart = el.querySelector('.opt-chart');
  _wireRunButtons(st, () => {
    const read = (key) => { const n = el.querySelector('.opt-in[data-key="' + key + '"]'); return n ? n.value : undefined; };
    const mi = Math.round(parseFloat(read('maxIters')));
    const def = cfg.inputs.find(i => i.key === 'maxIters').def;
    const tolText = read('tolerance');
    const tol = tolText === undefined ? 1e-8 : (tolText.trim() === '' ? null : parseFloat(tolText));
    const pop = read('popSize') === undefined ? 0 : Math.round(parseFloat(read('popSize'))) || 0;
    _runOptimize(st, { method: cfg.method, maxIters: mi || def, tolerance: Number.isNaN(tol) ? null : tol, popSize: pop },
      'No variables — open Variables panel first', true);
  });
}

// ---- Optimization Studio ----

function renderOptimizationStudioInEl(el) {
  if (!el._optStudio) _buildStudio(el);
  _studioRenderVars(el);
  if (!el._optStudio.form) _studioRenderMF(el);
}

function _buildStudio(el) {
  const st = { el, history: [], result: null, running: false, chartH: 120, form: null };
  el._optStudio = st;
  el.innerHTML = '<div class="opt-studio" style="padding:8px;font-size:12px;display:flex;flex-direction:column;gap:8px">' +
    '<div><div style="display:flex;justify-content:space-between"><b>Variables</b><span class="studio-var-count" style="color:#4FC3F7"></span></div>' +
    '<div class="studio-vars" style="max-height:140px;overflow:auto"></div></div>' +
    '<div><div style="display:flex;justify-content:space-between;align-items:center"><b>Merit Function</b><span>' +
    '<button class="studio-all-fields" title="Add one RMS Spot operand per field">⊕ All Fields</button> <button class="studio-add-op">+ Add</button></span></div>' +
    '<div class="studio-mf" style="max-height:150px;overflow:auto"></div></div>' +
    '<div><div style="display:flex;gap:6px;flex-wrap:wrap;align-items:center"><b>Optimizer</b><select class="studio-method">' +
    STUDIO_METHODS.map(m => '<option value="' + m.method + '">' + escapeHtml(m.label) + '</option>').join('') + '</select>' +
    '<span class="studio-inputs"></span><button class="opt-run">▶ Run</button><button class="opt-stop" disabled>■ Stop</button>' + _BADGE_HTML + '</div>' +
    _NOTICE_HTML + _PROGRESS_HTML + '<div class="opt-chart" style="height:120px;background:#111;position:relative;overflow:hidden"></div>' + _resultBoxHtml() + '</div></div>';
  st.chart = el.querySelector('.opt-chart');
  const methodSel = el.querySelector('.studio-method');
  const drawInputs = () => {
    const m = STUDIO_METHODS.find(x => x.method === methodSel.value) || STUDIO_METHODS[0];
    el.querySelector('.studio-inputs').innerHTML = m.inputs.map(([key, label, def, step]) => '<label style="font-size:11px">' + label +
      ' <input type="number" class="opt-in" data-key="' + key + '" step="' + step + '" value="' + def + '" style="width:70px"></label>').join(' ');
  };
  methodSel.addEventListener('change', drawInputs);
  drawInputs();
  _wireRunButtons(st, () => {
    const read = (key, dflt) => {
      const n = el.querySelector('.studio-inputs .opt-in[data-key="' + key + '"]');
      if (!n) return dflt;
      const x = parseFloat(n.value);
      return Number.isFinite(x) ? x : dflt;
    };
    _runOptimize(st, {
      studio: true, method: methodSel.value, maxIters: Math.round(read('maxIters', 50)) || 50, tolerance: read('tolerance', 1e-8),
      popSize: Math.round(read('popSize', 0)), mutationFactor: read('mutationFactor', 0.8), crossoverRate: read('crossoverRate', 0.9),
      seed: Math.round(read('seed', 0)), dampingInit: read('dampingInit', 1e-3),
    }, 'No variables enabled', false);
  });
  el.querySelector('.studio-vars').addEventListener('change', (e) => {
    const t = e.target;
    const row = surfaceData[Number(t.dataset.row)];
    if (!row) return;
    const v = t.dataset.ai !== undefined ? (row.asphereVars || [])[Number(t.dataset.ai)] : row[t.dataset.key];
    if (!v) return;
    if (t.type === 'checkbox') v.enabled = t.checked;
    else { const x = parseFloat(t.value); v[t.dataset.bound] = Number.isFinite(x) ? x : 0; }
    // Redrawing removes the focused input, which may report its own change
    // while it goes: that value is already stored, so one redraw is enough.
    if (st.drawingVars) return;
    st.drawingVars = true;
    try { _studioRenderVars(el); } finally { st.drawingVars = false; }
  });
  el.querySelector('.studio-add-op').addEventListener('click', () => _studioShowForm(el, -1, null));
  el.querySelector('.studio-all-fields').addEventListener('click', () => {
    const fields = Array.isArray(systemState.fields) && systemState.fields.length ? systemState.fields : [0];
    fields.forEach((_, fi) => {
      if (!optOperands.some(op => op.kind === 'rms_spot' && op.field_idx === fi)) {
        optOperands.push({ kind: 'rms_spot', field_idx: fi, surface_idx: 1, target: 0, weight: 1, power: 2, direction: 'both' });
      }
    });
    st.form = null;
    _studioRenderMF(el);
  });
  el.querySelector('.studio-mf').addEventListener('click', (e) => {
    const b = e.target.closest('button[data-act]');
    if (!b) return;
    const i = Number(b.dataset.i);
    if (b.dataset.act === 'edit') _studioShowForm(el, i, null);
    else if (b.dataset.act === 'del') { optOperands.splice(i, 1); _studioRenderMF(el); }
    else if (b.dataset.act === 'back') { st.form = null; _studioRenderMF(el); }
    else if (b.dataset.act === 'confirm') _studioConfirmForm(el);
  });
}

function _studioRenderVars(el) {
  surfaceData.forEach(row => {
    if (!_isLensRow(row)) return;
    if (!row.radVar) row.radVar = _defaultRadVar(row);
    if (!row.thickVar) row.thickVar = _defaultThickVar(row, _thickVarMax(Number(row.thick)));
    if (row.type === 'Conic') {
      if (!row.conicVar) row.conicVar = { enabled: false, min: -10, max: 10 };
      const coeffs = Array.isArray(row.asphereCoeffs) ? row.asphereCoeffs : [];
      if (!Array.isArray(row.asphereVars)) row.asphereVars = [];
      for (let ai = 0; ai < coeffs.length; ai++) if (!row.asphereVars[ai]) row.asphereVars[ai] = _defaultAsphereVar(ai);
    }
  });
  const n = collectOptVars().length;
  el.querySelector('.studio-var-count').textContent = n > 0 ? n + ' active' : '';
  const line = (i, label, value, v, key, ai, extra, x) => {
    const bg = v.enabled ? (extra ? 'rgba(102,187,106,0.12)' : 'rgba(79,195,247,0.12)') : 'transparent';
    const attrs = 'data-row="' + i + '" data-key="' + key + '"' + (ai !== null ? ' data-ai="' + ai + '"' : '');
    // A value its bounds do not hold is marked: the optimizer would start
    // such a variable from the nearest bound. A flat surface (no finite
    // radius to hold) is marked only once its variable is enabled.
    const outside = (v.enabled || Number.isFinite(x)) &&
      (!(Number(v.min) <= Number(v.max)) || !(x >= Number(v.min) && x <= Number(v.max)));
    return '<tr class="studio-var' + (outside ? ' studio-var-outside' : '') + '" style="background:' + bg + (extra ? ';border-left:3px solid #2E7D32' : '') + '">' +
      '<td><input type="checkbox" ' + attrs + (v.enabled ? ' checked' : '') + '></td><td>' + escapeHtml(label) + '</td>' +
      '<td class="mono"' + (outside ? ' style="color:#FFA726" title="outside the bounds: the run would start from the nearest bound"' : '') + '>' +
      value + (outside ? ' ⚠' : '') + '</td><td><input type="number" step="any" ' + attrs + ' data-bound="min" value="' + v.min + '" style="width:70px"></td>' +
      '<td><input type="number" step="any" ' + attrs + ' data-bound="max" value="' + v.max + '" style="width:70px"></td></tr>';
  };
  let rows = '';
  surfaceData.forEach((row, i) => {
    if (!_isLensRow(row)) return;
    const tag = _surfaceTag(i);
    rows += line(i, tag + ' Radius', _fmtRadius(row.radius, 3), row.radVar, 'radVar', null, false, Number(row.radius));
    rows += line(i, tag + ' Thickness', _fmtRadius(row.thick, 3), row.thickVar, 'thickVar', null, false, Number(row.thick));
    if (row.type === 'Conic') {
      rows += line(i, tag + ' K (conic)', _num(row.k, 0).toExponential(3), row.conicVar, 'conicVar', null, true, _num(row.k, 0));
      (row.asphereCoeffs || []).forEach((c, ai) => {
        rows += line(i, tag + ' A' + (2 * (ai + 2)), _num(c, 0).toExponential(3), row.asphereVars[ai], 'asphereVars', ai, true, _num(c, 0));
      });
    }
  });
  el.querySelector('.studio-vars').innerHTML = rows
    ? '<table style="width:100%;border-collapse:collapse">' + rows + '</table>'
    : '<div style="color:#888">No surfaces — add surfaces in the lens table first.</div>';
}

function _studioRenderMF(el) {
  const box = el.querySelector('.studio-mf');
  if (!optOperands.length) {
    box.innerHTML = '<div style="color:#888">No operands. Click + Add to build your merit function.</div>';
    return;
  }
  const norm = (p) => (p === 1 ? 'L1' : p === 4 ? 'L4' : 'L2');
  const dir = (d) => (d === 'min' ? '≥' : d === 'max' ? '≤' : '=');
  box.innerHTML = '<table style="width:100%;border-collapse:collapse">' + optOperands.map((op, i) => {
    let sub = '';
    if (_STUDIO_ROW_KINDS.includes(op.kind)) sub = _surfaceTag(op.surface_idx != null ? op.surface_idx : 1);
    else if (_STUDIO_FIELD_KINDS.includes(op.kind)) sub = 'f' + (op.field_idx != null ? op.field_idx : 0);
    const cur = Array.isArray(_lastMeritVals) ? _lastMeritVals[i] : null;
    return '<tr class="studio-op" data-op="' + i + '"><td>' + escapeHtml(STUDIO_OPERAND_LABELS[op.kind] || String(op.kind)) + '</td>' +
      '<td style="color:#888">' + sub + '</td><td>' + norm(op.power) + '</td><td class="mono">' + dir(op.direction) + ' ' + _num(op.target, 0).toFixed(3) +
      '</td><td class="mono">× ' + (op.weight != null ? op.weight : 1) + '</td><td class="mono op-current">' +
      (Number.isFinite(cur) ? cur.toFixed(4) : '—') + '</td><td><button data-act="edit" data-i="' + i + '">✎</button>' +
      '<button data-act="del" data-i="' + i + '">✕</button></td></tr>';
  }).join('') + '</table>';
  _fetchOperandValues().then(vals => {
    if (!Array.isArray(vals)) return;
    _lastMeritVals = vals;
    box.querySelectorAll('tr.studio-op').forEach(tr => {
      const v = vals[Number(tr.dataset.op)];
      if (Number.isFinite(v)) tr.querySelector('.op-current').textContent = v.toFixed(4);
    });
  }).catch(() => {});
}

function _studioShowForm(el, idx, kindOverride) {
  const st = el._optStudio;
  st.form = { idx };
  const op = idx >= 0 ? optOperands[idx] : {};
  const kind = kindOverride || op.kind || 'rms_spot';
  const fresh = kindOverride ? {} : op;
  const usesField = _STUDIO_FIELD_KINDS.includes(kind);
  const usesRow = _STUDIO_ROW_KINDS.includes(kind);
  const opts = (list, cur) => list.map(([v, l]) => '<option value="' + v + '"' + (String(v) === String(cur) ? ' selected' : '') + '>' + l + '</option>').join('');
  const inert = (on) => (on ? '' : ' disabled style="opacity:0.4;pointer-events:none"');
  el.querySelector('.studio-mf').innerHTML = '<div class="studio-op-form" style="display:grid;grid-template-columns:90px 1fr;gap:4px">' +
    '<label>Type</label><select data-f="kind">' + opts(Object.entries(STUDIO_OPERAND_LABELS), kind) + '</select>' +
    '<label>Field idx</label><input type="number" data-f="field" value="' + (fresh.field_idx != null ? fresh.field_idx : 0) + '"' + inert(usesField) + '>' +
    '<label>Surface idx</label><input type="number" data-f="surf" value="' + (fresh.surface_idx != null ? fresh.surface_idx : 1) + '"' + inert(usesRow) + '>' +
    '<label>Target</label><input type="number" step="any" data-f="target" value="' + (fresh.target != null ? fresh.target : 0) + '">' +
    '<label>Weight</label><input type="number" step="any" min="0" data-f="weight" value="' + (fresh.weight != null ? fresh.weight : 1) + '">' +
    '<label>Norm</label><select data-f="power">' + opts([[1, 'L1 — Linear'], [2, 'L2 — Squared'], [4, 'L4 — Robust']], fresh.power || 2) + '</select>' +
    '<label>Direction</label><select data-f="direction">' + opts([['both', '= Both'], ['min', '≥ Target (lower bound)'], ['max', '≤ Target (upper bound)']], fresh.direction || 'both') + '</select>' +
    '</div>' + _OP_FORM_ERROR_HTML + '<div style="margin-top:6px;display:flex;gap:6px"><button data-act="back">← Back</button><button data-act="confirm">' +
    (idx >= 0 ? 'Save' : 'Add') + '</button></div>';
  el.querySelector('.studio-mf [data-f="kind"]').addEventListener('change', (e) => _studioShowForm(el, idx, e.target.value));
}

function _studioConfirmForm(el) {
  const st = el._optStudio;
  const box = el.querySelector('.studio-mf');
  const val = (k) => box.querySelector('[data-f="' + k + '"]').value;
  const fi = parseInt(val('field'), 10);
  const si = parseInt(val('surf'), 10);
  const target = parseFloat(val('target'));
  const weight = parseFloat(val('weight'));
  if (_refuseNegativeWeight(box, weight)) return;
  const op = {
    kind: val('kind'), field_idx: Number.isFinite(fi) ? fi : 0, surface_idx: Number.isFinite(si) && si !== 0 ? si : 1,
    target: Number.isFinite(target) ? target : 0, weight: Number.isFinite(weight) && weight !== 0 ? weight : 1,
    power: parseInt(val('power'), 10), direction: val('direction'),
  };
  if (st.form.idx >= 0) optOperands[st.form.idx] = op;
  else optOperands.push(op);
  st.form = null;
  _studioRenderMF(el);
}
