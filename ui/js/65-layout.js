// The 2D layout: the meridional section of the design with its elements,
// mirrors, stop and image plane, and the traced rays of every field. Drawn as
// SVG text; zoom and pan only move the view box.

var _layoutZoom = 1;
var _layoutPanX = 0;
var _layoutPanY = 0;
var _layoutLastW = 0;
var _layoutBoundsSystem = null;
var _layoutBoundsAll = null;
var _lensLabelPositions = [];
let _layoutGradSerial = 0;

const _LAYOUT_H = 400;

function _layoutSag(h, R) {
  if (R === 0 || !Number.isFinite(R) || Math.abs(R) > 1e8) return 0;
  const hc = Math.min(Math.abs(h), 0.999 * Math.abs(R));
  return R - Math.sign(R) * Math.sqrt(R * R - hc * hc);
}

const _layF1 = (v) => (Math.round(v * 10) / 10).toString();

// Lays out the rows along the axis and fixes the drawing's scales.
function _layoutGeometry(W) {
  const rows = surfaceData;
  const objHeights = systemState.fieldType === 'object_height';
  const zs = new Array(rows.length).fill(0);
  let z = 0;
  for (let i = 0; i < rows.length; i++) {
    const r = rows[i] || {};
    const t = Number(r.thick);
    if (r.isObj) {
      zs[i] = (objHeights && Number.isFinite(t)) ? -t : 0;
      continue;
    }
    zs[i] = z;
    if (Number.isFinite(t) && !r.isImg) z += t;
  }
  let minZ = Infinity, maxZ = -Infinity, maxSD = 0;
  rows.forEach((r, i) => {
    minZ = Math.min(minZ, zs[i]);
    maxZ = Math.max(maxZ, zs[i]);
    if (r && !r.isObj) { const sd = Number(r.sd); if (Number.isFinite(sd)) maxSD = Math.max(maxSD, sd); }
  });
  if (!Number.isFinite(minZ)) { minZ = 0; maxZ = 0; }
  const zSpan = (maxZ - minZ) || 1;
  maxSD = Math.max(maxSD, 1);
  const H = _LAYOUT_H;
  const padLeft = 0.12 * W, padRight = 0.06 * W;
  const scaleX = (W - padLeft - padRight) / zSpan;
  const cy = H / 2;
  const yScale = 0.38 * H / maxSD;
  return {
    zs, minZ, maxZ, zSpan, maxSD, W, H, padLeft, scaleX, cy, yScale,
    x: (zz) => padLeft + (zz - minZ) * scaleX,
    y: (h) => cy - h * yScale,
  };
}

function _layArc(g, z, R, s) {
  const pts = [];
  for (let j = 0; j <= 32; j++) {
    const h = -s + 2 * s * j / 32;
    pts.push(_layF1(g.x(z) + _layoutSag(h, R) * g.scaleX) + ',' + _layF1(g.y(h)));
  }
  return pts;
}

function _layPolyline(points, style) {
  return '<polyline points="' + points.join(' ') + '" fill="none" vector-effect="non-scaling-stroke" ' + style + '/>';
}

function _layLine(x1, y1, x2, y2, style) {
  return '<line x1="' + _layF1(x1) + '" y1="' + _layF1(y1) + '" x2="' + _layF1(x2) + '" y2="' + _layF1(y2) +
    '" vector-effect="non-scaling-stroke" ' + style + '/>';
}

function _isGlassRow(r) {
  return !!(r && typeof r.glass === 'string' && r.glass.trim() !== '' && !_isMirrorGlass(r.glass));
}

