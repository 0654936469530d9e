// Pickups (target = source × scale + offset), solve records and quick focus.

const _PICKUP_PARAMS = ['radius', 'thickness', 'semi_diameter', 'conic'];
const _PICKUP_KEYS = { radius: 'radius', thickness: 'thick', semi_diameter: 'sd', conic: 'k' };
const _SOLVE_TYPES = [['None', 'None (remove)'], ['Marginal Ray Height', 'Marginal Ray Height'],
  ['Quick Focus', 'Quick Focus (paraxial)']];

function _pickupValue(row, param) {
  const v = row[_PICKUP_KEYS[param]];
  if (param === 'conic' && v == null) return 0;
  return Number(v);
}

// True when the record's source depends, through the other records, on its
// own target: such a pickup would feed itself on every refresh.
function _pickupMakesCycle(list, rec) {
  const same = (s, p, t, q) => Number(s) === Number(t) && p === q;
  if (same(rec.sourceSurf, rec.sourceParam, rec.targetSurf, rec.targetParam)) return true;
  const others = list.filter(p => p !== rec && !same(p.targetSurf, p.targetParam, rec.targetSurf, rec.targetParam));
  let surf = rec.sourceSurf, param = rec.sourceParam;
  for (let step = 0; step <= others.length; step++) {
    const feeder = others.find(p => same(p.targetSurf, p.targetParam, surf, param));
    if (!feeder) return false;
    surf = feeder.sourceSurf;
    param = feeder.sourceParam;
    if (same(surf, param, rec.targetSurf, rec.targetParam)) return true;
  }
  return true;
}

function applyPickups() {
  const list = Array.isArray(systemState.pickups) ? systemState.pickups : [];
  for (const p of list) {
    if (!p) continue;
    const src = surfaceData[p.sourceSurf];
    const dst = surfaceData[p.targetSurf];
    if (!src || !dst || !(p.sourceParam in _PICKUP_KEYS) || !(p.targetParam in _PICKUP_KEYS)) continue;
    if (_pickupMakesCycle(list, p)) continue;
    const v = _pickupValue(src, p.sourceParam);
    if (!Number.isFinite(v)) continue;
    const scale = p.scale == null ? 1 : Number(p.scale);
    const offset = p.offset == null ? 0 : Number(p.offset);
    dst[_PICKUP_KEYS[p.targetParam]] = v * scale + offset;
  }
}

function _offeredSurfaces() {
  const out = [];
  surfaceData.forEach((r, i) => { if (r && !r.isObj && !r.isImg) out.push(i); });
  return out;
}

function _fmtLen2(v) {
  return (typeof v === 'number' && Number.isFinite(v)) ? v.toFixed(2) : '∞';
}

function _optionsHtml(items, selected) {
  return items.map(([value, label]) => '<option value="' + escapeHtml(value) + '"' +
    (String(value) === String(selected) ? ' selected' : '') + '>' + escapeHtml(label) + '</option>').join('');
}

function _rebuildTable() {
  if (typeof buildSurfaceTable === 'function') buildSurfaceTable();
}

// Adds or replaces a pickup; returns an error text when refused.
function addPickup(rec) {
  const r = {
    targetSurf: Number(rec.targetSurf), targetParam: rec.targetParam,
    sourceSurf: Number(rec.sourceSurf), sourceParam: rec.sourceParam,
    scale: Number.isFinite(parseFloat(rec.scale)) ? parseFloat(rec.scale) : 1,
    offset: Number.isFinite(parseFloat(rec.offset)) ? parseFloat(rec.offset) : 0,
  };
  if (r.targetSurf === r.sourceSurf && r.targetParam === r.sourceParam) return 'Target and source cannot be the same';
  const list = (Array.isArray(systemState.pickups) ? systemState.pickups : [])
    .filter(p => !(Number(p.targetSurf) === r.targetSurf && p.targetParam === r.targetParam));
  list.push(r);
  if (_pickupMakesCycle(list, r)) return 'Pickup refused: it would make a cycle of pickups';
  systemState.pickups = list;
  applyPickups();
  pushHistory();
  _rebuildTable();
  return null;
}

