// Read-outs of first-order and image-quality figures: the aberration summary,
// system properties, depth of focus, the Strehl dialog and the Properties
// dialog (thin-lens estimates before the first trace pass).

function _primaryWavelengthNm() {
  const wls = (systemState && Array.isArray(systemState.wavelengths)) ? systemState.wavelengths : [];
  const idx = systemState && systemState.primaryWavelength != null ? systemState.primaryWavelength : 1;
  const v = Number(wls[idx]);
  return Number.isFinite(v) ? v : 587.6;
}

function _analysisPlaceholderHtml(title) {
  return '<div class="analysis-empty"><div class="analysis-icon">○</div><div class="analysis-title">' +
    escapeHtml(title) + '</div><div class="analysis-msg">Requires backend computation</div></div>';
}

function renderSummary(el, spot, wavefront, paraxial, chromatic) {
  if (!el) return;
  const [W, H] = _viewSize(el, 500, 400, 300, 250);
  const mid = W / 2;
  const out = [_svgOpen(W, H, 'summary-svg')];
  let y = 20;
  const section = (title) => {
    out.push(_heading(16, y, title));
    const tw = title.length * 6 + 24;
    out.push(_line(16 + tw, y - 3, W - 16, y - 3, '#2A2A2A', 0.5));
    y += 16;
  };
  const row = (l1, v1, c1, l2, v2, c2, cls) => {
    out.push(_t(16, y, l1, 'font-size="8.5" fill="#666" ' + _UI_FONT));
    out.push(_figure(mid - 8, y, v1, c1, cls ? cls + '-1' : 'sum-v', 8.5));
    if (l2 != null) {
      out.push(_t(mid, y, l2, 'font-size="8.5" fill="#666" ' + _UI_FONT));
      out.push(_figure(W - 16, y, v2, c2, cls ? cls + '-2' : 'sum-v', 8.5));
    }
    y += 15;
  };
  const dd = (v, digits, unit) => (_isNum(v) ? v.toFixed(digits) + (unit || '') : '--');

  section('First-Order Properties');
  if (paraxial) {
    row('EFL', dd(paraxial.efl, 3, ' mm'), null, 'BFL', dd(paraxial.bfl, 3, ' mm'), null, 'sum-efl-bfl');
    row('f/#', dd(paraxial.fno, 2), null, 'NA', dd(paraxial.na, 4), null, 'sum-fno-na');
    const epd = paraxial.entrance_pupil_diam == null ? 0 : paraxial.entrance_pupil_diam;
    row('Entrance Pupil ⌀', dd(epd, 2, ' mm'), null, null, null, null, 'sum-epd');
  } else {
    row('No paraxial data', '--', null, null, null, null, 'sum-none');
  }

  const fields = spot && Array.isArray(spot.fields) ? spot.fields : [];
  if (fields.length > 0) {
    y += 6;
    section('Per-Field Performance');
    const heads = [['Field', 16, 'start'], ['Strehl', mid - 60, 'end'], ['OPD RMS (λ)', mid + 40, 'end'], ['Spot RMS (mm)', W - 16, 'end']];
    for (const [text, x, anchor] of heads) out.push(_t(x, y, text, 'text-anchor="' + anchor + '" font-size="8" fill="#555" ' + _UI_FONT));
    y += 14;
    const wfs = Array.isArray(wavefront) ? wavefront : [];
    fields.forEach((f, i) => {
      const wf = wfs[i];
      const strehl = wf ? wf.strehl : null;
      const rms0 = ((f.per_wavelength || [])[0] || {}).rms_radius;
      out.push(_t(16, y, _onAxisLabel(f.field_angle), 'font-size="8.5" fill="' + _plotFieldColor(i) + '" ' + _UI_FONT));
      out.push(_figure(mid - 60, y, dd(strehl, 3), _gradeAbove(strehl, 0.8, 0.5), 'sum-strehl', 8.5));
      out.push(_figure(mid + 40, y, dd(wf ? wf.opd_rms : null, 4), '#A0A0A0', 'sum-opd', 8.5));
      out.push(_figure(W - 16, y, dd(rms0, 4), '#A0A0A0', 'sum-spot', 8.5));
      y += 14;
      // A field without a result says why under its row.
      const why = (wfs.length > 0 ? _wavefrontFailure(wf) : null) || _spotFieldFailure(f);
      if (why) {
        out.push(_t(28, y - 3, why, 'class="sum-failure" font-size="8" fill="#EF5350" ' + _UI_FONT));
        y += 11;
      }
    });
  }

  if (chromatic) {
    y += 6;
    section('Chromatic Aberration');
    row('Axial Color (F–C)', dd(chromatic.axial_color_mm, 4, ' mm'), _gradeBelow(chromatic.axial_color_mm, 0.05, 0.2),
      'Sec. Spectrum', dd(chromatic.secondary_spectrum_mm, 4, ' mm'), null, 'sum-chrom');
    const lat = (chromatic.lateral_color_um || []).filter(_isNum).map(Math.abs);
    if ((chromatic.field_angles_deg || []).length > 1) {
      const m = lat.length ? Math.max(...lat) : null;
      row('Max Lateral CA', m === null ? '--' : m.toFixed(2) + ' µm', _gradeBelow(m, 1, 5), null, null, null, 'sum-lateral');
    }
  }
  out.push('</svg>');
  el.innerHTML = out.join('');
}