// Elements (glass bodies between a front and a rear surface), mirrors and
// the remaining curved surfaces.
function _drawElements(g, out) {
  const rows = surfaceData;
  const drawn = new Set();
  const crossed = [];
  const labels = [];
  let lensNo = 0;
  for (let i = 0; i < rows.length; i++) {
    const r = rows[i];
    if (!r || r.isObj || r.isImg || drawn.has(i)) continue;
    const R = Number(r.radius);
    const sd = Math.max(0, Number(r.sd) || 0);
    if (_isGlassRow(r)) {
      let j = i;
      while (j + 1 < rows.length && _isGlassRow(rows[j + 1]) && !rows[j + 1].isImg) j++;
      const rearIdx = j + 1 < rows.length ? j + 1 : -1;
      if (rearIdx < 0) {
        out.push(_layPolyline(_layArc(g, g.zs[i], R, sd), 'stroke="#6A8FAF" stroke-width="1.0"'));
        drawn.add(i);
        continue;
      }
      const rear = rows[rearIdx];
      const Rr = Number(rear.radius);
      const height = Math.max(sd, Math.max(0, Number(rear.sd) || 0));
      const zf = g.zs[i], zr = g.zs[rearIdx];
      const thickAt = (h) => (zr - zf) + _layoutSag(h, Rr) - _layoutSag(h, R);
      let crossH = -1;
      if (thickAt(0) <= 0) crossH = 0;
      else if (thickAt(height) <= 0) {
        let lo = 0, hi = height;
        for (let k = 0; k < 40; k++) {
          const mid = 0.5 * (lo + hi);
          if (thickAt(mid) <= 0) hi = mid; else lo = mid;
        }
        crossH = hi;
      }
      lensNo++;
      const label = 'L' + lensNo;
      const color = crossH >= 0 ? '#CC4444' : (getGlassType(r.glass) === 'warning' ? '#AF8F6A' : '#6A8FAF');
      const front = _layArc(g, zf, R, height);
      const back = _layArc(g, zr, Rr, height);
      out.push('<polygon points="' + front.concat(back.slice().reverse()).join(' ') +
        '" fill="rgba(180,215,255,0.10)" stroke="none"/>');
      out.push(_layPolyline(front, 'stroke="' + color + '" stroke-width="1.4"'));
      out.push(_layPolyline(back, 'stroke="' + color + '" stroke-width="1.4"'));
      const topF = front[32].split(','), topB = back[32].split(',');
      const botF = front[0].split(','), botB = back[0].split(',');
      out.push(_layLine(+topF[0], +topF[1], +topB[0], +topB[1], 'stroke="' + color + '" stroke-width="1.0"'));
      out.push(_layLine(+botF[0], +botF[1], +botB[0], +botB[1], 'stroke="' + color + '" stroke-width="1.0"'));
      if (crossH > 0) {
        for (const s of [1, -1]) {
          out.push(_layLine(g.x(zf) - 3, g.y(s * crossH), g.x(zr) + 3, g.y(s * crossH),
            'stroke="#FF6B6B" stroke-width="1.0" stroke-dasharray="2 2" opacity="0.8"'));
        }
      }
      for (let k = i + 1; k <= j; k++) {
        out.push(_layPolyline(_layArc(g, g.zs[k], Number(rows[k].radius), height),
          'stroke="rgba(180,215,255,0.35)" stroke-width="0.9"'));
      }
      for (let k = i; k <= j; k++) drawn.add(k);
      if (!_rowHasGlass(rear) || _isMirrorGlass(rear.glass)) drawn.add(rearIdx);
      if (crossH >= 0) crossed.push(label);
      labels.push({ label, x: g.x(0.5 * (zf + zr)) });
      continue;
    }
    drawn.add(i);
    if (_isMirrorGlass(r.glass)) {
      const inner = Number(r.innerSd);
      if (inner > 0 && inner < sd) {
        for (const s of [1, -1]) {
          const pts = [];
          for (let j = 0; j <= 32; j++) {
            const h = s * (inner + (sd - inner) * j / 32);
            pts.push(_layF1(g.x(g.zs[i]) + _layoutSag(h, R) * g.scaleX) + ',' + _layF1(g.y(h)));
          }
          out.push(_layPolyline(pts, 'stroke="#C0C0C0" stroke-width="2.0"'));
          const px = g.x(g.zs[i]) + _layoutSag(s * inner, R) * g.scaleX;
          out.push(_layLine(px - 4, g.y(s * inner), px + 4, g.y(s * inner), 'stroke="#C0C0C0" stroke-width="1.0" opacity="0.6"'));
        }
      } else {
        out.push(_layPolyline(_layArc(g, g.zs[i], R, sd), 'stroke="#C0C0C0" stroke-width="2.0"'));
      }
    } else if (Number.isFinite(R) && R !== 0) {
      out.push(_layPolyline(_layArc(g, g.zs[i], R, sd), 'stroke="#666" stroke-width="1.0"'));
    }
  }
  return { crossed, labels };
}

