// The trace pass: turns the aperture setting into the stop's semi-diameter,
// sends the design to the native side and keeps the replies as the current
// results, with a copy in local storage keyed by the request's fingerprint.

var _cachedTraceResult = null;
var _cachedParaxial = null;
var _cachedSpot = null;
var _cachedRayFan = null;
var _cachedAptEPD = null;
var _cachedWavefront = null;
var _wfState = { fieldIdx: 0, wlIdx: null };
var _wfExtraCache = {};
var _psfLogScale = false;
var _psfMode = 'fft';
var _samplingState = { pattern: 'hexapolar', n: 6 };
var _cachedMtfOverride = null;
var _mtfMethodActive = 'fft';
var _cachedHuygensPsf = [];
var _cachedChromatic = null;
var _cachedSeidel = null;
var _cachedDistortion = null;
var _cachedVignetting = null;
var _traceGeneration = 0;
var _nativeAvailable = false;
// Number of the latest pass that has ended (stored its replies or failed).
var _traceSettled = 0;
// The fingerprint of the request whose replies are the current results.
var _lastTraceFingerprint = null;

const _TRACE_CACHE_KEY = 'ombrix_trace_cache_v3';
const _TRACE_CACHE_FIELDS = [
  ['trace', '_cachedTraceResult'], ['paraxial', '_cachedParaxial'], ['spot', '_cachedSpot'],
  ['rayFan', '_cachedRayFan'], ['wavefront', '_cachedWavefront'], ['chromatic', '_cachedChromatic'],
  ['seidel', '_cachedSeidel'], ['distortion', '_cachedDistortion'], ['vignetting', '_cachedVignetting'],
];

function _unitScale() {
  const units = systemState && systemState.units;
  if (typeof UNIT_TO_MM !== 'undefined' && UNIT_TO_MM && Number.isFinite(UNIT_TO_MM[units])) {
    return UNIT_TO_MM[units];
  }
  const fallback = { mm: 1, cm: 10, m: 1000, in: 25.4, 'µm': 0.001 };
  return Object.prototype.hasOwnProperty.call(fallback, units) ? fallback[units] : 1;
}

function _num(v, dflt) {
  const x = Number(v);
  return Number.isFinite(x) ? x : dflt;
}

// Sag terms c·r^p are written in millimetres: a length scale s turns the
// coefficient into c·s^(1-p).
function _scaleAsphere(coeff, power, sc) {
  return _num(coeff, 0) * Math.pow(sc, 1 - power);
}

function serializeSurface(row) {
  const sc = _unitScale();
  const r = row || {};
  const type = r.type || 'Standard';
  const radius = Number(r.radius);
  const thick = Number(r.thick);
  const out = {
    type,
    radius: Number.isFinite(radius) ? radius * sc : null,
    thick: Number.isFinite(thick) ? thick * sc : 0,
    glass: r.glass || '',
    sd: _num(r.sd, 0) * sc,
    isImg: !!r.isImg,
    isSto: !!r.isSto,
  };
  if (type === 'Conic') {
    out.k = _num(r.k, 0);
    if (Array.isArray(r.asphereCoeffs) && r.asphereCoeffs.length > 0) {
      out.asphereCoeffs = r.asphereCoeffs.map((c, i) => _scaleAsphere(c, 4 + 2 * i, sc));
    }
  } else if (type === 'Axicon') {
    out.coneAngle = _num(r.coneAngle, 0);
  } else if (type === 'Cylindrical') {
    const rx = Number(r.radiusX);
    const ry = Number(r.radiusY);
    out.radiusX = Number.isFinite(rx) ? rx * sc : null;
    out.radiusY = Number.isFinite(ry) ? ry * sc : null;
    out.kX = _num(r.kX, 0);
    out.kY = _num(r.kY, 0);
  } else if (type === 'OddAsphere') {
    out.k = _num(r.k, 0);
    if (Array.isArray(r.oddCoeffs) && r.oddCoeffs.length > 0) {
      out.oddCoeffs = r.oddCoeffs.map(pc => {
        const p = Array.isArray(pc) ? Number(pc[0]) : NaN;
        const c = Array.isArray(pc) ? pc[1] : 0;
        return [p, Number.isFinite(p) ? _scaleAsphere(c, p, sc) : _num(c, 0)];
      });
    }
  } else if (type === 'Zernike') {
    out.zernikeCoeffs = Array.isArray(r.zernikeCoeffs) ? r.zernikeCoeffs.slice() : new Array(36).fill(0);
  }
  return out;
}

