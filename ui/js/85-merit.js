// Optimization variables (flags on the design rows) and the merit operand
// list, with the variable dialog, the Variables panel and the Merit Function
// panel.

const OPERAND_DEFS = [
  { kind: 'rms_spot', label: 'RMS Spot', unit: 'mm', hasField: true, hasSurf: false, defTarget: 0, defDir: 'both' },
  { kind: 'geo_spot', label: 'Geometric Spot', unit: 'mm', hasField: true, hasSurf: false, defTarget: 0, defDir: 'max' },
  { kind: 'efl', label: 'EFL', unit: 'mm', hasField: false, hasSurf: false, defTarget: 100, defDir: 'both' },
  { kind: 'bfl', label: 'BFL', unit: 'mm', hasField: false, hasSurf: false, defTarget: 90, defDir: 'both' },
  { kind: 'fno', label: 'f/#', unit: '', hasField: false, hasSurf: false, defTarget: 4, defDir: 'both' },
  { kind: 'na', label: 'NA', unit: '', hasField: false, hasSurf: false, defTarget: 0.1, defDir: 'both' },
  { kind: 'total_track', label: 'Total Track', unit: 'mm', hasField: false, hasSurf: false, defTarget: 100, defDir: 'max' },
  { kind: 'center_thickness', label: 'Center Thickness', unit: 'mm', hasField: false, hasSurf: true, defTarget: 1.0, defDir: 'min' },
  { kind: 'air_gap', label: 'Air Gap', unit: 'mm', hasField: false, hasSurf: true, defTarget: 0.5, defDir: 'min' },
  { kind: 'axial_color', label: 'Axial Color (F–C)', unit: 'mm', hasField: false, hasSurf: false, defTarget: 0, defDir: 'max' },
];

const POWER_LABELS = { 1: 'L1', 2: 'L2', 4: 'L4' };

var optOperands = [{ kind: 'rms_spot', weight: 1.0 }];
var _lastMeritVals = null;

function _operandDef(kind) {
  return OPERAND_DEFS.find(d => d.kind === kind) || null;
}

function _isLensRow(row) {
  return !!row && !row.isObj && !row.isImg;
}

function _round4(v) {
  return Math.round(v * 1e4) / 1e4;
}

// Bounds that hold the radius whatever its sign: from a fifth of it to five
// times its size plus 10, on its own side of zero.
function _defaultRadVar(row) {
  const r = Number(row.radius);
  const r0 = Number.isFinite(r) ? r : 100;
  const far = _round4(Math.abs(r0) * 5 + 10);
  const near = _round4(r0 * 0.2);
  return r0 < 0 ? { enabled: false, min: -far, max: near } : { enabled: false, min: near, max: far };
}

// A negative weight would reward moving away from the target: the operand
// forms refuse it and say why.
const _OP_FORM_ERROR_HTML = '<div class="op-form-error" style="display:none;color:#EF5350;font-size:11px;margin-top:4px"></div>';

function _refuseNegativeWeight(root, weight) {
  const msg = root.querySelector('.op-form-error');
  const bad = Number.isFinite(weight) && weight < 0;
  if (msg) {
    msg.textContent = bad ? 'Weight must be 0 or more (a negative weight drives the design away from its target).' : '';
    msg.style.display = bad ? '' : 'none';
  }
  return bad;
}

function _defaultThickVar(row, thickMax) {
  return { enabled: false, min: 0.1, max: thickMax };
}

// Creates the radius and thickness flags of every lens row that lacks them.
// maxOf(thick) gives the thickness upper bound of the default.
function _ensureRowVars(maxOf) {
  surfaceData.forEach(row => {
    if (!_isLensRow(row)) return;
    if (!row.radVar) row.radVar = _defaultRadVar(row);
    if (!row.thickVar) row.thickVar = _defaultThickVar(row, maxOf(Number(row.thick)));
  });
}

function _thickVarMax(t) {
  return Math.max(Number.isFinite(t) ? t * 5 : 50, 50);
}

function _defaultAsphereVar(ai) {
  const b = 100 * Math.pow(10, -(3 * ai + 6));
  return { enabled: false, min: -b, max: b };
}

