// The user's own glasses: kept in local storage, registered with the native side by name, listed and edited in their panel.
// Defines: getCustomGlasses, saveCustomGlasses, registerCustomGlass, registerStoredCustomGlasses, renderCustomGlassesInEl.

const _CUSTOM_GLASSES_KEY = 'customGlasses';
const _CUSTOM_GLASS_COEFFS = ['b1', 'b2', 'b3', 'c1', 'c2', 'c3'];
// The advanced inputs: label, default (N-BK7's Sellmeier terms), step.
const _CUSTOM_GLASS_SELLMEIER_INPUTS = [
  ['b1', 'B1:', '1.03961212', '0.0001'],
  ['b2', 'B2:', '0.23179234', '0.0001'],
  ['b3', 'B3:', '1.01046945', '0.0001'],
  ['c1', 'C1 (µm²):', '0.00600070', '0.000001'],
  ['c2', 'C2 (µm²):', '0.02001791', '0.001'],
  ['c3', 'C3 (µm²):', '103.560653', '1.0'],
];
const _CUSTOM_GLASS_DEFAULT_ND = 1.5168;
const _CUSTOM_GLASS_DEFAULT_VD = 64.17;

function getCustomGlasses() {
  try {
    const list = JSON.parse(localStorage.getItem(_CUSTOM_GLASSES_KEY));
    return Array.isArray(list) ? list : [];
  } catch (_) {
    return [];
  }
}

function saveCustomGlasses(list) {
  try {
    localStorage.setItem(_CUSTOM_GLASSES_KEY, JSON.stringify(list));
  } catch (err) {
    console.error('saving custom glasses failed:', err);
  }
}

// Tells the native registry of one glass. Resolves with null once it is
// registered, or with the refusal's text (an unregistered name resolves as
// before); never rejects.
function registerCustomGlass(g) {
  if (typeof shell === 'undefined' || !shell || !shell.available) return Promise.resolve(null);
  const args = { name: g.name, b1: g.b1, b2: g.b2, b3: g.b3, c1: g.c1, c2: g.c2, c3: g.c3 };
  return Promise.resolve()
    .then(() => shell.invoke('register_custom_glass', args))
    .then(() => null, (err) => String(err && err.message ? err.message : err));
}

// ---------------------------------------------------------------- nd and Vd

// The d, F and C lines, µm.
const _LINE_D_UM = 0.5875618;
const _LINE_F_UM = 0.4861327;
const _LINE_C_UM = 0.6562725;

function _sellmeierIndex(g, wl) {
  const l2 = wl * wl;
  const term = (b, c) => (b === 0 ? 0 : b * l2 / (l2 - c));
  return Math.sqrt(1 + term(g.b1, g.c1) + term(g.b2, g.c2) + term(g.b3, g.c3));
}

// A one-term Sellmeier glass n² = 1 + b1 λ²/(λ² − c1) with index nd at the d
// line and Abbe number vd = (nd − 1)/(nF − nC). For any c1 below λd²,
// b1 = (nd² − 1)(λd² − c1)/λd² gives nd at the d line; the dispersion nF − nC
// then grows from 0 at c1 = 0 without bound as c1 nears λF², so c1 is found by
// bisection. nd > 1 and vd > 0.
function _sellmeierFromNdVd(nd, vd) {
  const want = (nd - 1) / vd;
  const d2 = _LINE_D_UM * _LINE_D_UM;
  const glass = (c1) => ({ b1: (nd * nd - 1) * (d2 - c1) / d2, b2: 0, b3: 0, c1, c2: 1, c3: 1 });
  const dispersion = (c1) => {
    const g = glass(c1);
    return _sellmeierIndex(g, _LINE_F_UM) - _sellmeierIndex(g, _LINE_C_UM);
  };
  let lo = 0;
  let hi = _LINE_F_UM * _LINE_F_UM;
  for (let i = 0; i < 200; i++) {
    const mid = 0.5 * (lo + hi);
    if (mid <= lo || mid >= hi) break;
    if (dispersion(mid) < want) lo = mid;
    else hi = mid;
  }
  return glass(0.5 * (lo + hi));
}

// Start-up: every stored glass in stored order, so the later of two same-named
// glasses wins. Each call is made from a microtask queued behind those of the
// example designs' glasses, so a stored glass of the same name overrides those.
function registerStoredCustomGlasses() {
  for (const g of getCustomGlasses()) {
    if (g && typeof g.name === 'string') registerCustomGlass(g);
  }
}

// ---------------------------------------------------------------- panel