// Field angles are what the wavefront, chromatic, Seidel, distortion and
// vignetting commands read; with object heights they are not asked.
function _fieldsAreAngles() {
  return systemState.fieldType !== 'object_height';
}

function _conjugateArgs() {
  if (systemState.fieldType === 'object_height') {
    const obj = surfaceData.find(r => r && r.isObj) || surfaceData[0];
    const t = obj ? Number(obj.thick) : NaN;
    const na = Number(systemState.objectNA);
    return {
      fieldType: 'object_height',
      objectDist: Number.isFinite(t) ? t * _unitScale() : 100.0,
      objectNa: (systemState.objectNA != null && Number.isFinite(na)) ? na : 0.1,
    };
  }
  return { fieldType: null, objectDist: null, objectNa: null };
}

function _sentRows() {
  return surfaceData.filter(r => r && !r.isObj).map(serializeSurface);
}

function _primaryWavelengthUm() {
  const wls = systemState.wavelengths || [];
  const wl = Number(wls[systemState.primaryWavelength]);
  return (Number.isFinite(wl) ? wl : 587.6) / 1000;
}

// Entrance-pupil diameter in mm for the aperture setting, from a focal length in mm.
function _apertureDiameter(efl) {
  const sc = _unitScale();
  const type = systemState.apertureType;
  const value = Number(systemState.apertureValue);
  const eflOk = Number.isFinite(efl) && efl > 0;
  if (type === 'EPD') return Number.isFinite(value) ? value * sc : null;
  if (type === 'f/#') return eflOk && value ? efl / value : null;
  if (type === 'NA') return eflOk ? 2 * efl * Math.tan(Math.asin(Math.min(value, 0.9999999))) : null;
  return null;
}

// Writes the stop's semi-diameter for a diameter in mm; true when it changed.
function _applyStopDiameter(diam) {
  if (!(Number.isFinite(diam) && diam > 0)) return false;
  const stop = surfaceData.find(r => r && r.isSto);
  if (!stop) return false;
  const sd = diam / 2 / _unitScale();
  if (Math.abs(Number(stop.sd) - sd) <= 1e-12 * Math.max(1, Math.abs(sd))) return false;
  stop.sd = sd;
  return true;
}

// The fingerprint is the request itself: rows as sent, settings, conjugates
// and sampling, so that any change of what is asked changes it.
function _traceFingerprint() {
  return JSON.stringify({
    rows: _sentRows(),
    units: systemState.units,
    wl: systemState.wavelengths,
    pw: systemState.primaryWavelength,
    f: systemState.fields,
    apt: [systemState.apertureType, systemState.apertureValue],
    c: _conjugateArgs(),
    s: [_samplingState.n, _samplingState.pattern],
  });
}

function _saveTraceCache() {
  try {
    const entry = { fp: _lastTraceFingerprint };
    for (const [key, name] of _TRACE_CACHE_FIELDS) entry[key] = _getResult(name);
    localStorage.setItem(_TRACE_CACHE_KEY, JSON.stringify(entry));
  } catch (_) { /* storage full or unavailable */ }
}

