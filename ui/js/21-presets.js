// The example designs of the Examples menu and the special glasses they use.

function _row(radius, thick, glass, sd, extra) {
  return Object.assign({ type: 'Standard', radius, thick, glass, sd, detail: '' }, extra || {});
}

function _objectAtInfinity() {
  return _row(Infinity, Infinity, '', 0.0, { isObj: true, detail: 'Collimated' });
}

const _VISIBLE_FDC = [486.1, 587.6, 656.3];
const _VISIBLE_FDC_5 = [486.13, 587.56, 656.27];

function _state(wavelengths, primary, fields, apertureType, apertureValue, extra) {
  return Object.assign({
    wavelengths: wavelengths.slice(),
    primaryWavelength: primary,
    fields: fields.slice(),
    fieldWeights: fields.map(() => 1.0),
    apertureType,
    apertureValue,
  }, extra || {});
}

const PRESET_CUSTOM_GLASSES = {
  Germanium: { b1: 15.024, c1: 1e-6, b2: 0, c2: 1, b3: 0, c3: 1 },
  ZnSe: { b1: 4.774, c1: 1e-6, b2: 0, c2: 1, b3: 0, c3: 1 },
  Cornea: { b1: 0.8934, c1: 1e-6, b2: 0, c2: 1, b3: 0, c3: 1 },
  AqueousHumor: { b1: 0.7849, c1: 1e-6, b2: 0, c2: 1, b3: 0, c3: 1 },
  VitreousHumor: { b1: 0.7849, c1: 1e-6, b2: 0, c2: 1, b3: 0, c3: 1 },
  CrystallineLens: { b1: 1.0164, c1: 1e-6, b2: 0, c2: 1, b3: 0, c3: 1 },
  'N-CAF2': { b1: 0.5675888, c1: 0.002526437, b2: 0.4710914, c2: 0.010078343, b3: 3.8484723, c3: 1200.554 },
  SiO2_248nm: { b1: 0.6961663, c1: 0.004679, b2: 0.4079426, c2: 0.013512, b3: 0.8974794, c3: 97.934 },
};

const PRESET_GLASS_DEPS = {
  'ir-triplet': ['Germanium', 'ZnSe'],
  'navarro-eye': ['Cornea', 'AqueousHumor', 'VitreousHumor', 'CrystallineLens'],
  'objective-60x': ['N-CAF2'],
  'uv-projection': ['SiO2_248nm'],
};

// Ribbon labels of the example designs, in menu order.
const PRESET_LABELS = {
  'cooke-triplet': 'Cooke Triplet',
  'tessar': 'Tessar',
  'double-gauss': 'Double Gauss',
  'petzval': 'Petzval',
  'triplet-telescope': 'Triplet Telescope',
  'heliar': 'Heliar',
  'erfle-eyepiece': 'Erfle Eyepiece',
  'cemented-achromat': 'Cemented Achromat',
  'telephoto': 'Telephoto',
  'telescope-doublet': 'Telescope Doublet',
  'ir-triplet': 'IR Triplet',
  'navarro-eye': 'Navarro Eye',
  'objective-60x': 'Objective 60×',
  'hubble': 'Hubble',
  'uv-projection': 'UV Projection',
};