function _layGradient(defs, id, x1, y1, x2, y2, color, stops) {
  defs.push('<linearGradient id="' + id + '" gradientUnits="userSpaceOnUse" x1="' + _layF1(x1) + '" y1="' + _layF1(y1) +
    '" x2="' + _layF1(x2) + '" y2="' + _layF1(y2) + '">' +
    stops.map(([o, a]) => '<stop offset="' + o + '" stop-color="' + color + '" stop-opacity="' + a + '"/>').join('') +
    '</linearGradient>');
}

const _FADE_OUT_STOPS = [[0, 1], [0.25, 0.75], [0.5, 0.4], [0.75, 0.15], [1, 0]];
const _FADE_IN_STOPS = [[0, 0], [1, 1]];

// The rays of the last prescription trace, or straight placeholder rays.
function _drawRays(g, out, defs, view, prefix) {
  const rows = surfaceData;
  const sc = _unitScale();
  const trace = _cachedTraceResult;
  const objHeights = systemState.fieldType === 'object_height';
  const stopIdx = rows.findIndex(r => r && r.isSto);
  const imgIdx = rows.findIndex(r => r && r.isImg);
  const epd = Number(_cachedAptEPD);
  const stopSd = epd > 0 ? epd / 2 / sc : (stopIdx >= 0 ? Number(rows[stopIdx].sd) || 0 : 0);
  const zStop = stopIdx >= 0 ? g.zs[stopIdx] : NaN;
  const obj = rows[0] && rows[0].isObj ? rows[0] : null;
  const objT = obj ? Number(obj.thick) : NaN;
  const zTail = (objHeights && Number.isFinite(objT) && objT > 0) ? -objT : -0.35 * g.zSpan;
  const extra = Math.max(2.5 * g.padLeft, 10 - g.x(zTail));
  view.x -= extra;
  view.w += extra;
  const peaks = {
    stop: stopSd,
    img: imgIdx >= 0 ? (Number(rows[imgIdx].sd) || 0) : 0,
  };
  const colorOf = (fi) => COLORS.FIELD[fi % COLORS.FIELD.length];
  const lim = stopSd + 1e-6;
  const grad = (x1, y1, x2, y2, color, stops) => {
    const id = prefix + (_layoutGradSerial++);
    _layGradient(defs, id, x1, y1, x2, y2, color, stops);
    return id;
  };
  const fields = trace && Array.isArray(trace.fields) ? trace.fields : null;
  const zList = trace && Array.isArray(trace.surface_z) ? trace.surface_z : [];
  const inner = rows.slice(1);

  if (fields && fields.length > 0) {
    fields.forEach((ft, fi) => {
      const color = colorOf(fi);
      const theta = objHeights ? 0 : (Number(ft.angle) || 0) * Math.PI / 180;
      const tanT = Math.tan(theta);
      for (const ray of ft.rays || []) {
        const opacity = 0.45 + 0.35 * (1 - Math.abs(Number(ray.pupil_u) || 0));
        const ys = Array.isArray(ray.y) ? ray.y : [];
        const valid = Array.isArray(ray.valid_at) ? ray.valid_at : [];
        const n = Math.min(ys.length, zList.length, inner.length);
        const pts = [];
        let reachedAll = true;
        let lastValid = n - 1;
        let prevZ = -Infinity;
        for (let s = 0; s < n; s++) {
          const yv = ys[s] == null ? NaN : ys[s] / sc;
          const zv0 = zList[s] == null ? NaN : zList[s] / sc;
          let zv = zv0 + _layoutSag(yv, Number(inner[s].radius));
          if (!Number.isFinite(zv) || zv < prevZ) zv = zv0;
          if (Number.isFinite(zv) && Number.isFinite(yv)) { pts.push([zv, yv]); prevZ = zv; }
          if (valid[s] === false) { reachedAll = false; lastValid = s - 1; break; }
        }
        if (n < inner.length) reachedAll = false;
        if (pts.length === 0 || Math.abs(pts[0][1]) > 3 * g.maxSD) continue;
        // Stop clipping on the first segment that spans the stop.
        let endedAtStop = stopIdx >= 0 && !reachedAll && lastValid === stopIdx - 1;
        if (stopIdx >= 0) {
          for (let k = 0; k + 1 < pts.length; k++) {
            const [za, ya] = pts[k], [zb, yb] = pts[k + 1];
            if (Math.min(za, zb) <= zStop && zStop <= Math.max(za, zb)) {
              const hs = zb === za ? yb : ya + (yb - ya) * (zStop - za) / (zb - za);
              peaks.stop = Math.max(peaks.stop, Math.abs(hs));
              if (Math.abs(hs) > lim) {
                pts.length = k + 1;
                pts.push([zStop, hs]);
                endedAtStop = true;
              }
              break;
            }
          }
        }
        const first = pts[0];
        if (objHeights && Number.isFinite(objT)) {
          const fv = Number(ft.angle) || 0;
          out.push(_layLine(g.x(-objT), g.y(fv), g.x(first[0]), g.y(first[1]),
            'stroke="' + color + '" stroke-width="1.0" stroke-opacity="' + opacity.toFixed(3) + '"'));
        } else {
          const yT = first[1] + tanT * zTail;
          const id = grad(g.x(zTail), g.y(yT), g.x(0), g.y(yT + tanT * (0 - zTail)), color, _FADE_IN_STOPS);
          out.push(_layLine(g.x(zTail), g.y(yT), g.x(first[0]), g.y(first[1]),
            'stroke="url(#' + id + ')" stroke-width="1.0" stroke-opacity="' + opacity.toFixed(3) + '"'));
        }
        if (pts.length > 1) {
          out.push(_layPolyline(pts.map(([zz, yy]) => _layF1(g.x(zz)) + ',' + _layF1(g.y(yy))),
            'class="ray" stroke="' + color + '" stroke-width="1.0" stroke-opacity="' + opacity.toFixed(3) + '"'));
        }
        const last = pts[pts.length - 1];
        peaks.img = Math.max(peaks.img, Math.abs(last[1]));
        if (!reachedAll && !endedAtStop) {
          let slope = tanT, dir = 1, ok = true;
          if (pts.length > 1) {
            const prev = pts[pts.length - 2];
            const dz = last[0] - prev[0];
            if (Math.abs(dz) <= 0.001) ok = false;
            else { slope = (last[1] - prev[1]) / dz; dir = Math.sign(dz); }
          }
          if (ok) {
            const ez = last[0] + dir * 0.5 * g.zSpan;
            const ey = last[1] + slope * (ez - last[0]);
            let lz = ez, ly = ey;
            if (stopIdx >= 0 && Math.min(last[0], ez) < zStop && zStop < Math.max(last[0], ez)) {
              const hs = last[1] + slope * (zStop - last[0]);
              peaks.stop = Math.max(peaks.stop, Math.abs(hs));
              if (Math.abs(hs) > lim) { lz = zStop; ly = hs; }
            }
            const id = grad(g.x(last[0]), g.y(last[1]), g.x(ez), g.y(ey), color, _FADE_OUT_STOPS);
            out.push(_layLine(g.x(last[0]), g.y(last[1]), g.x(lz), g.y(ly),
              'class="ray-fade" stroke="url(#' + id + ')" stroke-width="1.0" stroke-opacity="' + opacity.toFixed(3) + '"'));
          }
        }
      }
    });
  } else {
    const fieldVals = Array.isArray(systemState.fields) ? systemState.fields : [];
    const epr = (stopIdx >= 0 && Number.isFinite(stopSd)) ? Math.min(stopSd, 2 * g.maxSD) : 0.5 * g.maxSD;
    const zImg = imgIdx >= 0 ? g.zs[imgIdx] : g.maxZ;
    const z0 = -0.35 * g.zSpan;
    fieldVals.forEach((fv, fi) => {
      const color = colorOf(fi);
      const tanT = objHeights ? 0 : Math.tan((Number(fv) || 0) * Math.PI / 180);
      for (let i = 0; i <= 8; i++) {
        const u = -1 + 2 * i / 8;
        const h0 = u * epr;
        const opacity = (0.45 + 0.35 * (1 - Math.abs(u))).toFixed(3);
        const yA = h0 + tanT * z0, yB = h0 + tanT * zImg;
        const id = grad(g.x(z0), g.y(yA), g.x(0), g.y(h0), color, _FADE_IN_STOPS);
        out.push(_layLine(g.x(z0), g.y(yA), g.x(0), g.y(h0),
          'class="ray-placeholder" stroke="url(#' + id + ')" stroke-width="1.0" stroke-opacity="' + opacity + '"'));
        out.push(_layLine(g.x(0), g.y(h0), g.x(zImg), g.y(yB),
          'class="ray-placeholder" stroke="' + color + '" stroke-width="1.0" stroke-opacity="' + opacity + '"'));
        peaks.img = Math.max(peaks.img, Math.abs(yB));
      }
    });
  }
  return { stopIdx, imgIdx, stopSd, peaks, zTail };
}