// Writing the cache serializes every result (the wavefront grids make it
// hundreds of kilobytes: several milliseconds, tens on a busy machine), so it
// waits until the redrawn views are on screen and the page is idle, once per
// burst of passes, and never while a pass waits for its replies (it would
// hold up their redraw).
const _TRACE_CACHE_SAVE_DELAY_MS = 300;
let _traceCacheSaveTimer = 0;
function _scheduleTraceCacheSave() {
  if (_traceCacheSaveTimer) return;
  const whenIdle = (fn) => (typeof requestIdleCallback === 'function'
    ? requestIdleCallback(fn, { timeout: 1000 }) : setTimeout(fn, 0));
  const save = () => {
    if (_traceSettled !== _traceGeneration) {
      _traceCacheSaveTimer = setTimeout(() => whenIdle(save), _TRACE_CACHE_SAVE_DELAY_MS);
      return;
    }
    _traceCacheSaveTimer = 0;
    if (_lastTraceFingerprint) _saveTraceCache();
  };
  _traceCacheSaveTimer = setTimeout(() => whenIdle(save), _TRACE_CACHE_SAVE_DELAY_MS);
}

function _getResult(name) {
  switch (name) {
    case '_cachedTraceResult': return _cachedTraceResult;
    case '_cachedParaxial': return _cachedParaxial;
    case '_cachedSpot': return _cachedSpot;
    case '_cachedRayFan': return _cachedRayFan;
    case '_cachedWavefront': return _cachedWavefront;
    case '_cachedChromatic': return _cachedChromatic;
    case '_cachedSeidel': return _cachedSeidel;
    case '_cachedDistortion': return _cachedDistortion;
    case '_cachedVignetting': return _cachedVignetting;
    default: return null;
  }
}

function _setResults(r) {
  _cachedTraceResult = r.trace;
  _cachedParaxial = r.paraxial;
  _cachedSpot = r.spot;
  _cachedRayFan = r.rayFan;
  _cachedWavefront = r.wavefront;
  _cachedChromatic = r.chromatic;
  _cachedSeidel = r.seidel;
  _cachedDistortion = r.distortion;
  _cachedVignetting = r.vignetting;
}

function _clearResults() {
  _setResults({
    trace: null, paraxial: null, spot: null, rayFan: null, wavefront: null,
    chromatic: null, seidel: null, distortion: null, vignetting: null,
  });
  _cachedHuygensPsf = [];
  _lastTraceFingerprint = null;
}

function _loadTraceCache() {
  try {
    const text = localStorage.getItem(_TRACE_CACHE_KEY);
    if (!text) return false;
    const entry = JSON.parse(text);
    if (!entry || typeof entry !== 'object') return false;
    const fp = _traceFingerprint();
    if (entry.fp !== fp) return false;
    const r = {};
    for (const [key] of _TRACE_CACHE_FIELDS) r[key] = entry[key] === undefined ? null : entry[key];
    _setResults(r);
    _lastTraceFingerprint = fp;
    return true;
  } catch (_) {
    return false;
  }
}

function initBackend() {
  if (typeof shell === 'undefined' || !shell || !shell.available) return;
  _nativeAvailable = true;
  requestBackendTrace();
}

// The layout is drawn at the width it was last drawn at (a change of that
// width redraws it through its size observer): reading the width again would
// lay the page out whenever the replies come before the frame that shows the
// edit. It goes first all the same, before the status bar and the views are
// rewritten, for the case that it has to read it.
function _redrawAfterPass() {
  let knownW = 0;
  try {
    if (typeof _layoutLastW !== 'undefined') { knownW = _layoutLastW; _layoutLastW = 0; }
  } catch (_) { /* not writable */ }
  if (typeof drawLayout === 'function') drawLayout(true, null, null, knownW);
  if (typeof applyLayoutTransform === 'function') applyLayoutTransform();
  if (typeof updateStatusBar === 'function') updateStatusBar();
  updateAnalysisPanels();
}

