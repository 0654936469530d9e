// Tolerancing charts (sensitivity bars, Monte Carlo histogram / CDF) and the
// focused Sensitivity, focused Monte Carlo, Inverse Sensitivity and Budget
// panels.

const _TOL_AXIS = '#555';
const _TOL_TEXT = '#aaa';

function _tolSvgOpen(W, H) {
  return '<svg class="tol-chart-svg" width="' + W + '" height="' + H + '" style="position:absolute;left:0;top:0;display:block;background:#1A1A1A">';
}

function _svgText(x, y, text, anchor, extra) {
  return '<text x="' + x.toFixed(1) + '" y="' + y.toFixed(1) + '" fill="' + _TOL_TEXT + '" font-size="9" font-family="monospace" text-anchor="' +
    (anchor || 'start') + '"' + (extra || '') + '>' + escapeHtml(text) + '</text>';
}

function _emptyAxesSvg(W, H, xLabel, yLabel, withGrid) {
  const L = 44, R = 10, T = 10, B = 34;
  let s = _tolSvgOpen(W, H) + '<rect x="' + L + '" y="' + T + '" width="' + Math.max(0, W - L - R) + '" height="' + Math.max(0, H - T - B) + '" fill="#111"/>';
  if (withGrid) {
    for (let k = 0; k <= 5; k++) {
      const y = T + (H - T - B) * k / 5;
      s += '<line x1="' + L + '" x2="' + (W - R) + '" y1="' + y + '" y2="' + y + '" stroke="#222"/>';
    }
  }
  s += '<line x1="' + L + '" y1="' + (H - B) + '" x2="' + (W - R) + '" y2="' + (H - B) + '" stroke="' + _TOL_AXIS + '"/>' +
    '<line x1="' + L + '" y1="' + T + '" x2="' + L + '" y2="' + (H - B) + '" stroke="' + _TOL_AXIS + '"/>' +
    _svgText((L + W - R) / 2, H - 6, xLabel, 'middle');
  if (yLabel) s += _svgText(10, (T + H - B) / 2, yLabel, 'middle', ' transform="rotate(-90 10 ' + ((T + H - B) / 2).toFixed(1) + ')"');
  return s + '</svg>';
}

function _niceStepAtMost(range, maxTicks) {
  const base = Math.pow(10, Math.floor(Math.log10(range || 1)));
  for (const m of [0.1, 0.2, 0.25, 0.5, 1, 2, 2.5, 5, 10]) if (range / (m * base) <= maxTicks) return m * base;
  return 10 * base;
}

// Horizontal bars of worst_case per result row. style: 'studio', 'focused'
// or 'inverse'.
function _sensChartSvg(res, W, H, style) {
  const rows = res && Array.isArray(res.rows) ? res.rows : [];
  if (!rows.length) return _emptyAxesSvg(W, H, 'ΔRMS (µm)', null, style === 'inverse');
  const names = rows.map(r => {
    const n = r.name == null ? '' : String(r.name);
    return style === 'inverse' && n.length > 16 ? n.slice(0, 15) + '…' : n;
  });
  const charW = style === 'studio' ? 5.2 : 4.8;
  const L = style === 'inverse' ? 44 : Math.max(...names.map(n => n.length)) * charW + 8;
  const R = 10, T = 10, B = 34;
  const plotW = Math.max(10, W - L - R);
  const worst = rows.map(r => (Number.isFinite(r.worst_case) ? r.worst_case * 1000 : 0));
  const maxUm = Math.max(1e-15 * 1000, ...worst);
  const pitch = style === 'inverse' ? (H - T - B) / rows.length : 18;
  const barH = style === 'inverse' ? Math.max(4, Math.min(20, 0.65 * pitch)) : 12;
  const plotH = style === 'inverse' ? H - T - B : Math.max(rows.length * pitch, H - T - B);
  const totalH = style === 'inverse' ? H : T + plotH + B;
  let ticks;
  if (style === 'inverse') {
    const step = _niceStepAtMost(maxUm, 6);
    ticks = [];
    for (let t = 0; t <= maxUm + 1e-12; t += step) ticks.push(Math.round(t * 1e10) / 1e10);
  } else {
    ticks = niceAxisTicks(0, maxUm, 5);
  }
  const tickDigits = (v) => (v < 1 ? (style === 'focused' ? 3 : 2) : 1);
  const xOf = (v) => L + v / maxUm * plotW;
  let s = _tolSvgOpen(W, totalH) + '<rect x="' + L + '" y="' + T + '" width="' + plotW + '" height="' + plotH + '" fill="#111"/>';
  for (const t of ticks) {
    if (t > maxUm * (1 + 1e-9)) continue;
    const x = xOf(t);
    s += '<line x1="' + x.toFixed(1) + '" x2="' + x.toFixed(1) + '" y1="' + T + '" y2="' + (T + plotH) + '" stroke="#2a2a2a"/>' +
      _svgText(x, T + plotH + 12, t.toFixed(tickDigits(t)), 'middle');
  }
  rows.forEach((r, i) => {
    const f = worst[i] / maxUm;
    let color;
    if (style === 'focused') color = 'hsl(' + Math.round(120 - 120 * f) + ',70%,45%)';
    else color = f > 0.6 ? '#c04030' : f > 0.3 ? '#c07030' : '#4a9d6a';
    let len = f * plotW;
    if (style === 'focused') len = Math.max(1, len);
    const yMid = T + pitch * i + pitch / 2;
    s += '<rect class="sens-bar" x="' + L + '" y="' + (yMid - barH / 2).toFixed(1) + '" width="' + len.toFixed(1) + '" height="' + barH.toFixed(1) +
      '" fill="' + color + '"/>' + _svgText(L - 4, yMid + 3, names[i], 'end');
    if (style === 'focused') s += _svgText(L + len + 3, yMid + 3, worst[i].toFixed(2), 'start');
  });
  s += '<line x1="' + L + '" y1="' + T + '" x2="' + L + '" y2="' + (T + plotH) + '" stroke="' + _TOL_AXIS + '"/>' +
    _svgText(L + plotW / 2, totalH - 6, 'ΔRMS (µm)', 'middle');
  return s + '</svg>';
}