function _layoutTargets(targetSvg, targetContainer) {
  if (targetSvg) {
    return {
      svg: targetSvg, container: targetContainer || targetSvg.parentElement, main: false,
      legend: targetContainer ? targetContainer.querySelector('.layout-field-legend') : null,
      labels: targetContainer ? targetContainer.querySelector('.layout-lens-labels') : null,
    };
  }
  return {
    svg: document.getElementById('layout-svg'),
    container: document.getElementById('layout-canvas-container'),
    main: true,
    legend: document.getElementById('layout-field-legend'),
    labels: document.getElementById('layout-lens-labels'),
  };
}

// knownWidth: the container's width where the caller has just read it.
function drawLayout(forceRedraw = false, targetSvg = null, targetContainer = null, knownWidth = 0) {
  const t = _layoutTargets(targetSvg, targetContainer);
  if (!t.svg || !t.container) return;
  const W = knownWidth || t.container.clientWidth;
  if (!W) return;
  if (t.main) {
    if (!forceRedraw && W === _layoutLastW) return;
    _layoutLastW = W;
  }
  const H = _LAYOUT_H;
  const g = _layoutGeometry(W);
  const rows = surfaceData;
  const out = [];
  const defs = [];
  const view = { x: 0, y: 0, w: W, h: H };
  out.push(_layLine(0, g.cy, W, g.cy, 'stroke="#484848" stroke-width="1.0" stroke-dasharray="10 5"'));
  const el = _drawElements(g, out);

  if (t.main) {
    const stat = document.getElementById('stat-lens-errors');
    if (stat) {
      if (el.crossed.length > 0) {
        stat.textContent = '⚠ Crossed surfaces: ' + el.crossed.join(', ');
        stat.style.display = '';
      } else {
        stat.textContent = '';
        stat.style.display = 'none';
      }
    }
  }

  const objHeights = systemState.fieldType === 'object_height';
  const fieldVals = (Array.isArray(systemState.fields) ? systemState.fields : []).map(Number).filter(Number.isFinite);
  if (objHeights && rows[0] && rows[0].isObj && g.zs[0] !== 0) {
    const half = Math.max(1, ...fieldVals.map(Math.abs)) * g.yScale * 1.2;
    const xo = g.x(g.zs[0]);
    out.push(_layLine(xo, g.cy - half, xo, g.cy + half, 'stroke="rgba(255,255,255,0.4)" stroke-width="1.5"'));
    out.push('<text x="' + _layF1(xo) + '" y="' + _layF1(g.cy - half - 6) + '" fill="#A0A0A0" font-size="10" text-anchor="middle">OBJ</text>');
  }

  const prefix = (t.main ? 'lg' : 'lgp') + '-';
  const haveFields = _cachedTraceResult && Array.isArray(_cachedTraceResult.fields) && _cachedTraceResult.fields.length > 0;
  let rays = null;
  if (haveFields || el.labels.length > 0) rays = _drawRays(g, out, defs, view, prefix);
  const stopIdx = rows.findIndex(r => r && r.isSto);
  const imgIdx = rows.findIndex(r => r && r.isImg);
  const stopSd = rays ? rays.stopSd : (stopIdx >= 0 ? Number(rows[stopIdx].sd) || 0 : 0);
  const peakStop = rays ? rays.peaks.stop : stopSd;
  const peakImg = rays ? rays.peaks.img : (imgIdx >= 0 ? Number(rows[imgIdx].sd) || 0 : 0);

  if (stopIdx >= 0) {
    const xs = g.x(g.zs[stopIdx]);
    const style = 'class="stop-mark" stroke="' + COLORS.WARNING + '" stroke-width="1.5" stroke-dasharray="3 2" opacity="0.7"';
    out.push(_layLine(xs, g.y(1.3 * peakStop), xs, g.y(stopSd), style));
    out.push(_layLine(xs, g.y(-1.3 * peakStop), xs, g.y(-stopSd), style));
  }
  if (imgIdx >= 0) {
    const xi = g.x(g.zs[imgIdx]);
    const half = 1.3 * peakImg;
    const Ri = Number(rows[imgIdx].radius);
    if (Number.isFinite(Ri) && Ri !== 0) {
      out.push(_layPolyline(_layArc(g, g.zs[imgIdx], Ri, half), 'class="image-plane" stroke="rgba(255,255,255,0.4)" stroke-width="1.5"'));
    } else {
      out.push(_layLine(xi, g.y(half), xi, g.y(-half), 'class="image-plane" stroke="rgba(255,255,255,0.4)" stroke-width="1.5"'));
    }
    out.push('<text x="' + _layF1(xi + 6) + '" y="' + _layF1(g.y(half) + 10) + '" fill="#A0A0A0" font-size="10">IMG</text>');
  }

  const vb = [view.x, view.y, view.w, view.h].map(_layF1).join(' ');
  t.svg.setAttribute('viewBox', vb);
  t.svg.setAttribute('data-base-viewbox', vb);
  t.svg.innerHTML = '<defs>' + defs.join('') + '</defs>' + out.join('');

  // Bounds for the framing commands.
  let sys = null;
  rows.forEach((r, i) => {
    if (!r || r.isObj || r.isImg) return;
    const sd = Math.max(0, Number(r.sd) || 0);
    const xv = g.x(g.zs[i]);
    if (!sys) sys = { x1: xv, y1: g.y(sd), x2: xv, y2: g.y(-sd) };
    sys.x1 = Math.min(sys.x1, xv); sys.x2 = Math.max(sys.x2, xv);
    sys.y1 = Math.min(sys.y1, g.y(sd)); sys.y2 = Math.max(sys.y2, g.y(-sd));
  });
  let all = sys ? Object.assign({}, sys) : null;
  if (imgIdx >= 0) {
    const xi = g.x(g.zs[imgIdx]);
    const hi = Math.min(Math.max(0, Number(rows[imgIdx].sd) || 0), 1.2 * g.maxSD) * g.yScale;
    if (!all) all = { x1: xi, y1: g.cy - hi, x2: xi, y2: g.cy + hi };
    all.x1 = Math.min(all.x1, xi); all.x2 = Math.max(all.x2, xi);
    all.y1 = Math.min(all.y1, g.cy - hi); all.y2 = Math.max(all.y2, g.cy + hi);
  }
  if (all && rays) all.x1 = Math.min(all.x1, g.x(rays.zTail));

  if (t.legend) {
    t.legend.innerHTML = (Array.isArray(systemState.fields) ? systemState.fields : []).map((f, fi) =>
      '<div style="display:flex;align-items:center;gap:6px;font-size:10px;color:#C0C0C0">' +
      '<span style="display:inline-block;width:14px;height:2px;background:' + COLORS.FIELD[fi % COLORS.FIELD.length] + '"></span>' +
      '<span>' + escapeHtml(String(f) + (objHeights ? ' mm' : '°')) + '</span></div>').join('');
  }
  const labelEls = [];
  if (t.labels) {
    t.labels.innerHTML = '';
    for (const lab of el.labels) {
      const span = document.createElement('span');
      span.className = 'layout-lens-label';
      span.textContent = lab.label;
      span.style.cssText = 'position:absolute;bottom:4px;transform:translateX(-50%);font-size:10px;color:#A0A0A0';
      t.labels.appendChild(span);
      labelEls.push({ x: lab.x, el: span });
    }
  }
  if (t.main) {
    // Every trace pass ends in this redraw; the tree's first-order figures
    // come from the same pass.
    if (typeof refreshTreeFirstOrder === 'function') refreshTreeFirstOrder();
    _layoutBoundsSystem = sys;
    _layoutBoundsAll = all;
    _lensLabelPositions = labelEls;
  } else {
    _placeLabels(t.svg, t.container, labelEls, view, W);
  }
}