async function requestBackendTrace() {
  if (!_nativeAvailable) return;
  const generation = ++_traceGeneration;
  const isLatest = () => generation === _traceGeneration;
  try {
    const wl = _primaryWavelengthUm();
    const conj = _conjugateArgs();

    // An EPD sizes the stop before anything is asked, and the paraxial
    // figures go with the other analyses (the wavefront maps then take the
    // f-number fallback from the rows themselves). f/# and NA need this pass's
    // focal length first, and a changed stop is asked about once more so
    // that every reply belongs to the same aperture.
    let diam = _apertureDiameter(null);
    _applyStopDiameter(diam);
    let rows = _sentRows();
    const type = systemState.apertureType;
    const needsEfl = type === 'f/#' || type === 'NA';
    let paraxial = null;
    let fno = null;
    if (needsEfl) {
      paraxial = await shell.invoke('paraxial_analysis', { surfaces: rows, wavelength: wl });
      if (!isLatest()) return;
      const efl = paraxial ? Number(paraxial.efl) : NaN;
      diam = _apertureDiameter(efl);
      if (_applyStopDiameter(diam)) {
        rows = _sentRows();
        paraxial = await shell.invoke('paraxial_analysis', { surfaces: rows, wavelength: wl });
        if (!isLatest()) return;
      }
      fno = paraxial && Number.isFinite(paraxial.fno) ? paraxial.fno : 8.0;
    }
    _cachedAptEPD = (Number.isFinite(diam) && diam > 0) ? diam : null;
    const fingerprint = _traceFingerprint();

    const fields = Array.isArray(systemState.fields) ? systemState.fields : [];
    const wavelengths = (systemState.wavelengths || []).map(w => w / 1000);
    // The sweeps run over the design's own fields: up to its largest field,
    // or 1° when it has none off axis.
    const largest = Math.max(0, ...fields.map(Number).filter(Number.isFinite));
    const fmax = largest > 0 ? largest : 1.0;
    const angles = _fieldsAreAngles();
    const ask = (cmd, args) => shell.invoke(cmd, args);
    const skip = Promise.resolve(null);
    const paraxialReply = needsEfl ? Promise.resolve(paraxial) : ask('paraxial_analysis', { surfaces: rows, wavelength: wl });

    const pending = [
      ask('trace_prescription', Object.assign({ surfaces: rows, fields, wavelength: wl, nRays: 9 }, conj)),
      ask('spot_diagram', Object.assign({
        surfaces: rows, fields, wavelengths, nRays: _samplingState.n, sampling: _samplingState.pattern,
      }, conj)),
      ask('ray_fan', Object.assign({ surfaces: rows, fields, wavelengths, nRays: 41 }, conj)),
      angles ? ask('chromatic_aberration', { surfaces: rows, fields, nRays: 60 }) : skip,
      angles ? ask('seidel_aberrations', { surfaces: rows, fieldAngle: fmax, wavelength: wl }) : skip,
      angles ? ask('distortion_curve', { surfaces: rows, maxField: fmax, wavelength: wl, nPoints: 21 }) : skip,
      angles ? ask('vignetting_map', {
        surfaces: rows, maxField: fmax, wavelength: wl, nRays: 200, nFieldSamples: 21,
      }) : skip,
    ];
    const wavefronts = angles ? fields.map(f => ask('wavefront_map', Object.assign({
      surfaces: rows, fieldAngle: f, wavelength: wl, gridSize: 128,
    }, fno === null ? {} : { fNumber: fno })).catch(() => null)) : [];
    if (typeof shell.sendQueued === 'function') shell.sendQueued();

    const [replies, wfList, paraxialNow] = await Promise.all([Promise.all(pending), Promise.all(wavefronts), paraxialReply]);
    if (!isLatest()) return;
    paraxial = paraxialNow;

    _setResults({
      trace: replies[0], paraxial, spot: replies[1], rayFan: replies[2],
      wavefront: angles ? wfList : null,
      chromatic: replies[3], seidel: replies[4], distortion: replies[5], vignetting: replies[6],
    });
    _wfExtraCache = {};
    _cachedHuygensPsf = [];
    if (typeof resetMtfMethod === 'function') resetMtfMethod();
    _lastTraceFingerprint = fingerprint;
    _traceSettled = generation;
    _redrawAfterPass();
    _scheduleTraceCacheSave();
  } catch (err) {
    console.error('[requestBackendTrace] error:', err);
    if (!isLatest()) return;
    _clearResults();
    if (typeof resetMtfMethod === 'function') resetMtfMethod();
    _traceSettled = generation;
    if (typeof setStatus === 'function') setStatus('Analysis failed: ' + String(err));
    _redrawAfterPass();
  }
}
