// Tolerancing shared pieces (grade presets, the tolerance rows and their
// table, the tolerance file, the request arguments, axis ticks) and the
// Tolerance Studio and Tolerance Table panels.

var _tolSpecs = [];

const TOL_GRADES = {
  commercial: { label: 'Commercial', radiusFrac: 0.002, thick: 0.10, index: 0.002 },
  precision: { label: 'Precision', radiusFrac: 0.001, thick: 0.05, index: 0.001 },
  high_precision: { label: 'High Precision', radiusFrac: 0.0005, thick: 0.025, index: 0.0005 },
};
const TOL_TYPES = [['all', 'All'], ['radius', 'Radius'], ['thickness', 'Thickness'], ['index_n', 'Index n'], ['tilt', 'Tilt'], ['decenter', 'Decenter']];
const TOL_PARAMS = [['radius', 'Radius'], ['thickness', 'Thickness'], ['index_n', 'Index n'], ['tilt_x', 'Tilt X'], ['tilt_y', 'Tilt Y'],
  ['decenter_x', 'Decenter X'], ['decenter_y', 'Decenter Y']];

function _tolRowsWithIdx() {
  // [design row, surface_idx counted without object rows]
  const out = [];
  let k = 0;
  for (const r of surfaceData) {
    if (r && r.isObj) continue;
    out.push([r, k++]);
  }
  return out;
}

// The row's label in the surface table's own numbering ("S1", "STO").
function _tolLabel(specIdx) {
  const row = _tolRowsWithIdx()[specIdx];
  return row ? _surfaceTag(surfaceData.indexOf(row[0])) : 'S?';
}

function getSurfsForTol() {
  const sc = _unitScale();
  return surfaceData.filter(r => r && !r.isObj).map(r => {
    const radius = Number(r.radius);
    const thick = Number(r.thick);
    const sd = Number(r.sd);
    return {
      radius: Number.isFinite(radius) ? radius * sc : null,
      thick: Number.isFinite(thick) ? thick * sc : 0,
      glass: r.glass || '',
      sd: Number.isFinite(sd) ? sd * sc : 0,
      isImg: !!r.isImg,
      isSto: !!r.isSto,
    };
  });
}

function _tolCommonArgs(specs, poly, focus) {
  const fields = Array.isArray(systemState.fields) && systemState.fields.length ? systemState.fields.slice() : [0];
  return {
    surfaces: getSurfsForTol(),
    fields,
    wavelengths: (systemState.wavelengths || []).map(w => w / 1000),
    primaryWlIdx: Number.isFinite(systemState.primaryWavelength) ? systemState.primaryWavelength : 0,
    specs,
    polychromatic: !!poly,
    focusCompensator: !!focus,
  };
}

function niceAxisTicks(min, max, count) {
  const range = (max - min) || 1;
  const step = Math.pow(10, Math.floor(Math.log10(range / count)));
  let nice = step;
  for (const m of [1, 2, 2.5, 5, 10]) {
    if (range / (m * step) <= count + 1) { nice = m * step; break; }
  }
  const ticks = [];
  for (let t = Math.ceil(min / nice) * nice; t <= max + 1e-10; t += nice) ticks.push(Math.round(t * 1e10) / 1e10);
  return ticks;
}

// kinds: the parameter groups to produce (radius, thickness, index_n, tilt, decenter).
function buildSpecsFromPreset(grade, type, kinds) {
  const g = TOL_GRADES[grade] || TOL_GRADES.commercial;
  const sc = _unitScale();
  const all = !type || type === 'all';
  const want = (k) => (all || type === k) && (!kinds || kinds.includes(k));
  const out = [];
  for (const [r, idx] of _tolRowsWithIdx()) {
    if (r.isImg) continue;
    const L = _tolLabel(idx);
    const radius = Number(r.radius) * sc;
    const thick = Number(r.thick) * sc;
    const add = (param, delta, name) => out.push({ surface_idx: idx, param, delta, name, enabled: true });
    if (want('radius') && Number.isFinite(radius) && Math.abs(radius) > 0.1) {
      add('radius', Math.round(Math.abs(radius) * g.radiusFrac * 1e6) / 1e6, L + ' Radius');
    }
    if (want('thickness') && Number.isFinite(thick) && thick > 0.001) add('thickness', g.thick, L + ' Thickness');
    const glass = String(r.glass || '').trim().toLowerCase();
    if (want('index_n') && glass && glass !== 'air' && glass !== 'mirror') add('index_n', g.index, L + ' Index n');
    if (want('tilt')) { add('tilt_x', 0.001, L + ' Tilt X'); add('tilt_y', 0.001, L + ' Tilt Y'); }
    if (want('decenter')) { add('decenter_x', 0.1, L + ' Decenter X'); add('decenter_y', 0.1, L + ' Decenter Y'); }
  }
  return out;
}