function _diffractionFigures(paraxial) {
  const N = paraxial ? paraxial.fno : null;
  const nm = _primaryWavelengthNm();
  const lam = nm * 1e-6;
  const ok = _isNum(N);
  return {
    N, nm, lam,
    airyUm: ok ? 2.44 * lam * N * 1000 : null,
    rayleighTotal: ok ? 2 * lam * N * N : null,
    rayleighHalf: ok && N > 0 ? lam * N * N : null,
    cutoff: ok && N > 0 ? Math.round(1 / (lam * N)) : null,
  };
}

function renderSystemPropertiesInEl(el) {
  if (!el) return;
  const p = _cachedParaxial;
  if (!p) { el.innerHTML = _analysisPlaceholderHtml('System Properties'); return; }
  const d = _diffractionFigures(p);
  const sectionRow = (t) => '<tr><td colspan="3" style="padding:8px 0 3px;font-size:9px;text-transform:uppercase;color:#555;' +
    'border-bottom:1px solid #181818">' + escapeHtml(t) + '</td></tr>';
  const row = (label, value, unit) => '<tr class="sysprop-row" data-label="' + escapeHtml(label) + '">' +
    '<td style="font-size:11px;color:#888;padding:2px 0">' + escapeHtml(label) + '</td>' +
    '<td class="sysprop-value" style="font:11px ui-monospace,Menlo,Consolas,monospace;color:#E0E0E0;text-align:right;padding:2px 4px">' +
    escapeHtml(value) + '</td><td style="font-size:9px;color:#555">' + escapeHtml(value === '—' ? '' : unit) + '</td></tr>';
  const f = (v, n) => _fixedOrDash(v, n);
  const rows = [
    sectionRow('First-Order'),
    row('Effective Focal Length', f(p.efl, 4), 'mm'),
    row('Back Focal Length', f(p.bfl, 4), 'mm'),
    row('F-number', _isNum(p.fno) ? 'f/' + p.fno.toFixed(2) : '—', ''),
    row('Numerical Aperture (NA)', f(p.na, 5), ''),
    row('Total Track Length', f(p.total_length, 4), 'mm'),
    sectionRow('Pupil'),
    row('Entrance Pupil Diameter', f(p.entrance_pupil_diam, 4), 'mm'),
    sectionRow('Diffraction Limits'),
    row('Primary Wavelength', d.nm.toFixed(1), 'nm'),
    row('Airy Disk Diameter', f(d.airyUm, 2), 'µm'),
    row('Rayleigh DOF (±)', f(d.rayleighTotal, 4), 'mm'),
  ];
  if (d.cutoff !== null) rows.push(row('Incoherent Cutoff', String(d.cutoff), 'lp/mm'));
  el.innerHTML = '<div style="padding:8px 4px;overflow-y:auto;height:100%;box-sizing:border-box">' +
    '<table class="sysprop-table" style="width:100%;border-collapse:collapse">' + rows.join('') + '</table></div>';
}