// Histogram or CDF of a Monte Carlo result, with P90 and the pass limit.
// Samples whose merit could not be formed count as failing the limit.
function _mcChartSvg(res, W, H, cdf, passLimit, style) {
  const edges = res && Array.isArray(res.hist_bins) ? res.hist_bins : [];
  const counts = res && Array.isArray(res.hist_counts) ? res.hist_counts : [];
  if (!edges.length || !counts.length) return _emptyAxesSvg(W, H, 'RMS Spot Radius (µm)', cdf ? 'Cumulative' : 'Count', false);
  const L = style === 'studio' ? 40 : 44, R = 10, T = 10, B = 34;
  const plotW = Math.max(10, W - L - R);
  const plotH = Math.max(10, H - T - B);
  let w = (edges.length > 1 ? edges[1] : edges[0]) - edges[0];
  if (!(w > 0)) w = 1e-9;
  const x0 = edges[0] * 1000;
  const x1 = (edges[edges.length - 1] + w) * 1000;
  const xOf = (um) => L + (um - x0) / ((x1 - x0) || 1) * plotW;
  const nSamples = res.n_samples || 0;
  const total = nSamples + (res.n_failed || 0);
  let s = _tolSvgOpen(W, H) + '<rect x="' + L + '" y="' + T + '" width="' + plotW + '" height="' + plotH + '" fill="#111"/>';
  for (const t of niceAxisTicks(x0, x1, 5)) {
    const x = xOf(t);
    s += '<line x1="' + x.toFixed(1) + '" x2="' + x.toFixed(1) + '" y1="' + T + '" y2="' + (T + plotH) + '" stroke="#222"/>' +
      _svgText(x, T + plotH + 12, t.toFixed(2), 'middle');
  }
  const yOfFrac = (f) => T + plotH * (1 - f);
  if (cdf) {
    for (let k = 1; k <= 5; k++) s += _svgText(L - 3, yOfFrac(k / 5) + 3, (k / 5).toFixed(1), 'end');
    let run = 0;
    let pts = L + ',' + (T + plotH);
    counts.forEach((c, i) => {
      const xa = xOf(edges[i] * 1000);
      const xb = xOf((edges[i] + w) * 1000);
      run += c;
      const y = yOfFrac(nSamples > 0 ? run / nSamples : 0);
      pts += ' ' + xa.toFixed(1) + ',' + y.toFixed(1) + ' ' + xb.toFixed(1) + ',' + y.toFixed(1);
    });
    pts += ' ' + (L + plotW) + ',' + (T + plotH);
    s += '<polygon class="mc-cdf" points="' + pts + '" fill="rgba(79,195,247,0.2)" stroke="#4FC3F7" stroke-width="1.2"/>';
  } else {
    const maxC = Math.max(1, ...counts);
    for (const t of niceAxisTicks(0, maxC, 4)) s += _svgText(L - 3, yOfFrac(t / maxC) + 3, String(Math.round(t)), 'end');
    counts.forEach((c, i) => {
      if (!c) return;
      const xa = xOf(edges[i] * 1000);
      const xb = xOf((edges[i] + w) * 1000);
      const h = c / maxC * plotH;
      s += '<rect class="mc-bin" x="' + xa.toFixed(1) + '" y="' + (T + plotH - h).toFixed(1) + '" width="' + Math.max(0.5, xb - xa - 1).toFixed(1) +
        '" height="' + h.toFixed(1) + '" fill="#4FC3F7"/>';
    });
  }
  if ((style === 'studio' || !cdf) && Number.isFinite(res.p90)) {
    const x = xOf(res.p90 * 1000);
    s += '<line x1="' + x.toFixed(1) + '" x2="' + x.toFixed(1) + '" y1="' + T + '" y2="' + (T + plotH) + '" stroke="#FFA726" stroke-dasharray="4,3"/>' +
      _svgText(x + 3, T + 10, 'P90', 'start');
  }
  if (passLimit > 0 && passLimit >= x0 && passLimit <= x1) {
    let pass = 0;
    counts.forEach((c, i) => {
      const at = style === 'studio' ? (edges[i] + w / 2) * 1000 : edges[i] * 1000;
      if (at <= passLimit) pass += c;
    });
    const pct = total > 0 ? pass / total * 100 : 0;
    const label = style === 'studio' ? 'Yield ' + (total > 0 ? pct.toFixed(1) : '0') + '%' : pct.toFixed(0) + '%';
    const x = xOf(passLimit);
    s += '<line x1="' + x.toFixed(1) + '" x2="' + x.toFixed(1) + '" y1="' + T + '" y2="' + (T + plotH) + '" stroke="#66BB6A" stroke-dasharray="4,3"/>' +
      _svgText(x - 3, T + 22, label, 'end', ' class="mc-yield" fill="#66BB6A"');
  }
  s += _svgText(L + plotW / 2, H - 6, 'RMS Spot Radius (µm)', 'middle') +
    _svgText(10, T + plotH / 2, cdf ? 'Cumulative' : 'Count', 'middle', ' transform="rotate(-90 10 ' + (T + plotH / 2).toFixed(1) + ')"');
  return s + '</svg>';
}