function _tolTypeMatches(type, param) {
  if (!type || type === 'all') return true;
  if (type === 'tilt') return param === 'tilt_x' || param === 'tilt_y';
  if (type === 'decenter') return param === 'decenter_x' || param === 'decenter_y';
  return type === param;
}

function _selHtml(cls, list, cur) {
  return '<select class="' + cls + '">' + list.map(([v, l]) => '<option value="' + v + '"' + (v === cur ? ' selected' : '') + '>' +
    escapeHtml(l) + '</option>').join('') + '</select>';
}

function tolCommonHeaderHTML() {
  return '<div class="tol-hdr" style="display:flex;gap:6px;align-items:center;flex-wrap:wrap">Grade: ' +
    _selHtml('tol-grade-sel', Object.entries(TOL_GRADES).map(([k, g]) => [k, g.label]), 'commercial') +
    '<button class="tol-populate-btn">Auto-Populate</button><button class="tol-clear-btn">Clear</button>' +
    '<span style="flex:1"></span><button class="tol-save-btn">Save…</button><button class="tol-load-btn">Load…</button></div>' +
    '<div class="tol-hdr" style="display:flex;gap:6px;align-items:center;flex-wrap:wrap;margin-top:4px">Type: ' +
    _selHtml('tol-type-sel', TOL_TYPES, 'all') +
    '<label><input type="checkbox" class="tol-opt-poly"> Polychromatic</label>' +
    '<label><input type="checkbox" class="tol-opt-focus"> Focus compensator</label>' +
    '<span style="flex:1"></span><button class="tol-add-btn">+ Add Row</button></div>' +
    '<div class="tol-file-msg" style="display:none;color:#EF5350;font-size:11px;margin-top:4px;white-space:pre-wrap"></div>';
}

// The reason a tolerance file cannot be loaded, or its rows made clean
// (keys in their order, a missing name empty, a missing flag enabled).
// Every row is checked before the list is touched.
function _checkTolFile(text) {
  let list;
  try { list = JSON.parse(text); } catch (err) { return { error: 'not JSON (' + (err && err.message ? err.message : String(err)) + ')' }; }
  if (!Array.isArray(list)) return { error: 'the file holds no list of tolerance rows' };
  const rows = _tolRowsWithIdx();
  const usable = rows.filter(([r]) => !r.isImg).map(([, k]) => k);
  const params = TOL_PARAMS.map(([v]) => v);
  const out = [];
  for (let i = 0; i < list.length; i++) {
    const s = list[i];
    const at = 'row ' + (i + 1) + ': ';
    if (!s || typeof s !== 'object' || Array.isArray(s)) return { error: at + 'not a tolerance row (' + JSON.stringify(s) + ')' };
    if (!Number.isInteger(s.surface_idx) || !usable.includes(s.surface_idx)) {
      return { error: at + 'surface ' + JSON.stringify(s.surface_idx) + ' is not a surface of this design' +
        (usable.length ? ' (' + _tolLabel(usable[0]) + ' to ' + _tolLabel(usable[usable.length - 1]) + ' are 0 to ' + usable[usable.length - 1] + ')' : '') };
    }
    if (!params.includes(s.param)) return { error: at + 'unknown parameter ' + JSON.stringify(s.param) };
    if (typeof s.delta !== 'number' || !Number.isFinite(s.delta) || s.delta < 0) {
      return { error: at + '±δ must be a finite number of 0 or more, not ' + JSON.stringify(s.delta) };
    }
    if (s.name != null && typeof s.name !== 'string') return { error: at + 'the name must be text' };
    if (s.enabled != null && typeof s.enabled !== 'boolean') return { error: at + '"enabled" must be true or false' };
    out.push({ surface_idx: s.surface_idx, param: s.param, delta: s.delta, name: s.name == null ? '' : s.name, enabled: s.enabled !== false });
  }
  return { rows: out };
}