function collectOptVars() {
  const out = [];
  surfaceData.forEach((row, i) => {
    if (!_isLensRow(row)) return;
    const add = (param, v) => { if (v && v.enabled) out.push({ surface_idx: i, param, min: v.min, max: v.max }); };
    add('radius', row.radVar);
    add('thickness', row.thickVar);
    if (row.type === 'Conic') {
      add('conic', row.conicVar);
      (Array.isArray(row.asphereVars) ? row.asphereVars : []).forEach((v, ai) => add('asphere_' + ai, v));
    }
  });
  return out;
}

function _objectRowCount() {
  return surfaceData.filter(r => r && r.isObj).length;
}

// The merit operands as the native side counts rows (object rows left out).
function _operandsForNative() {
  const objCount = _objectRowCount();
  return optOperands.map(op => {
    const o = Object.assign({}, op);
    if (o.surface_idx !== undefined && o.surface_idx !== null) o.surface_idx = o.surface_idx - objCount;
    return o;
  });
}

function _designArgs() {
  const fields = Array.isArray(systemState.fields) && systemState.fields.length ? systemState.fields.slice() : [0];
  return {
    surfaces: surfaceData.filter(r => r && !r.isObj).map(serializeSurface),
    fields,
    wavelengths: (systemState.wavelengths || []).map(w => w / 1000),
    primaryWlIdx: Number.isFinite(systemState.primaryWavelength) ? systemState.primaryWavelength : 0,
  };
}

function _fetchOperandValues() {
  if (typeof shell === 'undefined' || !shell.available) return Promise.reject('no shell');
  const args = Object.assign(_designArgs(), { operands: _operandsForNative() });
  return Promise.resolve(shell.invoke('get_operand_values', args));
}

function _fmtRadius(v, digits) {
  const r = Number(v);
  return Number.isFinite(r) ? r.toFixed(digits) : '∞';
}

// ---- Variable flag dialog ----

function openVariableDialog(idx) {
  const row = surfaceData[idx];
  if (!_isLensRow(row)) return Promise.resolve();
  _ensureRowVars(_thickVarMax);
  const box = (title, key, v, current) =>
    '<div style="flex:1;border:1px solid #333;padding:8px;border-radius:4px">' +
    '<div style="font-weight:600;margin-bottom:6px">' + title + '</div>' +
    '<label><input type="checkbox" data-var="' + key + '-en"' + (v.enabled ? ' checked' : '') + '> Enabled</label>' +
    '<div style="margin:4px 0;color:#aaa">Current: ' + current + '</div>' +
    '<div>Min: <input type="number" step="any" data-var="' + key + '-min" value="' + v.min + '" style="width:90px"></div>' +
    '<div>Max: <input type="number" step="any" data-var="' + key + '-max" value="' + v.max + '" style="width:90px"></div></div>';
  const num = escapeHtml(getSurfaceNum(idx));
  const html = '<div style="margin-bottom:8px">Surface ' + num + ' — optimization variable settings</div>' +
    '<div style="display:flex;gap:10px">' +
    box('Radius Variable', 'r', row.radVar, _fmtRadius(row.radius, 4)) +
    box('Thickness Variable', 't', row.thickVar, _fmtRadius(row.thick, 4)) + '</div>';
  const body = document.getElementById('modal-body');
  const read = {};
  const grab = () => {
    if (!body) return;
    body.querySelectorAll('[data-var]').forEach(inp => {
      read[inp.dataset.var] = inp.type === 'checkbox' ? inp.checked : inp.value;
    });
  };
  const p = showModal('Variables — Surface ' + getSurfaceNum(idx), html, { width: 440 });
  if (body) { body.addEventListener('input', grab); body.addEventListener('change', grab); grab(); }
  return p.then(result => {
    if (body) { body.removeEventListener('input', grab); body.removeEventListener('change', grab); }
    if (result !== 'ok') return;
    const bound = (text, old) => {
      const x = parseFloat(text);
      return Number.isFinite(x) && x !== 0 ? x : old;
    };
    for (const [key, v] of [['r', row.radVar], ['t', row.thickVar]]) {
      v.enabled = !!read[key + '-en'];
      v.min = bound(read[key + '-min'], v.min);
      v.max = bound(read[key + '-max'], v.max);
    }
    pushHistory();
    _callPageFn('buildSurfaceTable');
  });
}