function _afterFrames(n, fn) {
  if (n <= 0) { fn(); return; }
  requestAnimationFrame(() => _afterFrames(n - 1, fn));
}

function _setBusy(btn, busy, label) {
  btn.textContent = busy ? 'Running…' : label;
  btn.disabled = busy;
}

// ---- Focused Sensitivity ----

function renderTolSensitivityInEl(el, opts) {
  const o = _takeTolOpts(opts);
  if (el._tolSens) { _drawFocusedSens(el._tolSens); return; }
  const st = { el, result: null };
  el._tolSens = st;
  el.innerHTML = '<div style="padding:8px;font-size:12px;display:flex;flex-direction:column;height:100%;box-sizing:border-box">' +
    '<div style="display:flex;gap:6px;align-items:center">Grade: ' + _selHtml('sens-grade-sel', Object.entries(TOL_GRADES).map(([k, g]) => [k, g.label]), 'commercial') +
    ' Type: ' + _selHtml('sens-type-sel', TOL_TYPES, o.typeFilter || 'all') + '<button class="sens-run-btn">Run Sensitivity</button></div>' +
    '<b style="margin-top:6px">Sensitivity Analysis</b><div class="sens-chart" style="flex:1;min-height:140px;overflow:auto;position:relative"></div>' +
    '<div class="sens-table-wrap" style="display:none;max-height:180px;overflow:auto"><table class="sens-table" style="width:100%;font-size:11px"><thead><tr>' +
    '<th>Tolerance</th><th>Nominal</th><th>±δ</th><th>+ΔM (µm)</th><th>−ΔM (µm)</th></tr></thead><tbody></tbody></table></div></div>';
  const btn = el.querySelector('.sens-run-btn');
  btn.addEventListener('click', async () => {
    _setBusy(btn, true);
    try {
      const specs = _tolSpecs.length ? _tolSpecs.filter(s => s.enabled !== false)
        : buildSpecsFromPreset(el.querySelector('.sens-grade-sel').value, el.querySelector('.sens-type-sel').value);
      const res = await shell.invoke('run_sensitivity', _tolCommonArgs(specs, false, false));
      st.result = res;
      _drawFocusedSens(st);
      const body = el.querySelector('.sens-table tbody');
      body.innerHTML = '';
      for (const r of res.rows || []) {
        const tr = document.createElement('tr');
        tr.innerHTML = '<td class="sens-name"></td><td class="mono">' + _fmtUm(r.merit_nominal) + '</td><td class="mono">' + _num(r.delta, 0).toFixed(5) +
          '</td><td class="mono" style="color:#5dba7d">' + _fmtUm(r.delta_merit_plus) + '</td><td class="mono" style="color:#EF5350">' + _fmtUm(r.delta_merit_minus) + '</td>';
        tr.querySelector('.sens-name').textContent = r.name == null ? '' : String(r.name);
        body.appendChild(tr);
      }
      el.querySelector('.sens-table-wrap').style.display = '';
    } catch (err) {
      console.error('Sensitivity failed:', err);
    }
    _setBusy(btn, false, 'Run Sensitivity');
  });
  _afterFrames(2, () => _drawFocusedSens(st));
}