function _tolFileMessage(st, text) {
  const m = st.el.querySelector('.tol-file-msg');
  if (!m) return;
  m.textContent = text || '';
  m.style.display = text ? '' : 'none';
}

function tolSpecTableHTML() {
  return '<div class="tol-spec-wrap" style="max-height:42%;min-height:80px;overflow:auto;margin-top:6px">' +
    '<table class="tol-spec-table" style="width:100%;border-collapse:collapse;font-size:11px"><thead><tr><th></th><th>Tolerance</th>' +
    '<th>Nominal</th><th>±δ</th><th>Units</th><th></th></tr></thead><tbody></tbody></table></div>';
}

function _tolUnits(param) {
  if (param === 'index_n') return '';
  if (param === 'tilt_x' || param === 'tilt_y') return 'rad';
  return 'mm';
}

// Draws the rows of st.specs into the panel's table; st.hideType hides lines.
function renderSpecTable(st) {
  const body = st.el.querySelector('.tol-spec-table tbody');
  if (!body) return;
  if (st.publish) _tolSpecs = st.specs;
  const sc = _unitScale();
  const rows = _tolRowsWithIdx();
  const surfOpts = rows.filter(([r]) => !r.isImg).map(([, idx]) => [idx, _tolLabel(idx)]);
  body.innerHTML = '';
  st.specs.forEach((s, i) => {
    const tr = document.createElement('tr');
    tr.dataset.i = String(i);
    if (st.hideType && !_tolTypeMatches(st.hideType, s.param)) tr.style.display = 'none';
    const row = rows[s.surface_idx] ? rows[s.surface_idx][0] : null;
    let nominal = '—';
    if (row && (s.param === 'radius' || s.param === 'thickness')) {
      const v = Number(s.param === 'radius' ? row.radius : row.thick) * sc;
      if (Number.isFinite(v)) nominal = v.toFixed(4);
    }
    tr.innerHTML = '<td><input type="checkbox" class="spec-ena"' + (s.enabled !== false ? ' checked' : '') + '></td>' +
      '<td><select class="spec-surf">' + surfOpts.map(([v, l]) => '<option value="' + v + '"' + (v === s.surface_idx ? ' selected' : '') + '>' + l + '</option>').join('') +
      '</select> <select class="spec-param">' + TOL_PARAMS.map(([v, l]) => '<option value="' + v + '"' + (v === s.param ? ' selected' : '') + '>' + l + '</option>').join('') +
      '</select> <input class="spec-name" placeholder="name…" style="width:110px"></td>' +
      '<td class="mono spec-nominal">' + nominal + '</td><td><input type="number" class="spec-delta" step="0.0001" style="width:80px"></td>' +
      '<td>' + _tolUnits(s.param) + '</td><td><button class="spec-del">✕</button></td>';
    tr.querySelector('.spec-name').value = s.name == null ? '' : String(s.name);
    tr.querySelector('.spec-delta').value = String(s.delta);
    body.appendChild(tr);
  });
}

function _wireSpecTable(st) {
  const body = st.el.querySelector('.tol-spec-table tbody');
  const specOf = (e) => { const tr = e.target.closest('tr'); return tr ? [st.specs[Number(tr.dataset.i)], Number(tr.dataset.i)] : [null, -1]; };
  body.addEventListener('change', (e) => {
    const [s] = specOf(e);
    if (!s) return;
    const t = e.target;
    if (t.classList.contains('spec-ena')) s.enabled = t.checked;
    else if (t.classList.contains('spec-delta')) s.delta = Number(t.value);
    else if (t.classList.contains('spec-surf')) { s.surface_idx = Number(t.value); renderSpecTable(st); }
    else if (t.classList.contains('spec-param')) { s.param = t.value; renderSpecTable(st); }
  });
  body.addEventListener('input', (e) => {
    const [s] = specOf(e);
    if (s && e.target.classList.contains('spec-name')) s.name = e.target.value;
  });
  body.addEventListener('click', (e) => {
    if (!e.target.classList.contains('spec-del')) return;
    const [, i] = specOf(e);
    if (i >= 0) { st.specs.splice(i, 1); renderSpecTable(st); }
  });
}