function _customGlassValue(v, digits) {
  const n = Number(v);
  return (v == null || !Number.isFinite(n) ? 0 : n).toFixed(digits);
}

function _customGlassRowsHtml(list, selected) {
  if (!list.length) return '<div class="cg-empty">No custom glasses yet.</div>';
  return list.map((g, i) => {
    const sel = i === selected ? ' style="background:var(--selection, #264F78)"' : '';
    return '<div class="cg-row" data-index="' + i + '"' + sel + '>' +
      '<span class="cg-name">' + escapeHtml(g && g.name) + '</span>' +
      '<span class="cg-num">' + _customGlassValue(g && g.nd, 4) + '</span>' +
      '<span class="cg-num">' + _customGlassValue(g && g.vd, 4) + '</span>' +
      _CUSTOM_GLASS_COEFFS.map(k => '<span class="cg-num">' + _customGlassValue(g && g[k], 6) + '</span>').join('') +
      '</div>';
  }).join('');
}

function renderCustomGlassesInEl(el) {
  // Built once per element: later calls find the panel in place and do nothing.
  if (!el || (el._customGlassesBuilt && el.querySelector(':scope > .cg-root'))) return;
  el._customGlassesBuilt = true;
  el._customGlassSelected = -1;
  el.innerHTML = '<div class="cg-root">' +
    '<div class="cg-bar"><button class="gc-btn cg-add">Add…</button><button class="gc-btn cg-edit">Edit…</button>' +
    '<button class="gc-btn cg-delete">Delete</button>' +
    '<span class="cg-hint">Custom glasses are available by name everywhere in the app.</span></div>' +
    '<div class="cg-head"><span>Name</span><span class="cg-num">nd</span><span class="cg-num">Vd</span>' +
    '<span class="cg-num">B1</span><span class="cg-num">B2</span><span class="cg-num">B3</span>' +
    '<span class="cg-num">C1</span><span class="cg-num">C2</span><span class="cg-num">C3</span></div>' +
    '<div class="cg-list"></div></div>';
  const list = el.querySelector('.cg-list');
  const redraw = () => { list.innerHTML = _customGlassRowsHtml(getCustomGlasses(), el._customGlassSelected); };

  list.addEventListener('click', (e) => {
    const row = e.target.closest('.cg-row');
    if (!row) return;
    el._customGlassSelected = Number(row.getAttribute('data-index'));
    redraw();
  });
  el.querySelector('.cg-add').addEventListener('click', () => _openCustomGlassEditor(el, -1, redraw));
  el.querySelector('.cg-edit').addEventListener('click', () => {
    const i = el._customGlassSelected;
    if (i >= 0 && i < getCustomGlasses().length) _openCustomGlassEditor(el, i, redraw);
  });
  el.querySelector('.cg-delete').addEventListener('click', () => {
    const i = el._customGlassSelected;
    const glasses = getCustomGlasses();
    if (!(i >= 0 && i < glasses.length)) return;
    glasses.splice(i, 1);
    saveCustomGlasses(glasses);
    el._customGlassSelected = -1;
    redraw();
  });
  redraw();
}

// ---------------------------------------------------------------- editor