function _drawFocusedSens(st) {
  const c = st.el.querySelector('.sens-chart');
  if (c) c.innerHTML = _sensChartSvg(st.result, c.clientWidth || 300, c.clientHeight || 160, 'focused');
}

// ---- Focused Monte Carlo ----

function renderTolMonteCarloInEl(el, opts) {
  const o = _takeTolOpts(opts);
  if (el._tolMc) { _drawFocusedMc(el._tolMc); return; }
  const st = { el, result: null, unlisten: null };
  el._tolMc = st;
  el.innerHTML = '<div style="padding:8px;font-size:12px;display:flex;flex-direction:column;height:100%;box-sizing:border-box">' +
    '<div style="display:flex;gap:6px;align-items:center;flex-wrap:wrap">Grade: ' + _selHtml('mc-grade-sel', Object.entries(TOL_GRADES).map(([k, g]) => [k, g.label]), 'commercial') +
    ' Type: ' + _selHtml('mc-type-sel', TOL_TYPES, o.typeFilter || 'all') + ' Dist: ' + _selHtml('tol-mc-dist', [['normal', 'Normal'], ['uniform', 'Uniform']], 'normal') +
    ' N = <input type="number" class="tol-mc-n" value="500" min="50" max="5000" step="50" style="width:64px">' +
    ' Pass: <input type="number" class="tol-pass-limit" value="0.00" min="0" step="0.01" style="width:56px"> µm' +
    ' <label><input type="checkbox" class="mc-cdf"> CDF</label><label><input type="checkbox" class="mc-poly"> Polychromatic</label>' +
    '<label><input type="checkbox" class="mc-focus"> Focus comp.</label><button class="mc-run-btn">Run Monte Carlo</button>' +
    '<div class="mc-progress" style="display:none;width:160px;max-width:160px;height:4px;background:#222"><div class="mc-progress-bar" style="height:4px;width:0%;background:#4FC3F7"></div></div></div>' +
    '<b style="margin-top:6px">Monte Carlo Simulation</b><div class="mc-chart" style="flex:1;min-height:140px;overflow:hidden;position:relative"></div>' +
    '<div class="mc-stats mono" style="display:none;font-size:11px"></div></div>';
  const q = (c) => el.querySelector('.' + c);
  q('mc-cdf').addEventListener('change', () => _drawFocusedMc(st));
  q('tol-pass-limit').addEventListener('input', () => _drawFocusedMc(st));
  const btn = q('mc-run-btn');
  btn.addEventListener('click', async () => {
    _setBusy(btn, true);
    q('mc-progress').style.display = '';
    if (st.unlisten) { try { st.unlisten(); } catch (_) { /* gone */ } st.unlisten = null; }
    const n = parseInt(q('tol-mc-n').value, 10);
    const nSamples = Math.min(5000, Math.max(50, Number.isFinite(n) ? n : 500));
    try {
      st.unlisten = await shell.listen('tol-progress', (ev) => {
        const p = (ev && ev.payload) || {};
        if (p.total > 0) q('mc-progress-bar').style.width = Math.min(100, Math.round(p.done / p.total * 100)) + '%';
      });
      const specs = buildSpecsFromPreset(q('mc-grade-sel').value, q('mc-type-sel').value);
      const args = Object.assign(_tolCommonArgs(specs, q('mc-poly').checked, q('mc-focus').checked),
        { nSamples, distribution: q('tol-mc-dist').value });
      const res = await shell.invoke('run_monte_carlo', args);
      st.result = res;
      q('mc-stats').textContent = _mcStatsText(res);
      q('mc-stats').style.display = '';
      requestAnimationFrame(() => _drawFocusedMc(st));
    } catch (err) {
      console.error('Monte Carlo failed:', err);
    }
    if (st.unlisten) { try { st.unlisten(); } catch (_) { /* gone */ } st.unlisten = null; }
    setTimeout(() => { q('mc-progress').style.display = 'none'; q('mc-progress-bar').style.width = '0%'; }, 800);
    _setBusy(btn, false, 'Run Monte Carlo');
  });
  _afterFrames(2, () => _drawFocusedMc(st));
}