// The panel dispatcher calls the builders again after every trace pass; a
// window already built keeps what the user has chosen unless `force`.
function _buildPickupWindow(content, targetSurf, targetParam, force) {
  if (!content) return;
  if (!force && targetSurf == null && content.dataset.pickupBuilt) return;
  content.dataset.pickupBuilt = '1';
  const offered = _offeredSurfaces();
  const surfItems = offered.map(i => [i, _surfaceTag(i)]);
  const paramItems = _PICKUP_PARAMS.map(p => [p, p]);
  const tSurf = offered.includes(Number(targetSurf)) ? Number(targetSurf) : offered[0];
  const tParam = targetParam === 'thickness' ? 'thickness' : 'radius';
  const sSurf = offered.find(i => i !== tSurf) != null ? offered.find(i => i !== tSurf) : offered[0];
  const list = Array.isArray(systemState.pickups) ? systemState.pickups : [];
  let html = '<div class="pickup-window" style="font-size:11px;color:#ddd">';
  if (list.length) {
    html += '<div style="color:#888;margin-bottom:4px">Active</div>';
    list.forEach((p, i) => {
      html += '<div class="pickup-active" style="display:flex;justify-content:space-between;font-family:monospace">' +
        '<span>' + escapeHtml(_surfaceTag(Number(p.targetSurf)) + '.' + p.targetParam + ' = ' + _surfaceTag(Number(p.sourceSurf)) +
        '.' + p.sourceParam + ' × ' + p.scale + ' + ' + p.offset) + '</span>' +
        '<button class="pickup-del" data-i="' + i + '">✕</button></div>';
    });
  }
  const sel = (cls, items, v) => '<select class="' + cls + '">' + _optionsHtml(items, v) + '</select>';
  html += '<div style="color:#888;margin:8px 0 4px">Add Pickup</div>' +
    '<div style="display:grid;grid-template-columns:auto 1fr;gap:4px 8px;align-items:center">' +
    '<span>Target surface</span>' + sel('pk-tsurf', surfItems, tSurf) +
    '<span>Target param</span>' + sel('pk-tparam', paramItems, tParam) +
    '<span>Source surface</span>' + sel('pk-ssurf', surfItems, sSurf) +
    '<span>Source param</span>' + sel('pk-sparam', paramItems, 'radius') +
    '<span>Scale</span><input class="pk-scale" type="number" value="1">' +
    '<span>Offset</span><input class="pk-offset" type="number" value="0"></div>' +
    '<div class="pk-preview" style="margin:6px 0;font-family:monospace;color:#4FC3F7">—</div>' +
    '<button class="pk-add">Add Pickup</button></div>';
  content.innerHTML = html;
  const q = (c) => content.querySelector(c);
  const read = () => ({
    targetSurf: q('.pk-tsurf').value, targetParam: q('.pk-tparam').value,
    sourceSurf: q('.pk-ssurf').value, sourceParam: q('.pk-sparam').value,
    scale: q('.pk-scale').value, offset: q('.pk-offset').value,
  });
  const preview = () => {
    const r = read();
    q('.pk-preview').textContent = _surfaceTag(Number(r.targetSurf)) + ' ' + r.targetParam + ' = ' + _surfaceTag(Number(r.sourceSurf)) +
      ' ' + r.sourceParam + ' × ' + r.scale + ' + ' + r.offset;
  };
  content.querySelectorAll('select, input').forEach(e => e.addEventListener('input', preview));
  q('.pk-add').addEventListener('click', () => {
    const err = addPickup(read());
    if (err) { flashStatus(err, 3000); return; }
    _buildPickupWindow(content, targetSurf, targetParam, true);
  });
  content.querySelectorAll('.pickup-del').forEach(b => b.addEventListener('click', () => {
    systemState.pickups.splice(Number(b.dataset.i), 1);
    applyPickups();
    pushHistory();
    _rebuildTable();
    _buildPickupWindow(content, targetSurf, targetParam, true);
  }));
}

function openPickupManager(targetSurf, targetParam) {
  return _openToolWindow('pickups', 'Pickups', 300, (c) => _buildPickupWindow(c, targetSurf, targetParam, true));
}

function openPickupDialog(idx, param) {
  return openPickupManager(idx, param);
}

// ---------------------------------------------------------------- solves

function _solveFor(idx) {
  return (systemState.solves || []).find(s => s && Number(s.surfaceIndex) === Number(idx)) || null;
}

function setSolve(idx, type, target) {
  const list = (systemState.solves || []).filter(s => !(s && Number(s.surfaceIndex) === Number(idx)));
  if (type !== 'None') {
    const t = parseFloat(target);
    list.push({ surfaceIndex: Number(idx), type, target: Number.isFinite(t) ? t : 0 });
  }
  systemState.solves = list;
  pushHistory();
  _rebuildTable();
}