// ---- Variables panel ----

const _VAR_FALLBACKS = { 'radVar.min': -5000, 'radVar.max': 5000, 'thickVar.min': 0.1, 'thickVar.max': 100 };

function renderVariablesInEl(el) {
  _ensureRowVars(_thickVarMax);
  const lens = surfaceData.map((r, i) => [r, i]).filter(([r]) => _isLensRow(r));
  const n = lens.filter(([r]) => r.radVar.enabled || r.thickVar.enabled).length;
  const inp = (i, key, bound, v) => '<input type="number" step="any" data-row="' + i + '" data-key="' + key +
    '" data-bound="' + bound + '" value="' + v[bound] + '"' + (v.enabled ? '' : ' disabled') + ' style="width:70px">';
  const chk = (i, key, v) => '<input type="checkbox" data-row="' + i + '" data-key="' + key + '"' + (v.enabled ? ' checked' : '') + '>';
  let rows = '';
  for (const [r, i] of lens) {
    const on = r.radVar.enabled || r.thickVar.enabled;
    rows += '<tr' + (on ? ' style="background:rgba(79,195,247,0.08)"' : '') + '><td>' + escapeHtml(getSurfaceNum(i)) + '</td><td>' +
      (r.isSto ? '⬤ Stop' : escapeHtml(r.glass || 'Air')) + '</td><td class="mono">' + _fmtRadius(r.radius, 4) + '</td>' +
      '<td>' + chk(i, 'radVar', r.radVar) + '</td><td>' + inp(i, 'radVar', 'min', r.radVar) + '</td><td>' + inp(i, 'radVar', 'max', r.radVar) + '</td>' +
      '<td>' + chk(i, 'thickVar', r.thickVar) + '</td><td>' + inp(i, 'thickVar', 'min', r.thickVar) + '</td><td>' + inp(i, 'thickVar', 'max', r.thickVar) + '</td></tr>';
  }
  el.innerHTML = '<div style="padding:8px;font-size:12px"><div style="display:flex;justify-content:space-between;margin-bottom:6px">' +
    '<b>Optimization Variables</b><span class="var-active" style="color:' + (n > 0 ? '#4FC3F7' : '#777') + '">' + n + ' active</span></div>' +
    '<table class="var-table" style="width:100%;border-collapse:collapse"><thead><tr><th>#</th><th>Surface</th><th>Radius</th>' +
    '<th>R Var</th><th>R Min</th><th>R Max</th><th>T Var</th><th>T Min</th><th>T Max</th></tr></thead><tbody>' + rows + '</tbody></table>' +
    '<div style="color:#888;margin-top:6px">Check R Var / T Var to enable a surface parameter as an optimization variable. Set Min/Max to constrain the search range.</div></div>';
  if (el._varListener) return;
  el._varListener = true;
  el.addEventListener('change', (e) => {
    const t = e.target;
    const row = surfaceData[Number(t.dataset.row)];
    if (!row || !row[t.dataset.key]) return;
    const v = row[t.dataset.key];
    if (t.type === 'checkbox') {
      v.enabled = t.checked;
      el.querySelectorAll('input[type=number][data-row="' + t.dataset.row + '"][data-key="' + t.dataset.key + '"]')
        .forEach(x => { x.disabled = !t.checked; });
    } else if (t.dataset.bound) {
      const x = parseFloat(t.value);
      v[t.dataset.bound] = Number.isFinite(x) && x !== 0 ? x : _VAR_FALLBACKS[t.dataset.key + '.' + t.dataset.bound];
    }
  });
}

// ---- Merit Function panel ----