// The header's buttons: populate, clear, add, type filter, save and load.
function _wireTolHeader(st, opts) {
  const el = st.el;
  const q = (c) => el.querySelector('.' + c);
  const kinds = opts.kinds || null;
  const populate = () => {
    st.specs.length = 0;
    for (const s of buildSpecsFromPreset(q('tol-grade-sel').value, q('tol-type-sel').value, kinds)) st.specs.push(s);
    renderSpecTable(st);
  };
  st.populate = populate;
  q('tol-populate-btn').addEventListener('click', populate);
  q('tol-clear-btn').addEventListener('click', () => { st.specs.length = 0; renderSpecTable(st); });
  q('tol-add-btn').addEventListener('click', () => {
    st.specs.push({ surface_idx: opts.addIdx ? opts.addIdx() : 0, param: 'radius', delta: 0.01, name: '', enabled: true });
    renderSpecTable(st);
  });
  q('tol-type-sel').addEventListener('change', () => {
    if (opts.filterHides !== false) { st.hideType = q('tol-type-sel').value; renderSpecTable(st); }
  });
  q('tol-save-btn').addEventListener('click', async () => {
    try {
      const path = await shell.dialog.save({ title: 'Save Tolerances', defaultPath: 'tolerances.tol.json', filters: [{ name: 'Tolerance File', extensions: ['tol.json'] }] });
      if (!path) return;
      const text = JSON.stringify(st.specs.map(s => ({ surface_idx: s.surface_idx, param: s.param, delta: s.delta, name: s.name, enabled: s.enabled })), null, 2);
      await shell.invoke('write_file', { path, content: text });
      _tolFileMessage(st, '');
    } catch (err) {
      // The list stays as it is; the user learns the file was not written.
      _tolFileMessage(st, 'Tolerance file not saved: ' + _helpErrorText(err));
    }
  });
  q('tol-load-btn').addEventListener('click', async () => {
    let path;
    try {
      path = await shell.dialog.open({ title: 'Load Tolerances', filters: [{ name: 'Tolerance File', extensions: ['json'] }] });
    } catch (_) { return; }
    if (!path) return;
    let checked;
    try {
      checked = _checkTolFile(await shell.invoke('read_file', { path }));
    } catch (err) {
      checked = { error: _helpErrorText(err) };
    }
    if (checked.error) {
      const text = 'Tolerance file not loaded, the table is unchanged: ' + checked.error;
      _tolFileMessage(st, text);
      flashStatus(text, 4000);
      return;
    }
    _tolFileMessage(st, '');
    st.specs.length = 0;
    for (const s of checked.rows) st.specs.push(s);
    renderSpecTable(st);
  });
}

function _takeTolOpts(opts) {
  const o = opts || _tolStudioOpenOpts || {};
  _tolStudioOpenOpts = null;
  return o;
}

function _lastSurfIdx() {
  const rows = _tolRowsWithIdx().filter(([r]) => !r.isImg);
  return rows.length ? rows[rows.length - 1][1] : 0;
}

// Opens a list: the typeFilter option's type, else every kind of "commercial".
function _openWithFilter(st, o, hide) {
  const typeSel = st.el.querySelector('.tol-type-sel');
  if (o.typeFilter) {
    typeSel.value = o.typeFilter;
    if (hide) st.hideType = o.typeFilter;
  }
  st.populate();
}

// ---- Tolerance Studio ----