function _drawFocusedMc(st) {
  const c = st.el.querySelector('.mc-chart');
  if (!c) return;
  const pass = parseFloat(st.el.querySelector('.tol-pass-limit').value) || 0;
  c.innerHTML = _mcChartSvg(st.result, c.clientWidth || 300, c.clientHeight || 160, st.el.querySelector('.mc-cdf').checked, pass, 'focused');
}

// ---- Inverse Sensitivity and Budget: a list of radius, thickness, index rows ----

const _ALLOC_KINDS = ['radius', 'thickness', 'index_n'];

function _buildListPanel(el, o, extraHtml, bodyHtml) {
  const st = { el, specs: [], result: null };
  el.innerHTML = '<div style="padding:8px;font-size:12px;display:flex;flex-direction:column;height:100%;box-sizing:border-box">' +
    tolCommonHeaderHTML() + extraHtml + tolSpecTableHTML() + bodyHtml + '</div>';
  _wireTolHeader(st, { addIdx: _lastSurfIdx, kinds: _ALLOC_KINDS });
  _wireSpecTable(st);
  _openWithFilter(st, o, true);
  return st;
}

function renderInvSensitivityInEl(el, opts) {
  const o = _takeTolOpts(opts);
  if (el._invSens) { _drawInvChart(el._invSens); return; }
  const st = _buildListPanel(el, o,
    '<div style="display:flex;gap:6px;align-items:center;margin-top:4px">Target RSS: <input type="number" class="inv-target-rss" value="1.000" min="0.001" step="0.1" style="width:70px"> µm' +
    '<button class="inv-run-btn">Run Allocate</button></div>',
    '<div style="display:flex;gap:8px;flex:1;min-height:160px;margin-top:6px"><div style="flex:1;min-width:0;display:flex;flex-direction:column"><b>Sensitivity</b>' +
    '<div class="inv-chart" style="flex:1;min-height:140px;overflow:hidden;position:relative"></div></div><div style="flex:1;min-width:0"><b>Allocated Tolerances</b>' +
    '<table class="inv-table" style="width:100%;font-size:11px"><thead><tr><th>Tolerance</th><th>S (µm/unit)</th><th>Current δ</th><th>Allocated δ</th>' +
    '<th>Units</th></tr></thead><tbody></tbody></table><div class="inv-stats mono" style="font-size:11px;margin-top:4px"></div></div></div>');
  el._invSens = st;
  const btn = el.querySelector('.inv-run-btn');
  btn.addEventListener('click', () => _runAllocate(st, btn));
  _afterFrames(2, () => { _drawInvChart(st); _runAllocate(st, btn); });
}

function _drawInvChart(st) {
  const c = st.el.querySelector('.inv-chart');
  if (c) c.innerHTML = _sensChartSvg(st.result, c.clientWidth || 300, c.clientHeight || 160, 'inverse');
}