function _operandFormHtml(op) {
  const o = op || {};
  const kind = _operandDef(o.kind) ? o.kind : 'rms_spot';
  const def = _operandDef(kind);
  const fields = Array.isArray(systemState.fields) ? systemState.fields : [];
  const fieldOpts = '<option value=""' + (o.field_idx == null ? ' selected' : '') + '>All fields (mean)</option>' +
    fields.map((f, i) => '<option value="' + i + '"' + (o.field_idx === i ? ' selected' : '') + '>' +
      escapeHtml(fieldLabel(f, { onAxisLabel: '0 (on-axis)' })) + '</option>').join('');
  const surfOpts = surfaceData.map((r, i) => [r, i]).filter(([r]) => _isLensRow(r)).map(([r, i]) =>
    '<option value="' + i + '"' + (o.surface_idx === i ? ' selected' : '') + '>' + _surfaceTag(i) + ': R=' + _fmtRadius(r.radius, 2) + ' ' +
    escapeHtml(r.glass || 'Air') + '</option>').join('');
  const sel = (cur, list) => list.map(([v, l]) => '<option value="' + v + '"' + (String(cur) === String(v) ? ' selected' : '') + '>' + l + '</option>').join('');
  return '<div class="op-form" style="display:grid;grid-template-columns:110px 1fr;gap:6px;align-items:center">' +
    '<label>Type</label><select data-f="kind">' + OPERAND_DEFS.map(d => '<option value="' + d.kind + '"' + (d.kind === kind ? ' selected' : '') + '>' + escapeHtml(d.label) + '</option>').join('') + '</select>' +
    '<label data-part="field">Field</label><select data-f="field" data-part="field">' + fieldOpts + '</select>' +
    '<label data-part="surf">Surface</label><select data-f="surf" data-part="surf">' + surfOpts + '</select>' +
    '<label>Target <span data-f="unit">' + escapeHtml(def.unit) + '</span></label><input type="number" step="any" data-f="target" value="' + (o.target != null ? o.target : def.defTarget) + '">' +
    '<label>Weight</label><input type="number" step="any" min="0" data-f="weight" value="' + (o.weight != null ? o.weight : 1) + '">' +
    '<label>Power (norm)</label><select data-f="power">' + sel(o.power || 2, [[1, 'L1 — linear'], [2, 'L2 — quadratic'], [4, 'L4 — aggressive']]) + '</select>' +
    '<label>Direction</label><select data-f="direction">' + sel(o.direction || 'both', [['both', '↕ Both (= target)'], ['min', '↑ Min (≥ target)'], ['max', '↓ Max (≤ target)']]) + '</select></div>';
}

function _wireOperandForm(root) {
  const kindSel = root.querySelector('[data-f="kind"]');
  const dirSel = root.querySelector('[data-f="direction"]');
  let dirTouched = false;
  let typeChanged = false;
  const show = () => {
    const def = _operandDef(kindSel.value) || OPERAND_DEFS[0];
    root.querySelectorAll('[data-part="field"]').forEach(n => { n.style.display = def.hasField ? '' : 'none'; });
    root.querySelectorAll('[data-part="surf"]').forEach(n => { n.style.display = def.hasSurf ? '' : 'none'; });
    root.querySelector('[data-f="unit"]').textContent = def.unit;
    return def;
  };
  kindSel.addEventListener('change', () => {
    const def = show();
    if (!typeChanged && !dirTouched) dirSel.value = def.defDir;
    typeChanged = true;
  });
  dirSel.addEventListener('change', () => { dirTouched = true; });
  show();
}

function _readOperandForm(root) {
  const val = (k) => { const n = root.querySelector('[data-f="' + k + '"]'); return n ? n.value : ''; };
  const kind = val('kind') || 'rms_spot';
  const def = _operandDef(kind) || OPERAND_DEFS[0];
  const target = parseFloat(val('target'));
  const weight = parseFloat(val('weight'));
  const power = parseInt(val('power'), 10);
  return {
    kind,
    field_idx: def.hasField && val('field') !== '' ? parseInt(val('field'), 10) : null,
    surface_idx: def.hasSurf && val('surf') !== '' ? parseInt(val('surf'), 10) : null,
    target: Number.isFinite(target) ? target : 0,
    weight: Number.isFinite(weight) && weight !== 0 ? weight : 1,
    power: Number.isFinite(power) ? power : 2,
    direction: val('direction') || 'both',
  };
}