function renderTolerancingStudioInEl(el, opts) {
  const o = _takeTolOpts(opts);
  if (el._tolStudio) { _tolStudioRedraw(el._tolStudio); return; }
  const st = { el, specs: [], sens: null, mc: null, sensErr: null, mcErr: null };
  el._tolStudio = st;
  el.innerHTML = '<div class="tol-studio" style="padding:8px;font-size:12px;display:flex;flex-direction:column;height:100%;box-sizing:border-box">' +
    tolCommonHeaderHTML() + tolSpecTableHTML() +
    '<div style="display:flex;gap:6px;align-items:center;margin-top:6px"><button class="tol-run-sens-btn">Run Sensitivity</button>' +
    '<div class="tol-progress" style="display:none;width:200px;max-width:200px;height:4px;background:#222"><div class="tol-progress-bar" style="height:4px;width:0%;background:#4FC3F7"></div></div>' +
    '<span style="flex:1"></span>Dist: ' + _selHtml('tol-mc-dist', [['normal', 'Normal'], ['uniform', 'Uniform']], 'normal') +
    ' N = <input type="number" class="tol-mc-n" value="500" min="50" max="5000" step="50" style="width:70px"> <button class="tol-run-mc-btn">Run Monte Carlo</button></div>' +
    '<div style="display:flex;gap:8px;flex:1;min-height:200px;margin-top:6px">' +
    '<div style="flex:1;min-width:0;display:flex;flex-direction:column"><b>Sensitivity Analysis</b><div class="tol-sens-chart" style="flex:1;min-height:140px;background:#1A1A1A;overflow:auto;position:relative"></div>' +
    '<div class="tol-sens-table-wrap" style="display:none;max-height:160px;overflow:auto"><table class="tol-sens-table" style="width:100%;font-size:11px"><thead><tr><th>Tolerance</th><th>Nominal</th><th>±δ</th>' +
    '<th>+ΔM (µm)</th><th>−ΔM (µm)</th></tr></thead><tbody></tbody></table></div></div>' +
    '<div style="flex:1;min-width:0;display:flex;flex-direction:column"><b>Monte Carlo Simulation</b><div style="font-size:11px">Pass limit: ' +
    '<input type="number" class="tol-pass-limit" value="0.00" min="0" step="0.01" style="width:60px"> µm <label><input type="checkbox" class="tol-cdf-chk"> CDF</label></div>' +
    '<div class="tol-mc-chart" style="flex:1;min-height:140px;background:#1A1A1A;overflow:hidden;position:relative"></div><div class="tol-mc-stats mono" style="display:none;font-size:11px"></div></div></div></div>';
  _wireTolHeader(st, { addIdx: () => 0 });
  _wireSpecTable(st);
  _openWithFilter(st, o, true);
  const q = (c) => el.querySelector('.' + c);
  q('tol-run-sens-btn').addEventListener('click', () => _tolStudioRunSens(st));
  q('tol-run-mc-btn').addEventListener('click', () => _tolStudioRunMc(st));
  q('tol-cdf-chk').addEventListener('change', () => _tolStudioRedraw(st));
  q('tol-pass-limit').addEventListener('input', () => _tolStudioRedraw(st));
  requestAnimationFrame(() => requestAnimationFrame(() => _tolStudioRedraw(st)));
}

function _tolOptFlags(el) {
  const p = el.querySelector('.tol-opt-poly');
  const f = el.querySelector('.tol-opt-focus');
  return [p ? p.checked : false, f ? f.checked : false];
}

function _errorHtml(text) {
  return '<div class="tol-error" style="color:#EF5350;padding:8px;font-size:11px">' + escapeHtml(String(text)) + '</div>';
}

function _tolStudioRedraw(st) {
  const el = st.el;
  const sc = el.querySelector('.tol-sens-chart');
  const mc = el.querySelector('.tol-mc-chart');
  if (sc) sc.innerHTML = st.sensErr != null ? _errorHtml(st.sensErr) : _sensChartSvg(st.sens, sc.clientWidth || 300, sc.clientHeight || 160, 'studio');
  if (mc) {
    const passLimit = parseFloat(el.querySelector('.tol-pass-limit').value) || 0;
    mc.innerHTML = st.mcErr != null ? _errorHtml(st.mcErr)
      : _mcChartSvg(st.mc, mc.clientWidth || 300, mc.clientHeight || 160, el.querySelector('.tol-cdf-chk').checked, passLimit, 'studio');
  }
}

function _fmtUm(v) {
  return Number.isFinite(v) ? (v * 1000).toFixed(3) : '—';
}