async function _runAllocate(st, btn) {
  const el = st.el;
  _setBusy(btn, true);
  try {
    const [poly, focus] = _tolOptFlags(el);
    const res = await shell.invoke('run_sensitivity', _tolCommonArgs(st.specs, poly, focus));
    st.result = res;
    _drawInvChart(st);
    const tParsed = parseFloat(el.querySelector('.inv-target-rss').value);
    const T = Number.isFinite(tParsed) ? tParsed : 1.0;
    const rows = res.rows || [];
    const N = rows.length;
    if (N > 0) {
      const alloc = allocateTolerances(rows, T);
      const body = el.querySelector('.inv-table tbody');
      body.innerHTML = '';
      rows.forEach((r, i) => {
        const tr = document.createElement('tr');
        const tighter = alloc.deltas[i] < r.delta;
        const units = r.param === 'index_n' ? 'Δn' : (r.param === 'tilt_x' || r.param === 'tilt_y') ? 'rad' : 'mm';
        tr.innerHTML = '<td class="inv-name"></td><td class="mono">' + (_num(r.sensitivity, 0) * 1000).toFixed(4) + '</td><td class="mono">' +
          _num(r.delta, 0).toFixed(6) + '</td><td class="mono inv-alloc" style="color:' + (tighter ? '#EF5350' : '#aaa') + '">' +
          alloc.deltas[i].toExponential(4) + '</td><td>' + units + '</td>';
        tr.querySelector('.inv-name').textContent = r.name == null ? '' : String(r.name);
        body.appendChild(tr);
      });
      el.querySelector('.inv-stats').textContent = 'Target RSS: ' + T.toFixed(3) + ' µm   Current RSS: ' + _fmtUm(res.rss_budget) +
        ' µm   Check: ' + alloc.checkUm.toFixed(3) + ' µm';
    }
  } catch (err) {
    console.error('Allocation failed:', err);
  }
  _setBusy(btn, false, 'Run Allocate');
}

// Spreads a target RSS (µm) equally over the rows: δ = T / (1000·S·√N); a row
// without sensitivity keeps its own δ. Answers the deltas and the check RSS.
function allocateTolerances(rows, targetUm) {
  const N = rows.length;
  const deltas = rows.map(r => (r.sensitivity > 1e-12 ? targetUm / (1000 * r.sensitivity * Math.sqrt(N)) : r.delta));
  let sum = 0;
  rows.forEach((r, i) => { const e = _num(r.sensitivity, 0) * deltas[i]; sum += e * e; });
  return { deltas, checkUm: 1000 * Math.sqrt(sum) };
}

function renderBudgetInEl(el, opts) {
  const o = _takeTolOpts(opts);
  if (el._tolBudget) return;
  const st = _buildListPanel(el, o, '<div style="margin-top:4px"><button class="budget-run-btn">Run Budget</button></div>',
    '<div style="flex:1;min-height:120px;overflow:auto;margin-top:6px"><table class="budget-table" style="width:100%;font-size:11px"><thead><tr><th>Tolerance</th>' +
    '<th>δ</th><th>Contribution (µm)</th><th>RSS %</th></tr></thead><tbody></tbody></table></div><div class="budget-stats mono" style="font-size:11px"></div>');
  el._tolBudget = st;
  const btn = el.querySelector('.budget-run-btn');
  btn.addEventListener('click', () => _runBudget(st, btn));
  requestAnimationFrame(() => _runBudget(st, btn));
}

async function _runBudget(st, btn) {
  const el = st.el;
  _setBusy(btn, true);
  try {
    const [poly, focus] = _tolOptFlags(el);
    const res = await shell.invoke('run_sensitivity', _tolCommonArgs(st.specs, poly, focus));
    st.result = res;
    const rows = (res.rows || []).slice().sort((a, b) => _num(b.worst_case, 0) - _num(a.worst_case, 0));
    const R = res.rss_budget;
    const largest = rows.length ? _num(rows[0].worst_case, 0) : 0;
    const body = el.querySelector('.budget-table tbody');
    body.innerHTML = '';
    for (const r of rows) {
      const wc = _num(r.worst_case, 0);
      const f = largest > 0 ? wc / largest : 0;
      const color = f > 0.5 ? '#EF5350' : f > 0.2 ? '#FFA726' : f > 0.05 ? '#FFEE58' : '#aaa';
      const share = R > 0 ? wc * wc / (R * R) * 100 : 0;
      const tr = document.createElement('tr');
      tr.innerHTML = '<td class="budget-name"></td><td class="mono">' + _num(r.delta, 0).toFixed(6) + '</td><td class="mono budget-contrib" style="color:' + color + '">' +
        (wc * 1000).toFixed(4) + '</td><td class="mono budget-share">' + share.toFixed(1) + '%</td>';
      tr.querySelector('.budget-name').textContent = r.name == null ? '' : String(r.name);
      body.appendChild(tr);
    }
    el.querySelector('.budget-stats').textContent = 'Nominal: ' + _fmtUm(res.nominal_merit) + ' µm   RSS total: ' + _fmtUm(R) +
      ' µm   Linear worst-case: ' + _fmtUm(res.linear_budget) + ' µm';
  } catch (err) {
    console.error('Budget failed:', err);
  }
  _setBusy(btn, false, 'Run Budget');
}