function _meritTableHtml(vals) {
  const n = optOperands.length;
  let rows = '';
  optOperands.forEach((op, i) => {
    const def = _operandDef(op.kind);
    const unit = def && def.unit ? ' ' + def.unit : '';
    let cfg = '';
    if (def && def.hasField) cfg = op.field_idx == null ? 'All' : 'F' + op.field_idx;
    else if (def && def.hasSurf && op.surface_idx != null) cfg = _surfaceTag(op.surface_idx);
    const cur = vals[i];
    rows += '<tr data-op="' + i + '"><td>' + escapeHtml(def ? def.label : String(op.kind)) + '</td><td>' + cfg + '</td>' +
      '<td class="mono">' + _num(op.target, 0).toFixed(3) + unit + '</td><td>' + (op.weight != null ? op.weight : 1) + '</td>' +
      '<td>' + (POWER_LABELS[op.power] || 'L2') + '</td><td class="mono op-current">' +
      (Number.isFinite(cur) ? cur.toFixed(4) + unit : '—') + '</td>' +
      '<td><button data-act="edit" data-i="' + i + '">Edit</button></td><td><button data-act="del" data-i="' + i + '">✕</button></td></tr>';
  });
  if (!n) rows = '<tr><td colspan="8" style="color:#888">No operands — click + Add to create one</td></tr>';
  return '<div style="padding:8px;font-size:12px"><div style="display:flex;justify-content:space-between;margin-bottom:6px">' +
    '<b>Merit Function — ' + n + ' operand' + (n === 1 ? '' : 's') + '</b><button data-act="add">+ Add</button></div>' +
    '<table class="mf-table" style="width:100%"><thead><tr><th>Type</th><th>Cfg</th><th>Target</th><th>Wt</th><th>Pwr</th>' +
    '<th>Current</th><th>Edit</th><th>✕</th></tr></thead><tbody>' + rows + '</tbody></table></div>';
}

function renderMeritFunctionInEl(el) {
  if (!el._mf) {
    el._mf = { form: null, vals: [] };
    el.addEventListener('click', (e) => {
      const b = e.target.closest('button[data-act]');
      if (!b) return;
      const st = el._mf;
      const i = Number(b.dataset.i);
      if (b.dataset.act === 'add') _showMfForm(el, -1);
      else if (b.dataset.act === 'edit') _showMfForm(el, i);
      else if (b.dataset.act === 'del') { optOperands.splice(i, 1); st.vals.splice(i, 1); _drawMfTable(el); }
      else if (b.dataset.act === 'back') { st.form = null; _drawMfTable(el); }
      else if (b.dataset.act === 'confirm') {
        if (_refuseNegativeWeight(el, parseFloat((el.querySelector('[data-f="weight"]') || {}).value))) return;
        const op = _readOperandForm(el);
        if (st.form.idx >= 0) { optOperands[st.form.idx] = op; st.vals[st.form.idx] = undefined; }
        else { optOperands.push(op); st.vals.push(undefined); }
        st.form = null;
        _drawMfTable(el);
      }
    });
  }
  if (el._mf.form) return;
  _drawMfTable(el);
}

function _showMfForm(el, idx) {
  el._mf.form = { idx };
  const editing = idx >= 0;
  el.innerHTML = '<div style="padding:8px;font-size:12px"><b>' + (editing ? 'Edit Operand' : 'Add Operand') + '</b>' +
    _operandFormHtml(editing ? optOperands[idx] : null) + _OP_FORM_ERROR_HTML +
    '<div style="margin-top:8px;display:flex;gap:6px"><button data-act="back">← Back</button>' +
    '<button data-act="confirm">' + (editing ? 'Update' : 'Add') + '</button></div></div>';
  _wireOperandForm(el);
}

function _drawMfTable(el) {
  const st = el._mf;
  st.vals.length = optOperands.length;
  el.innerHTML = _meritTableHtml(st.vals);
  _fetchOperandValues().then(vals => {
    if (!Array.isArray(vals) || st.form) return;
    st.vals = vals.slice(0, optOperands.length);
    el.querySelectorAll('tr[data-op]').forEach(tr => {
      const i = Number(tr.dataset.op);
      const def = _operandDef(optOperands[i] && optOperands[i].kind);
      const v = st.vals[i];
      tr.querySelector('.op-current').textContent = Number.isFinite(v) ? v.toFixed(4) + (def && def.unit ? ' ' + def.unit : '') : '—';
    });
  }).catch(() => {});
}