async function _tolStudioRunSens(st) {
  const el = st.el;
  const btn = el.querySelector('.tol-run-sens-btn');
  btn.textContent = 'Running…';
  btn.disabled = true;
  try {
    const [poly, focus] = _tolOptFlags(el);
    const res = await shell.invoke('run_sensitivity', _tolCommonArgs(st.specs, poly, focus));
    st.sens = res;
    st.sensErr = null;
    const body = el.querySelector('.tol-sens-table tbody');
    body.innerHTML = '';
    for (const r of res.rows || []) {
      const tr = document.createElement('tr');
      tr.innerHTML = '<td class="sens-name"></td><td class="mono">' + _fmtUm(r.merit_nominal) + '</td><td class="mono">' + _num(r.delta, 0).toFixed(4) +
        '</td><td class="mono sens-plus">' + _fmtUm(r.delta_merit_plus) + '</td><td class="mono sens-minus">' + _fmtUm(r.delta_merit_minus) + '</td>';
      tr.querySelector('.sens-name').textContent = r.name == null ? '' : String(r.name);
      body.appendChild(tr);
    }
    el.querySelector('.tol-sens-table-wrap').style.display = '';
  } catch (err) {
    st.sensErr = String(err);
  }
  _tolStudioRedraw(st);
  btn.textContent = 'Run Sensitivity';
  btn.disabled = false;
}

// "N=… Nom=… Mean=… σ=… P90=… µm"; merits that could not be formed read "—".
function _mcStatsText(r) {
  let text = 'N=' + r.n_samples + '  Nom=' + _fmtUm(r.nominal_merit) + '  Mean=' + _fmtUm(r.mean) + '  σ=' + _fmtUm(r.std_dev) +
    '  P90=' + _fmtUm(r.p90) + ' µm';
  if (r.n_failed > 0) text += '  Failed=' + r.n_failed;
  return text;
}

async function _tolStudioRunMc(st) {
  const el = st.el;
  const btn = el.querySelector('.tol-run-mc-btn');
  if (btn.disabled) return;
  btn.textContent = 'Running…';
  btn.disabled = true;
  const n = parseInt(el.querySelector('.tol-mc-n').value, 10);
  const prog = el.querySelector('.tol-progress');
  const bar = el.querySelector('.tol-progress-bar');
  prog.style.display = '';
  bar.style.width = '0%';
  let unlisten = null;
  try {
    unlisten = await shell.listen('tol-progress', (ev) => {
      const p = (ev && ev.payload) || {};
      if (p.total > 0) bar.style.width = Math.round(p.done / p.total * 100) + '%';
    });
    const [poly, focus] = _tolOptFlags(el);
    const args = Object.assign(_tolCommonArgs(st.specs, poly, focus), { nSamples: Number.isFinite(n) ? n : 500, distribution: el.querySelector('.tol-mc-dist').value });
    const res = await shell.invoke('run_monte_carlo', args);
    st.mc = res;
    st.mcErr = null;
    const stats = el.querySelector('.tol-mc-stats');
    stats.textContent = _mcStatsText(res);
    stats.style.display = '';
    requestAnimationFrame(() => _tolStudioRedraw(st));
  } catch (err) {
    st.mcErr = String(err);
    _tolStudioRedraw(st);
  }
  if (typeof unlisten === 'function') { try { unlisten(); } catch (_) { /* gone */ } }
  bar.style.width = '100%';
  setTimeout(() => { prog.style.display = 'none'; bar.style.width = '0%'; }, 800);
  btn.textContent = 'Run Monte Carlo';
  btn.disabled = false;
}

// ---- Tolerance Table ----

function renderTolTableInEl(el, opts) {
  const o = _takeTolOpts(opts);
  if (el._tolTable) return;
  const st = { el, specs: [], publish: true };
  el._tolTable = st;
  el.innerHTML = '<div style="padding:8px;font-size:12px;display:flex;flex-direction:column;height:100%;box-sizing:border-box">' +
    tolCommonHeaderHTML() + tolSpecTableHTML().replace('max-height:42%', 'flex:1') + '</div>';
  _wireTolHeader(st, { addIdx: _lastSurfIdx });
  _wireSpecTable(st);
  _openWithFilter(st, o, false);
}