function _baseViewBox(svg) {
  const text = svg && svg.getAttribute('data-base-viewbox');
  if (!text) return null;
  const [x, y, w, h] = text.split(' ').map(Number);
  return { x, y, w, h };
}

// cw: the container's width where the caller knows it, so that placing the
// labels right after drawing does not lay the page out once more.
function _placeLabels(svg, container, labels, vb, cw = container.clientWidth) {
  for (const lab of labels) {
    lab.el.style.left = (((lab.x - vb.x) / vb.w) * cw).toFixed(1) + 'px';
  }
}

function _currentView(base) {
  const w = base.w / _layoutZoom, h = base.h / _layoutZoom;
  const cx = base.x + base.w / 2 + _layoutPanX, cy = base.y + base.h / 2 + _layoutPanY;
  return { x: cx - w / 2, y: cy - h / 2, w, h };
}

function applyLayoutTransform() {
  const svg = document.getElementById('layout-svg');
  const container = document.getElementById('layout-canvas-container');
  const base = _baseViewBox(svg);
  if (!base || !container) return;
  const v = _currentView(base);
  svg.setAttribute('viewBox', [v.x, v.y, v.w, v.h].map(n => +n.toFixed(3)).join(' '));
  svg.style.width = '100%';
  svg.style.height = '100%';
  // The width the layout was last drawn at is the container's: a change of
  // it redraws the layout (the size observer).
  _placeLabels(svg, container, _lensLabelPositions, v, _layoutLastW > 0 ? _layoutLastW : container.clientWidth);
}