// Each factory builds a fresh copy of its design on every call.
const PRESETS = {
  'cooke-triplet': () => ({
    surfaces: _defaultSurfaces(),
    state: _state([480, 550, 650], 1, [0, 14, 20], 'EPD', 10.0),
  }),

  'tessar': () => ({
    surfaces: [
      _objectAtInfinity(),
      _row(1.3329, 0.2791, 'N-SK15', 0.75),
      _row(-9.9754, 0.2054, '', 0.7),
      _row(-2.0917, 0.09, 'F2', 0.55),
      _row(1.2123, 0.0709, '', 0.52),
      _row(Infinity, 0.1534, '', 0.48, { isSto: true }),
      _row(-7.5205, 0.09, 'K10', 0.5),
      _row(1.301, 0.3389, 'N-SK15', 0.55),
      _row(-1.5218, 3.4025, '', 0.65),
      _row(Infinity, 0, '', 2.0, { isImg: true }),
    ],
    state: _state(_VISIBLE_FDC_5, 1, [0, 10, 20.5], 'f/#', 4.5),
  }),

  'double-gauss': () => ({
    surfaces: [
      _objectAtInfinity(),
      _row(56.20238, 8.75, 'N-SSK2', 15.0),
      _row(152.2858, 0.5, '', 14.0),
      _row(37.68262, 12.5, 'N-SK2', 13.0),
      _row(Infinity, 3.8, 'F5', 12.0),
      _row(24.2313, 16.36944, '', 11.0),
      _row(Infinity, 13.74796, '', 10.0, { isSto: true }),
      _row(-28.37731, 3.8, 'F5', 11.0),
      _row(Infinity, 11.0, 'N-SK16', 12.0),
      _row(-37.92546, 0.5, '', 13.0),
      _row(177.41176, 7.0, 'N-SK16', 14.0),
      _row(-79.41143, 61.48754, '', 14.0),
      _row(Infinity, 0, '', 30.0, { isImg: true }),
    ],
    state: _state(_VISIBLE_FDC, 1, [0, 10, 14], 'f/#', 5.0),
  }),

  'petzval': () => ({
    surfaces: [
      _objectAtInfinity(),
      _row(33.6931, 10.16, 'N-LAK12', 22.0),
      _row(-68.37426, 1.524, '', 21.0),
      _row(-50.87112, 4.064, 'SF4', 20.0),
      _row(138.42746, 2.54, '', 19.0),
      _row(Infinity, 22.85746, '', 18.0, { isSto: true }),
      _row(29.77896, 7.62, 'N-LAK12', 16.0),
      _row(-62.48908, 5.64134, '', 15.0),
      _row(-21.8821, 2.032, 'LF5', 14.0),
      _row(76.29906, 9.95934, '', 13.0),
      _row(Infinity, 0, '', 8.0, { isImg: true }),
    ],
    state: _state(_VISIBLE_FDC_5, 1, [0, 3.5, 7.0], 'f/#', 1.4),
  }),

  'triplet-telescope': () => ({
    surfaces: [
      _objectAtInfinity(),
      _row(50.098, 4.5, 'N-BK7', 20.0, { isSto: true }),
      _row(-983.42, 0.1, '', 20.0),
      _row(56.671, 4.5, 'N-BK7', 19.0),
      _row(-171.15, 5.571, '', 18.0),
      _row(-97.339, 3.5, 'SF1', 17.0),
      _row(81.454, 75.132, '', 17.0),
      _row(Infinity, 0, '', 2.5, { isImg: true }),
    ],
    state: _state(_VISIBLE_FDC, 1, [0, 0.7, 1.0], 'f/#', 2.8),
  }),

  'heliar': () => ({
    surfaces: [
      _objectAtInfinity(),
      _row(4.2103, 0.9004, 'N-SK16', 1.6),
      _row(-3.6208, 0.2999, 'E-LLF6', 1.5),
      _row(29.1869, 0.7587, '', 1.3),
      _row(-3.1715, 0.2, 'E-LLF6', 1.0),
      _row(3.2083, 0.1264, '', 0.9),
      _row(Infinity, 0.2629, '', 0.8, { isSto: true }),
      _row(43.071, 0.25, 'E-LLF6', 0.9),
      _row(2.4494, 0.8308, 'N-SK16', 1.0),
      _row(-3.2576, 8.5066, '', 1.2),
      _row(Infinity, 0, '', 2.0, { isImg: true }),
    ],
    state: _state(_VISIBLE_FDC_5, 1, [0, 7.0, 10.0], 'f/#', 5.0),
  }),

  // Traced from the eye side: the eye pupil is the stop, 18 mm in front of
  // the eye-lens doublet; focal length 25 mm.
  'erfle-eyepiece': () => ({
    surfaces: [
      _objectAtInfinity(),
      _row(Infinity, 18, '', 2.0001, { isSto: true }),
      _row(-106.80249, 1.5, 'N-F2', 8.86),
      _row(25.35601, 8, 'L-BSL7', 9.81),
      _row(-22.98694, 0.5, '', 10.98),
      _row(31.46816, 7, 'N-BAK2', 12.1),
      _row(-70.21875, 0.5, '', 12.04),
      _row(17.03678, 8, 'L-BSL7', 11.41),
      _row(-46.92878, 1.5, 'N-F2', 10.36),
      _row(12.18047, 11.8066, '', 8.61),
      _row(Infinity, 0, '', 9.07, { isImg: true }),
    ],
    state: _state(_VISIBLE_FDC, 1, [0, 14, 20], 'EPD', 4.0),
  }),

  // N-BAK1 / SF2 cemented doublet, focal length 40 mm.
  'cemented-achromat': () => ({
    surfaces: [
      _objectAtInfinity(),
      _row(31.27358, 3.5, 'N-BAK1', 3.333, { isSto: true }),
      _row(-13.68067, 1.8, 'SF2', 3.57),
      _row(-51.13818, 37.78733, '', 3.63),
      _row(Infinity, 0, '', 3.74, { isImg: true }),
    ],
    state: _state(_VISIBLE_FDC, 1, [0, 3.5, 5.0], 'f/#', 6.0),
  }),

  // Positive cemented front group, stop, negative rear group.
  'telephoto': () => ({
    surfaces: [
      _objectAtInfinity(),
      _row(21.11103, 5, 'N-BK7', 10.49),
      _row(-30.15689, 2, 'N-BASF2', 10.22),
      _row(-862.12788, 12.97525, '', 9.37),
      _row(Infinity, 18.8911, '', 3.4505, { isSto: true }),
      _row(-13.01874, 2, 'SF1', 7.64),
      _row(19429.86873, 2, '', 8.95),
      _row(20.67077, 6.5, 'N-LAF33', 12.35),
      _row(-51.70419, 1.5, 'N-ZK7', 12.22),
      _row(388.02376, 8.18893, '', 11.78),
      _row(Infinity, 0, '', 10.25, { isImg: true }),
    ],
    state: _state(_VISIBLE_FDC, 1, [0, 7, 10], 'f/#', 5.6),
  }),

  // Air-spaced N-BK7 / SF2 objective, focal length 100 mm.
  'telescope-doublet': () => ({
    surfaces: [
      _objectAtInfinity(),
      _row(27.59503, 4, 'N-BK7', 6.3028, { isSto: true }),
      _row(-1419.59838, 0.5, '', 6.4),
      _row(-66.51003, 2.5, 'SF2', 6.38),
      _row(-89959.68191, 93.54314, '', 6.3),
      _row(Infinity, 0, '', 1.86, { isImg: true }),
    ],
    state: _state(_VISIBLE_FDC, 1, [0, 0.7, 1.0], 'f/#', 8.0),
  }),

  // Germanium / ZnSe / germanium for 10.6 µm, focal length 50 mm.
  'ir-triplet': () => ({
    surfaces: [
      _objectAtInfinity(),
      _row(65.04012, 4, 'Germanium', 12.5056, { isSto: true }),
      _row(93.72473, 29.96392, '', 12.74),
      _row(-216.2237, 3, 'ZnSe', 8.81),
      _row(121.08411, 18.79724, '', 8.69),
      _row(32.86862, 4, 'Germanium', 9.16),
      _row(50.27404, 15.05244, '', 8.44),
      _row(Infinity, 0, '', 3.66, { isImg: true }),
    ],
    state: _state([10600], 0, [0, 2.8, 4.0], 'f/#', 2.0),
  }),

  'navarro-eye': () => ({
    surfaces: [
      _objectAtInfinity(),
      _row(7.72, 0.55, 'Cornea', 5.0, { type: 'Conic', k: -0.26, asphereCoeffs: [] }),
      _row(6.5, 3.05, 'AqueousHumor', 5.0, { type: 'Conic', k: 0.0, asphereCoeffs: [] }),
      _row(Infinity, 0.0, 'AqueousHumor', 1.7, { isSto: true }),
      _row(10.2, 4.0, 'CrystallineLens', 4.0, { type: 'Conic', k: -3.1316, asphereCoeffs: [] }),
      _row(-6.0, 16.3203, 'VitreousHumor', 4.0, { type: 'Conic', k: -1.0, asphereCoeffs: [] }),
      _row(-12.0, 0.0, '', 12.0, { isImg: true }),
    ],
    state: _state([543], 0, [0, 15, 30], 'EPD', 3.4),
  }),

  // Infinity-corrected objective traced from the tube side: two weak
  // singlets, the back aperture, a cemented triplet and two cemented doublets
  // with fluorite-type glasses, and the front lens; focal length 3 mm
  // (60x with a 180 mm tube lens).
  'objective-60x': () => ({
    surfaces: [
      _objectAtInfinity(),
      _row(66.86079, 2, 'N-SK11', 1.83),
      _row(-229.61766, 1, '', 1.79),
      _row(-6.15833, 1.5, 'J-LLF2', 1.76),
      _row(-1180.92512, 1, '', 1.94),
      _row(Infinity, 1, '', 1.9101, { isSto: true }),
      _row(26.58704, 1, 'SF5', 2.27),
      _row(-157.36169, 3, 'N-CAF2', 2.33),
      _row(8.64169, 1, 'N-KZFS4', 2.55),
      _row(-24.82065, 0.3, '', 2.56),
      _row(11.45101, 2.5, 'N-FK51', 2.54),
      _row(-4.63303, 1, 'SF5', 2.39),
      _row(-35.2392, 0.3, '', 2.37),
      _row(3.90373, 2.5, 'N-FK51', 2.31),
      _row(-4.21641, 1, 'N-KZFS4', 1.94),
      _row(752.40965, 0.2, '', 1.66),
      _row(2.39193, 2.2, 'N-SK11', 1.46),
      _row(Infinity, 0.69786, '', 0.65),
      _row(Infinity, 0, '', 0.1, { isImg: true }),
    ],
    state: _state(_VISIBLE_FDC, 1, [0, 0.7, 1.0], 'f/#', 0.9),
  }),

  'hubble': () => ({
    surfaces: [
      _objectAtInfinity(),
      _row(Infinity, 4910.01016, '', 1200.0, { detail: 'Entrance plane' }),
      _row(-11040.02286, -4910.01016, 'MIRROR', 1200.0,
        { type: 'Conic', k: -1.001152, asphereCoeffs: [], isSto: true, innerSd: 178.0 }),
      _row(-1349.31166, 6365.20955, 'MIRROR', 178.0, { type: 'Conic', k: -1.483014, asphereCoeffs: [] }),
      _row(-635.38227, 0.0, '', 300.0, { isImg: true }),
    ],
    state: _state([550], 0, [0, 0.15], 'EPD', 2400.0),
  }),

  // Fused-silica relay for 248 nm: 21 elements in positive, negative and
  // positive groups either side of the stop, the rear half mirroring the
  // front, with a weak field flattener before the image.
  'uv-projection': () => ({
    surfaces: [
      _row(Infinity, 110.85884, '', 0.0, { isObj: true }),
      _row(924.63606, 25, 'SiO2_248nm', 66.4),
      _row(-924.63606, 12, '', 67.8),
      _row(924.63606, 25, 'SiO2_248nm', 68.9),
      _row(-924.63606, 12, '', 69.2),
      _row(-711.25851, 25, 'SiO2_248nm', 69.1),
      _row(711.25851, 12, '', 69.9),
      _row(-711.25851, 25, 'SiO2_248nm', 70.4),
      _row(711.25851, 12, '', 73.4),
      _row(924.63606, 25, 'SiO2_248nm', 75.6),
      _row(-924.63606, 12, '', 77.5),
      _row(924.63606, 25, 'SiO2_248nm', 79.5),
      _row(-924.63606, 12, '', 80.3),
      _row(-1027.3734, 25, 'SiO2_248nm', 80.5),
      _row(1027.3734, 12, '', 81.8),
      _row(924.63606, 25, 'SiO2_248nm', 83),
      _row(-924.63606, 12, '', 83.7),
      _row(924.63606, 25, 'SiO2_248nm', 83.8),
      _row(-924.63606, 12, '', 83.4),
      _row(462.31803, 25, 'SiO2_248nm', 81.5),
      _row(Infinity, 0.5, '', 110, { isSto: true }),
      _row(Infinity, 25, 'SiO2_248nm', 79.3),
      _row(-462.31803, 12, '', 77.1),
      _row(924.63606, 25, 'SiO2_248nm', 71.5),
      _row(-924.63606, 12, '', 67.4),
      _row(924.63606, 25, 'SiO2_248nm', 61.6),
      _row(-924.63606, 12, '', 56),
      _row(-1027.3734, 25, 'SiO2_248nm', 50.5),
      _row(1027.3734, 12, '', 43.4),
      _row(924.63606, 25, 'SiO2_248nm', 38.8),
      _row(-924.63606, 12, '', 33.1),
      _row(924.63606, 25, 'SiO2_248nm', 29.8),
      _row(-924.63606, 12, '', 29.9),
      _row(-711.25851, 25, 'SiO2_248nm', 30.5),
      _row(711.25851, 12, '', 31.8),
      _row(-711.25851, 25, 'SiO2_248nm', 32.9),
      _row(711.25851, 12, '', 35),
      _row(924.63606, 25, 'SiO2_248nm', 36.8),
      _row(-924.63606, 12, '', 38.8),
      _row(924.63606, 25, 'SiO2_248nm', 40.2),
      _row(-924.63606, 12, '', 41.5),
      _row(2542.74916, 10, 'SiO2_248nm', 42.3),
      _row(-2542.74916, 49.35641, '', 42.6),
      _row(Infinity, 0, '', 55.7, { isImg: true }),
    ],
    state: _state([248], 0, [0, 32, 48], 'EPD', 220.0, { fieldType: 'object_height', objectNA: 0.133 }),
  }),
};