// The dialog over the pop-up that holds the list (the whole page otherwise),
// following that pop-up while the pointer moves.
function _openCustomGlassEditor(el, index, onSaved) {
  const stored = index >= 0 ? getCustomGlasses()[index] : null;
  const popup = el.closest('.popup-panel');
  const overlay = document.createElement('div');
  overlay.className = 'cg-overlay';
  const place = () => {
    if (popup && popup.isConnected) {
      const r = popup.getBoundingClientRect();
      Object.assign(overlay.style, { left: r.left + 'px', top: r.top + 'px', width: r.width + 'px', height: r.height + 'px' });
    } else {
      Object.assign(overlay.style, { left: '0px', top: '0px', width: '100%', height: '100%' });
    }
  };
  const follow = () => place();
  const close = () => {
    document.removeEventListener('mousemove', follow, true);
    overlay.remove();
  };
  place();
  document.addEventListener('mousemove', follow, true);
  // A click that starts and ends on the dark area closes the dialog.
  let downOnOverlay = false;
  overlay.addEventListener('mousedown', (e) => { downOnOverlay = e.target === overlay; });
  overlay.addEventListener('click', (e) => { if (downOnOverlay && e.target === overlay) close(); });

  const dialog = document.createElement('div');
  dialog.className = 'cg-dialog';
  overlay.appendChild(dialog);
  document.body.appendChild(overlay);

  const draw = (advanced) => {
    const nd = stored ? _customGlassValue(stored.nd, 6) : String(_CUSTOM_GLASS_DEFAULT_ND);
    const vd = stored ? _customGlassValue(stored.vd, 4) : String(_CUSTOM_GLASS_DEFAULT_VD);
    const off = advanced ? ' disabled' : '';
    let html = '<div class="cg-dialog-title">Custom Glass</div>' +
      '<label class="cg-field"><span>Name:</span><input type="text" class="cg-in-name" placeholder="e.g. MY-GLASS1"></label>' +
      '<label class="cg-field"><span>nd (d-line):</span><input type="number" class="cg-in-nd" step="0.001" value="' +
      nd + '"' + off + '></label>' +
      '<label class="cg-field"><span>Vd (Abbe #):</span><input type="number" class="cg-in-vd" step="0.01" value="' +
      vd + '"' + off + '></label>' +
      '<label class="cg-check"><input type="checkbox" class="cg-in-advanced"' + (advanced ? ' checked' : '') +
      '> Enter Sellmeier coefficients directly</label>';
    if (advanced) {
      for (const [key, label, def, step] of _CUSTOM_GLASS_SELLMEIER_INPUTS) {
        const value = stored ? _customGlassValue(stored[key], 8) : def;
        html += '<label class="cg-field"><span>' + label + '</span><input type="number" class="cg-in-' + key +
          '" step="' + step + '" value="' + value + '"></label>';
      }
    }
    html += '<div class="cg-note">nd/Vd are converted to Sellmeier coefficients automatically.<br>' +
      'Use advanced mode if you have published Sellmeier data.</div>' +
      '<div class="cg-buttons"><button class="gc-btn cg-cancel">Cancel</button>' +
      '<button class="gc-btn gc-primary cg-ok">OK</button></div>';
    dialog.innerHTML = html;
    dialog.querySelector('.cg-in-name').value = stored && typeof stored.name === 'string' ? stored.name : '';
    dialog.querySelector('.cg-in-advanced').addEventListener('change', (e) => draw(e.target.checked));
    dialog.querySelector('.cg-cancel').addEventListener('click', close);
    dialog.querySelector('.cg-ok').addEventListener('click', () => {
      const entry = _readCustomGlassDialog(dialog, advanced);
      if (!entry) return;
      const glasses = getCustomGlasses();
      if (index >= 0 && index < glasses.length) glasses[index] = entry;
      else glasses.push(entry);
      saveCustomGlasses(glasses);
      close();
      onSaved();
      // Rows naming the glass trace with it once it is registered.
      registerCustomGlass(entry).then((refused) => {
        if (refused) setStatus('Custom glass ' + entry.name + ' not registered: ' + refused);
        if (typeof requestBackendTrace === 'function') requestBackendTrace();
      });
    });
  };
  draw(!!stored && Object.prototype.hasOwnProperty.call(stored, 'b1'));
  const nameInput = dialog.querySelector('.cg-in-name');
  if (nameInput) nameInput.focus();
}

// The glass the dialog describes, or null (after telling the user) when a
// value cannot be used. Without the advanced inputs the coefficients come
// from nd and Vd (an empty input takes the default).
function _readCustomGlassDialog(dialog, advanced) {
  const name = dialog.querySelector('.cg-in-name').value.trim().toUpperCase();
  if (!name) {
    alert('Enter a glass name.');
    return null;
  }
  const nd = parseFloat(dialog.querySelector('.cg-in-nd').value) || _CUSTOM_GLASS_DEFAULT_ND;
  const vd = parseFloat(dialog.querySelector('.cg-in-vd').value) || _CUSTOM_GLASS_DEFAULT_VD;
  const entry = { name, nd, vd };
  if (advanced) {
    for (const [key, label] of _CUSTOM_GLASS_SELLMEIER_INPUTS) {
      const text = dialog.querySelector('.cg-in-' + key).value.trim();
      const value = text === '' ? NaN : Number(text);
      if (!Number.isFinite(value)) {
        alert(label.replace(/:$/, '') + ' is not a number. Enter every Sellmeier coefficient as a number.');
        return null;
      }
      entry[key] = value;
    }
  } else {
    if (!(nd > 1 && Number.isFinite(nd))) {
      alert('nd must be a number greater than 1.');
      return null;
    }
    if (!(vd > 0 && Number.isFinite(vd))) {
      alert('Vd must be a positive number.');
      return null;
    }
    Object.assign(entry, _sellmeierFromNdVd(nd, vd));
  }
  return entry;
}