function frameBounds(b) {
  const svg = document.getElementById('layout-svg');
  const container = document.getElementById('layout-canvas-container');
  const base = _baseViewBox(svg);
  if (!b || !base || !container) return;
  const bw = b.x2 - b.x1, bh = b.y2 - b.y1;
  if (!(bw > 0) && !(bh > 0)) return;
  const cw = container.clientWidth, ch = container.clientHeight;
  if (!cw || !ch) return;
  const zx = bw > 0 ? (cw - 80) / bw * (base.w / cw) : Infinity;
  const zy = bh > 0 ? (ch - 80) / bh * (base.h / ch) : Infinity;
  _layoutZoom = Math.max(0.2, Math.min(zx, zy, 20));
  _layoutPanX = (b.x1 + b.x2) / 2 - (base.x + base.w / 2);
  _layoutPanY = (b.y1 + b.y2) / 2 - (base.y + base.h / 2);
  applyLayoutTransform();
}

function frameSystem() { frameBounds(_layoutBoundsSystem); }
function frameAll() { frameBounds(_layoutBoundsAll); }

function initFrameButtons() {
  const wire = (id, fn) => {
    const btn = document.getElementById(id);
    if (!btn || btn._frameWired) return;
    btn._frameWired = true;
    // The ribbon's action handler also answers data-action buttons; this
    // one stops the click there so that the frame happens once.
    btn.addEventListener('click', (e) => { e.stopPropagation(); fn(); });
  };
  wire('btn-frame-system', frameSystem);
  wire('btn-frame-all', frameAll);
}