// Depth lengths: micrometres below 0.01 mm, millimetres otherwise.
function _dofText(v) {
  if (!_isNum(v)) return '—';
  return v < 0.01 ? (v * 1000).toFixed(2) + ' µm' : v.toFixed(4) + ' mm';
}

function renderDepthOfFocusInEl(el) {
  if (!el) return;
  const p = _cachedParaxial;
  if (!p) { el.innerHTML = _analysisPlaceholderHtml('Depth of Focus'); return; }
  const d = _diffractionFigures(p);
  const row = (dot, label, note, value) => '<div class="dof-row" data-label="' + escapeHtml(label) + '" style="display:contents">' +
    '<span style="width:6px;height:6px;border-radius:50%;background:' + dot + ';align-self:center"></span>' +
    '<span style="font-size:10px;color:#555;white-space:pre">' + escapeHtml(label) +
    (note ? ' <span style="font-size:8px;color:#3a3a3a">' + escapeHtml(note) + '</span>' : '') + '</span>' +
    '<span class="dof-value" style="font:11px ui-monospace,Menlo,Consolas,monospace;color:#D0D0D0;text-align:right">' +
    escapeHtml(value) + '</span></div>';
  const title = (t) => '<div style="grid-column:1/4;font-size:8px;text-transform:uppercase;color:#3a3a3a;margin-top:6px">' +
    escapeHtml(t) + '</div>';
  const parts = [title('Image-Space DOF'),
    row('#4FC3F7', 'Rayleigh  ±λF²', '± half-range', _dofText(d.rayleighHalf)),
    row('#4FC3F799', 'Quarter-wave total', 'total range', _dofText(d.rayleighHalf === null ? null : 2 * d.rayleighHalf))];
  if (_isNum(p.na) && p.na > 0) parts.push(row('#FFA726', 'Geometric  ±2.5 µm blur', '± half-range', _dofText(0.0025 / (2 * p.na))));
  parts.push(title('Parameters'),
    row('#666', 'F-number', '', _isNum(p.fno) ? 'f/' + p.fno.toFixed(2) : '—'),
    row('#666', 'NA', '', _fixedOrDash(p.na, 5)),
    row('#666', 'Wavelength', '', d.nm.toFixed(1) + ' nm'));
  el.innerHTML = '<div class="dof-grid" style="display:grid;grid-template-columns:6px 1fr auto;gap:5px 8px;' +
    'padding:8px 10px;background:#1a1a1a;overflow-y:auto">' + parts.join('') + '</div>';
  _fitPopupToContent(el);
}

function showStrehlModal() {
  const list = Array.isArray(_cachedWavefront) ? _cachedWavefront : [];
  if (list.length === 0) {
    return showModal('Strehl Ratio', '<div style="padding:8px 0">No wavefront data yet — trace a system first.</div>', { okOnly: true });
  }
  const fields = (systemState && Array.isArray(systemState.fields)) ? systemState.fields : [];
  const rows = list.map((wf, i) => {
    const s = wf ? wf.strehl : null;
    const why = _wavefrontFailure(wf);
    const value = _isNum(s) && !why ? (s * 100).toFixed(1) + '%' : '—';
    const color = why ? '#A0A0A0' : (_gradeAbove(s, 0.8, 0.5) || '#A0A0A0');
    const rms = wf && _isNum(wf.opd_rms) ? wf.opd_rms.toFixed(4) + ' λ RMS' : '—';
    // A field without a wavefront names why on a line of its own.
    const reason = why ? '<tr class="strehl-failure-row"><td colspan="3" class="strehl-failure" style="font-size:11px;color:#EF5350;' +
      'padding:0 0 6px 0">' + escapeHtml(why) + '</td></tr>' : '';
    return '<tr class="strehl-row"><td style="font:13px ui-monospace,Menlo,Consolas,monospace;color:#A0A0A0;padding:4px 8px 4px 0">' +
      escapeHtml(_onAxisLabel(fields[i] == null ? 0 : fields[i])) + '</td>' +
      '<td class="strehl-value" style="font-size:15px;font-weight:600;color:' + color + ';text-align:right;padding:4px 8px">' +
      escapeHtml(value) + '</td><td class="strehl-rms" style="font-size:12px;color:#666;text-align:right">' + escapeHtml(rms) + '</td></tr>' + reason;
  });
  return showModal('Strehl Ratio', '<table class="strehl-table" style="width:100%;border-collapse:collapse">' + rows.join('') + '</table>',
    { okOnly: true, width: 320 });
}