function _buildSolveWindow(content, preselIdx, force) {
  if (!content) return;
  if (!force && Number(preselIdx) === -1 && content.dataset.solveBuilt) return;
  content.dataset.solveBuilt = '1';
  const offered = _offeredSurfaces();
  let idx = offered.includes(Number(preselIdx)) ? Number(preselIdx)
    : (offered.find(i => !_solveFor(i)) != null ? offered.find(i => !_solveFor(i)) : offered[0]);
  const list = systemState.solves || [];
  let html = '<div class="solve-window" style="font-size:11px;color:#ddd">';
  if (list.length) {
    html += '<div style="color:#888;margin-bottom:4px">Active</div>';
    list.forEach((s, i) => {
      const what = s.type === 'Marginal Ray Height' ? 'MRH → ' + s.target + ' mm' : 'QF';
      html += '<div class="solve-active" style="display:flex;justify-content:space-between;font-family:monospace"><span>' +
        escapeHtml(_surfaceTag(Number(s.surfaceIndex)) + ' ' + what) + '</span><button class="solve-del" data-i="' + i +
        '">✕</button></div>';
    });
  }
  const surfItems = offered.map(i => [i, _surfaceTag(i) + '  R=' + _fmtLen2(surfaceData[i].radius) + '  t=' +
    _fmtLen2(surfaceData[i].thick)]);
  html += '<div style="color:#888;margin:8px 0 4px">Add / Edit</div>' +
    '<div style="display:grid;grid-template-columns:auto 1fr;gap:4px 8px;align-items:center">' +
    '<span>Surface</span><select class="sv-surf">' + _optionsHtml(surfItems, idx) + '</select>' +
    '<span>Solve type</span><select class="sv-type">' + _optionsHtml(_SOLVE_TYPES, 'None') + '</select>' +
    '<span class="sv-target-row">Target height</span><span class="sv-target-row"><input class="sv-target" type="number" ' +
    'value="0" style="width:80px"> mm</span></div><button class="sv-apply" style="margin-top:6px">Apply</button></div>';
  content.innerHTML = html;
  const q = (c) => content.querySelector(c);
  const showTarget = () => content.querySelectorAll('.sv-target-row').forEach(e => {
    e.style.display = q('.sv-type').value === 'Marginal Ray Height' ? '' : 'none';
  });
  const load = (i) => {
    const s = _solveFor(i);
    q('.sv-type').value = s ? s.type : 'None';
    q('.sv-target').value = s && s.target != null ? s.target : 0;
    showTarget();
  };
  load(idx);
  q('.sv-surf').addEventListener('change', () => load(Number(q('.sv-surf').value)));
  q('.sv-type').addEventListener('change', showTarget);
  q('.sv-apply').addEventListener('click', () => {
    setSolve(Number(q('.sv-surf').value), q('.sv-type').value, q('.sv-target').value);
    _buildSolveWindow(content, -1, true);
  });
  content.querySelectorAll('.solve-del').forEach(b => b.addEventListener('click', () => {
    systemState.solves.splice(Number(b.dataset.i), 1);
    pushHistory();
    _rebuildTable();
    _buildSolveWindow(content, -1, true);
  }));
}

function openSolveDialog(preselIdx) {
  return _openToolWindow('solves', 'Solves', 280, (c) => _buildSolveWindow(c, preselIdx, true));
}

// ---------------------------------------------------------------- quick focus

async function applyQuickFocus() {
  const imgIdx = surfaceData.findIndex(r => r && r.isImg);
  if (imgIdx <= 0) return false;
  const gapIdx = imgIdx - 1;
  if (!surfaceData[gapIdx] || surfaceData[gapIdx].isObj) {
    flashStatus('Quick Focus: no surface before the image to focus', 3000);
    return false;
  }
  const scale = UNIT_TO_MM[systemState.units] || 1;
  const p = typeof _cachedParaxial !== 'undefined' ? _cachedParaxial : null;
  const bfl = p && Number.isFinite(Number(p.bfl)) ? Number(p.bfl) : null;
  setStatus('Quick Focus: searching best RMS focus…');
  const objHeights = systemState.fieldType === 'object_height';
  const conj = objHeights && typeof _conjugateArgs === 'function' ? _conjugateArgs() : {};
  const args = {
    surfaces: surfaceData.filter(r => r && !r.isObj).map(serializeSurface),
    fields: systemState.fields,
    wavelengths: (systemState.wavelengths || []).map(w => w / 1000),
    defocusRange: 2.0,
    centerThick: bfl,
    nRings: 6,
    fieldType: objHeights ? 'object_height' : 'angle',
    objectDist: objHeights ? (Number.isFinite(conj.objectDist) ? conj.objectDist : null) : null,
    objectNa: objHeights ? (conj.objectNa != null ? conj.objectNa : 0.1) : null,
  };
  const write = (mm) => {
    surfaceData[gapIdx].thick = mm / scale;
    pushHistory();
    _rebuildTable();
    if (typeof requestBackendTrace === 'function') requestBackendTrace();
  };
  let reply;
  try {
    reply = await shell.invoke('find_best_focus_rms', args);
  } catch (err) {
    if (bfl != null) {
      write(bfl);
      flashStatus('Quick Focus (paraxial) applied — thickness → ' + bfl.toFixed(4) + ' mm', 2000);
      return true;
    }
    setStatus('Quick Focus failed: ' + (typeof err === 'string' ? err : String(err && err.message || err)));
    return false;
  }
  const best = reply ? Number(reply.best_thick) : NaN;
  if (reply == null || reply.best_thick == null || !Number.isFinite(best)) {
    setStatus('Quick Focus: ray trace failed — no valid focus found');
    return false;
  }
  write(best);
  const rms = Number(reply.best_rms_mm) * 1000;
  flashStatus('Quick Focus applied — thickness → ' + best.toFixed(4) + ' mm  (RMS ≈ ' + rms.toFixed(1) + ' µm)', 3000);
  return true;
}