function initLayoutZoomPan() {
  const container = document.getElementById('layout-canvas-container');
  const svg = document.getElementById('layout-svg');
  if (!container || !svg || container._zoomPanWired) return;
  container._zoomPanWired = true;
  container.addEventListener('wheel', (e) => {
    const base = _baseViewBox(svg);
    if (!base) return;
    e.preventDefault();
    const rect = svg.getBoundingClientRect();
    const fx = rect.width ? (e.clientX - rect.left) / rect.width : 0.5;
    const fy = rect.height ? (e.clientY - rect.top) / rect.height : 0.5;
    const v = _currentView(base);
    const px = v.x + fx * v.w, py = v.y + fy * v.h;
    _layoutZoom = Math.max(0.2, Math.min(20, _layoutZoom * (e.deltaY > 0 ? 0.93 : 1.07)));
    const w = base.w / _layoutZoom, h = base.h / _layoutZoom;
    _layoutPanX = px - fx * w + w / 2 - (base.x + base.w / 2);
    _layoutPanY = py - fy * h + h / 2 - (base.y + base.h / 2);
    applyLayoutTransform();
  }, { passive: false });
  let drag = null;
  container.addEventListener('mousedown', (e) => {
    if (e.button !== 0 && e.button !== 1) return;
    if (e.target.closest('button')) return;
    e.preventDefault();
    drag = { x: e.clientX, y: e.clientY };
    container.style.cursor = 'grabbing';
  });
  window.addEventListener('mousemove', (e) => {
    if (!drag) return;
    const base = _baseViewBox(svg);
    const rect = svg.getBoundingClientRect();
    if (!base || !rect.width || !rect.height) return;
    const v = _currentView(base);
    _layoutPanX -= (e.clientX - drag.x) * v.w / rect.width;
    _layoutPanY -= (e.clientY - drag.y) * v.h / rect.height;
    drag = { x: e.clientX, y: e.clientY };
    applyLayoutTransform();
  });
  window.addEventListener('mouseup', () => {
    if (!drag) return;
    drag = null;
    container.style.cursor = '';
  });
}

function renderLayoutInEl(el) {
  if (!el) return;
  let wrap = el.querySelector(':scope > .layout-wrap');
  if (!wrap) {
    el.innerHTML = '';
    if (getComputedStyle(el).position === 'static') el.style.position = 'relative';
    wrap = document.createElement('div');
    wrap.className = 'layout-wrap';
    wrap.style.cssText = 'position:absolute;inset:0;overflow:hidden;background:#1A1A1A';
    wrap.innerHTML = '<svg class="layout-copy-svg" xmlns="http://www.w3.org/2000/svg" style="width:100%;height:100%"></svg>' +
      '<div class="layout-field-legend" style="position:absolute;top:6px;left:8px"></div>' +
      '<div class="layout-lens-labels" style="position:absolute;left:0;right:0;bottom:0;height:18px"></div>';
    el.appendChild(wrap);
    if (typeof ResizeObserver === 'function') {
      let last = '';
      new ResizeObserver(() => {
        const size = wrap.clientWidth + 'x' + wrap.clientHeight;
        if (size === last) return;
        last = size;
        drawLayout(true, wrap.querySelector('svg'), wrap);
      }).observe(wrap);
    }
  }
  drawLayout(true, wrap.querySelector('svg'), wrap);
}