// First-order figures of the design, every length in millimetres: from the
// last first-order reply, or thin-lens estimates converted from design units.
function computeProperties() {
  const rows = Array.isArray(surfaceData) ? surfaceData : [];
  const sc = _unitScale();
  const img = rows.find(r => r && r.isImg);
  const imgSd = img ? Number(img.sd) : NaN;
  const props = {
    imgDiameter: Number.isFinite(imgSd) ? 2 * imgSd * sc : 0,
    nSurfaces: rows.filter(r => r && !r.isObj && !r.isImg).length,
    nElements: rows.filter(r => r && typeof r.glass === 'string' && r.glass.trim() !== '' && r.glass.trim().toUpperCase() !== 'MIRROR').length,
    nWavelengths: (systemState.wavelengths || []).length,
    nFields: (systemState.fields || []).length,
  };
  const p = _cachedParaxial;
  if (p) {
    return Object.assign(props, {
      efl: p.efl, bfl: p.bfl, fnum: p.fno, na: p.na, totalLength: p.total_length, entrancePupilDiam: p.entrance_pupil_diam,
    });
  }
  const efl = computeEFL();
  const stop = rows.find(r => r && r.isSto);
  const sd = stop ? Number(stop.sd) : NaN;
  const h = Number.isFinite(sd) ? sd : 5.0;
  const fnum = efl / (2 * h);
  let total = 0;
  for (const r of rows) {
    if (!r || r.isObj || r.isImg) continue;
    const t = Number(r.thick);
    if (Number.isFinite(t)) total += Math.abs(t);
  }
  let bfl = 0;
  for (let i = rows.length - 2; i >= 0; i--) {
    const t = Number(rows[i] && rows[i].thick);
    if (Number.isFinite(t)) { bfl = t; break; }
  }
  return Object.assign(props, {
    efl: efl * sc, bfl: bfl * sc, fnum, na: 1 / (2 * fnum), totalLength: total * sc, entrancePupilDiam: 2 * h * sc,
  });
}

function showPropertiesDialog() {
  const p = computeProperties();
  const len = (v) => (_isNum(v) ? v.toFixed(3) + ' mm' : '—');
  const items = [
    ['EFL', len(p.efl)], ['BFL', len(p.bfl)], ['f/#', _isNum(p.fnum) ? 'f/' + p.fnum.toFixed(2) : '—'],
    ['NA (image)', _fixedOrDash(p.na, 4)], ['Total Length', len(p.totalLength)], ['Entrance Pupil Dia.', len(p.entrancePupilDiam)],
    ['Image Diameter', len(p.imgDiameter)], ['Surfaces', String(p.nSurfaces)], ['Elements', String(p.nElements)],
    ['Wavelengths', String(p.nWavelengths)], ['Fields', String(p.nFields)], ['Units', String(systemState.units || 'mm')],
  ];
  const html = '<div class="properties-grid" style="display:grid;grid-template-columns:1fr 1fr;gap:6px 16px">' +
    items.map(([l, v]) => '<div class="prop-item" style="display:flex;justify-content:space-between;border-bottom:1px solid #2E2E2E">' +
      '<span class="prop-label" style="font-size:11px;color:var(--text-secondary,#A0A0A0)">' + escapeHtml(l) + '</span>' +
      '<span class="prop-value" style="font-size:11px;color:var(--text-primary,#E0E0E0);font-weight:500;font-variant-numeric:tabular-nums">' +
      escapeHtml(v) + '</span></div>').join('') + '</div>';
  return showModal('System Properties', html, { okOnly: true });
}
