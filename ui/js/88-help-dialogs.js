// Help: the Updates dialog, the splash's update notice and install flow, the
// keyboard shortcuts list, the about box and the problem report.
// Defines: _updateInfo, showUpdatesDialog, _checkUpdateInBackground, _refreshUpdateSection,
// _populateUpdateSection, showShortcutsDialog, showAboutDialog, showBugReportDialog, _reportServerOrigin.

var _updateInfo = null;

const _APP_VERSION = '0.2.0';
const _MAKER_ORIGIN = 'https://www.brindaso.com';
const _REPORT_SERVER_KEY = 'reportServer';
const _REPORT_TIMEOUT_MS = 20000;
const _UPDATE_GREEN = '#66bb6a';
const _UPDATE_RED = '#EF5350';
const _UPDATE_ORANGE = '#FFA726';
const _INSTALL_BLUE = '#4FC3F7';

function _hasInvokeBridge() {
  return typeof shell !== 'undefined' && !!shell && !!shell.available && typeof shell.invoke === 'function';
}

function _helpErrorText(err) {
  if (err == null) return 'unknown error';
  if (typeof err === 'string') return err;
  if (typeof err.message === 'string' && err.message) return err.message;
  return String(err);
}

function _helpEl(tag, cssText, text) {
  const e = document.createElement(tag);
  if (cssText) e.style.cssText = cssText;
  if (text != null) e.textContent = String(text);
  return e;
}

// ---------------------------------------------------------------- Updates dialog

function _versionRow(label, valueHtml) {
  return '<div style="display:flex;justify-content:space-between;align-items:baseline;gap:16px;padding:3px 0">' +
    '<span style="color:#A0A0A0">' + label + '</span>' +
    '<span style="font-family:var(--mono);color:#E0E0E0">' + valueHtml + '</span></div>';
}

async function showUpdatesDialog() {
  let info = null;
  setStatus('Checking for updates…');
  try { info = await shell.invoke('update_check', {}); } catch (_) { info = null; }
  setStatus('Ready');
  if (!info || typeof info !== 'object') info = null;

  const version = info && typeof info.latest_version === 'string' ? info.latest_version : '—';
  const hasUpdate = !!(info && info.has_update === true);
  const notes = info && typeof info.notes === 'string' ? info.notes : '';

  let body;
  if (hasUpdate) {
    body = _versionRow('Current version', escapeHtml(_APP_VERSION) + ' (installed)') +
      _versionRow('Available version', escapeHtml(version) +
        '<span style="color:' + _UPDATE_GREEN + '"> ✓</span>');
  } else {
    body = _versionRow('Current version', escapeHtml(version)) +
      _versionRow('Available version', escapeHtml(version) + ' (up to date)');
  }
  if (notes) {
    body += '<div class="update-notes">' + escapeHtml(notes) + '</div>';
  }

  const dimmed = hasUpdate ? '' : 'opacity:0.35;cursor:default;pointer-events:none';
  const answer = showModal('Updates', body, {
    width: 340, okOnly: true,
    extraButtons: [{ label: 'Update', result: 'update', style: dimmed }],
  });
  // Without an update the button is inert for the mouse and the keyboard alike.
  const btn = document.querySelector('#modal-footer .modal-extra-btn[data-result="update"]');
  if (btn && !hasUpdate) { btn.disabled = true; btn.tabIndex = -1; }

  const result = await answer;
  if (result !== 'update' || !hasUpdate) return;
  const url = typeof info.download_url === 'string' ? info.download_url : '';
  if (!url) return;
  setStatus('Downloading update…');
  try {
    await shell.invoke('update_download_only', { downloadUrl: url });
    await shell.invoke('update_install_downloaded', {});
  } catch (err) {
    await showModal('Update Error',
      '<div style="color:#ef5350;font-size:13px;white-space:pre-wrap">' + escapeHtml(_helpErrorText(err)) + '</div>',
      { okOnly: true });
  }
  setStatus('Ready');
}

// ---------------------------------------------------------------- splash update notice

// The splash names its pill parts by id or by class; either finds them.
function _splashPart(name) {
  return document.getElementById(name) || document.querySelector('.' + name);
}

// While a required update holds the splash, no shortcut reaches the page
// behind it; keys still act on the splash's own focused button.
function _blockKeysBehindForcedSplash(e) {
  if (typeof _splashEl === 'undefined' || !_splashEl || !_splashEl.isConnected) {
    window.removeEventListener('keydown', _blockKeysBehindForcedSplash, true);
    return;
  }
  if (typeof _modalIsOpen === 'function' && _modalIsOpen()) return;
  e.stopPropagation();
}

function _showUpdatePill(info) {
  const dot = _splashPart('splash-pill-dot');
  const text = _splashPart('splash-pill-text');
  const pill = document.getElementById('splash-update-pill') || (dot && dot.parentElement);
  if (!pill || !dot || !text) return;
  const color = info.is_forced ? _UPDATE_RED : _UPDATE_ORANGE;
  dot.textContent = '●';
  dot.style.color = color;
  text.textContent = info.is_forced ? 'Update Required' : 'Update Available';
  text.style.color = color;
  pill.style.display = 'flex';
}

function _disableSplashActions() {
  const root = (typeof _splashEl !== 'undefined' && _splashEl) ? _splashEl : document;
  root.querySelectorAll('.splash-action').forEach((row) => {
    row.dataset.disabled = '1';
    row.style.opacity = '0.35';
    row.style.cursor = 'default';
    row.style.background = '';
  });
  window.addEventListener('keydown', _blockKeysBehindForcedSplash, true);
}

// After a failed install of a required update the user may go on to the
// designs: the splash rows act again and shortcuts reach the page. The
// update is asked for again at the next start.
function _continueWithoutUpdate() {
  const root = (typeof _splashEl !== 'undefined' && _splashEl) ? _splashEl : document;
  root.querySelectorAll('.splash-action').forEach((row) => {
    row.dataset.disabled = '';
    row.style.opacity = '';
    row.style.cursor = 'pointer';
  });
  window.removeEventListener('keydown', _blockKeysBehindForcedSplash, true);
  const btn = document.getElementById('splash-continue-btn');
  if (btn) btn.remove();
  setStatus('Update not installed — it will be offered again at the next start');
}

function _checkUpdateInBackground() {
  if (!_hasInvokeBridge()) return;
  _refreshUpdateSection();
  const quiet = () => {
    // The background check is silent: a failed one just takes the section away.
    const sec = document.getElementById('splash-update-section');
    if (sec && !_updateInfo) sec.style.display = 'none';
  };
  shell.invoke('update_check', {}).then((info) => {
    if (!info || typeof info !== 'object') { quiet(); return; }
    _updateInfo = info;
    if (info.has_update === true) {
      _showUpdatePill(info);
      if (info.is_forced === true) _disableSplashActions();
    }
    _refreshUpdateSection();
  }, quiet);
}

function _refreshUpdateSection() {
  const sec = document.getElementById('splash-update-section');
  if (sec) _populateUpdateSection(sec);
}

// The date a grace period ends: release date plus seven days, local, e.g. "Mar 4, 2026".
function _graceEndText(releaseUnix) {
  const t = Number(releaseUnix);
  if (!Number.isFinite(t) || t === 0) return '';
  const d = new Date((t + 7 * 86400) * 1000);
  if (Number.isNaN(d.getTime())) return '';
  return d.toLocaleDateString(undefined, { month: 'short', day: 'numeric', year: 'numeric' });
}

function _updateHeadline(info) {
  const v = 'v' + String(info.latest_version == null ? '' : info.latest_version);
  if (info.is_forced) return v + ' required, grace period expired ' + _graceEndText(info.release_date_unix);
  const days = Number(info.days_remaining);
  const n = Number.isFinite(days) ? Math.ceil(days) : 0;
  return v + ' available, ' + n + ' day' + (n === 1 ? '' : 's') + ' remaining';
}

const _INSTALL_BTN_CSS = 'display:block;width:100%;height:36px;margin-top:10px;border:none;border-radius:5px;' +
  'font-size:12px;font-weight:600;cursor:pointer';

function _setInstallLook(btn, text, bg, fg) {
  btn.textContent = text;
  btn.style.background = bg;
  btn.style.color = fg;
}

function _populateUpdateSection(sec) {
  sec.replaceChildren();
  sec.style.display = '';
  sec.style.padding = '0 20px 16px';
  sec.appendChild(_helpEl('div', 'height:1px;background:#383838;margin-bottom:12px'));
  const info = _updateInfo;

  if (!info) {
    sec.appendChild(_helpEl('div', 'font-size:11px;color:#555', 'Checking for updates…'));
    return;
  }

  const line = _helpEl('div', 'display:flex;align-items:center;gap:8px');
  if (info.has_update !== true) {
    line.appendChild(_helpEl('span', 'font-size:10px;color:' + _UPDATE_GREEN, '●'));
    line.appendChild(_helpEl('span', 'font-size:12px;color:#C0C0C0;white-space:pre',
      'Up to date  ·  v' + String(info.latest_version == null ? '' : info.latest_version)));
    sec.appendChild(line);
    const btn = _helpEl('button', _INSTALL_BTN_CSS + ';cursor:default', 'Install Update');
    btn.id = 'splash-install-btn';
    btn.disabled = true;
    btn.style.background = '#3A3A3A';
    btn.style.color = '#777';
    sec.appendChild(btn);
    return;
  }

  line.appendChild(_helpEl('span', 'font-size:10px;color:' + (info.is_forced ? _UPDATE_RED : _UPDATE_ORANGE), '●'));
  line.appendChild(_helpEl('span', 'font-size:13px;font-weight:600;color:#E0E0E0', _updateHeadline(info)));
  sec.appendChild(line);
  if (typeof info.notes === 'string' && info.notes) {
    sec.appendChild(_helpEl('div', 'font-size:11px;font-style:italic;color:#A0A0A0;margin-top:6px;' +
      'white-space:pre-wrap;max-height:48px;overflow:auto', info.notes));
  }

  const btn = _helpEl('button', _INSTALL_BTN_CSS);
  btn.id = 'splash-install-btn';
  const failure = _helpEl('div', 'display:none;font-size:11px;color:#EF5350;margin-top:6px;white-space:pre-wrap');
  failure.className = 'splash-install-error';
  const hint = _helpEl('div', 'display:none;font-size:11px;color:#888;text-align:center;margin-top:6px',
    'Drag Brindaso to Applications in the DMG. If asked to replace, click Replace. Then reopen the app.');
  hint.className = 'splash-install-hint';
  // What the next click does: 'install', 'download' or 'quit'. The label
  // always names it.
  let step = info.pre_downloaded === true ? 'install' : 'download';
  const ready = () => {
    btn.disabled = false;
    if (step === 'install') _setInstallLook(btn, 'Install Update', _INSTALL_BLUE, '#111');
    else _setInstallLook(btn, 'Download & Install', _INSTALL_BLUE, '#111');
  };
  ready();

  // A required update that cannot be installed (a refused installer, no
  // network) never locks the user out: the button stays to retry, and a
  // second one continues to the designs.
  const cont = _helpEl('button', _INSTALL_BTN_CSS + ';display:none;background:#3A3A3A;color:#E0E0E0;height:30px',
    'Continue without updating');
  cont.id = 'splash-continue-btn';
  cont.disabled = true;
  cont.addEventListener('click', _continueWithoutUpdate);
  const fail = (err) => {
    failure.textContent = _helpErrorText(err);
    failure.style.display = '';
    if (info.is_forced === true && cont.isConnected) { cont.disabled = false; cont.style.display = 'block'; }
    ready();
  };

  btn.addEventListener('click', async () => {
    if (!_hasInvokeBridge() || btn.disabled) return;
    btn.disabled = true;
    failure.style.display = 'none';
    if (step === 'quit') {
      try { await shell.invoke('quit_app', {}); } catch (_) {
        try { await shell.window.close(); } catch (_) { /* nothing more to do */ }
      }
      btn.disabled = false;
      return;
    }
    if (step === 'download') {
      _setInstallLook(btn, 'Downloading…', '#555', '#DDD');
      try {
        await shell.invoke('update_download_only', { downloadUrl: String(info.download_url || '') });
      } catch (err) { fail(err); return; }
      info.pre_downloaded = true;
    }
    _setInstallLook(btn, 'Opening…', _INSTALL_BLUE, '#111');
    try {
      await shell.invoke('update_install_downloaded', {});
    } catch (err) { fail(err); return; }
    step = 'quit';
    btn.disabled = false;
    _setInstallLook(btn, 'Quit Brindaso', _UPDATE_GREEN, '#FFF');
    hint.style.display = '';
  });

  sec.appendChild(btn);
  sec.appendChild(failure);
  sec.appendChild(cont);
  sec.appendChild(hint);
}

// ---------------------------------------------------------------- shortcuts and about

function _shortcutRows() {
  const M = _isMac ? '⌘' : 'Ctrl';
  // A key list: plain strings are keys, { sep } is the text between them.
  const plus = { sep: '+' };
  const or = { sep: ' / ' };
  return [
    ['New System', [M, plus, 'N']],
    ['Open Project', [M, plus, 'O']],
    ['Save Project', [M, plus, 'S']],
    ['Save As…', [M, plus, 'Shift', plus, 'S']],
    ['Undo', [M, plus, 'Z']],
    ['Redo', [M, plus, 'Shift', plus, 'Z']],
    ['Duplicate Surface', [M, plus, 'D']],
    ['Delete Surface', ['Delete']],
    ['Insert Surface', ['Insert', or, M, plus, 'I']],
    ['Spot Diagram', ['F5']],
    ['MTF', ['F6']],
    ['Refresh All', ['F9']],
    ['Full Screen', ['F11']],
    ['Select Surface Up/Down', ['↑', or, '↓']],
    ['Cancel/Close', ['Esc']],
    ['Zoom 2D Layout', ['Scroll Wheel']],
    ['Pan 2D Layout', ['Click + Drag']],
  ];
}

function showShortcutsDialog() {
  let html = '<div class="shortcuts-grid">';
  for (const [action, keys] of _shortcutRows()) {
    html += '<span class="shortcut-action">' + escapeHtml(action) + '</span><span class="shortcut-keys">';
    for (const k of keys) {
      html += typeof k === 'string'
        ? '<span class="shortcut-key">' + escapeHtml(k) + '</span>'
        : '<span class="shortcut-sep">' + escapeHtml(k.sep) + '</span>';
    }
    html += '</span>';
  }
  html += '</div>';
  return showModal('Keyboard Shortcuts', html, { okOnly: true });
}

function showAboutDialog() {
  const html = '<div class="about-box">' +
    '<div class="about-name">Brindaso</div>' +
    '<div class="about-tagline">Optical Design Software</div>' +
    '<div class="about-version">Version ' + _APP_VERSION + '</div></div>';
  return showModal('About Brindaso', html, { width: 360, okOnly: true });
}

// ---------------------------------------------------------------- problem report

// The report server's origin: the "reportServer" page setting when it is an
// http(s) address, else the maker's site.
function _reportServerOrigin() {
  let stored = null;
  try { stored = localStorage.getItem(_REPORT_SERVER_KEY); } catch (_) { stored = null; }
  if (typeof stored === 'string' && stored.trim()) {
    try {
      const u = new URL(stored.trim());
      if (u.protocol === 'http:' || u.protocol === 'https:') return u.origin;
    } catch (_) { /* not an address */ }
  }
  return _MAKER_ORIGIN;
}

function _buildBugReport(descriptionText) {
  const description = String(descriptionText == null ? '' : descriptionText).trim();
  return {
    description: description || '(no description)',
    version: _APP_VERSION,
    ts: new Date().toISOString(),
    state: { surfaces: surfaceData, system: systemState },
  };
}

// Posts the report; answers null when the server took it, else the reason.
async function _sendBugReport(report) {
  const controller = typeof AbortController === 'function' ? new AbortController() : null;
  const timer = controller ? setTimeout(() => controller.abort(), _REPORT_TIMEOUT_MS) : null;
  try {
    const res = await fetch(_reportServerOrigin() + '/report.php', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(report),
      signal: controller ? controller.signal : undefined,
    });
    const text = await res.text();
    let reply;
    try { reply = JSON.parse(text); } catch (_) { return 'the server did not answer with JSON'; }
    if (reply && typeof reply === 'object' && reply.ok === true) return null;
    const why = reply && typeof reply === 'object' ? reply.error : null;
    return (typeof why === 'string' && why) ? why : 'server error';
  } catch (err) {
    if (err && err.name === 'AbortError') return 'the server did not answer in time';
    return _helpErrorText(err);
  } finally {
    if (timer) clearTimeout(timer);
  }
}

async function showBugReportDialog() {
  const body =
    '<div style="font-size:12px;color:#A0A0A0;line-height:1.45;margin-bottom:10px">' +
    'Describe what you were doing and what went wrong. Your current system state will be attached ' +
    'automatically so the issue can be reproduced.</div>' +
    '<textarea id="bug-desc-ta" class="bug-desc-ta" ' +
    'placeholder="Steps to reproduce, expected behavior, what actually happened…"></textarea>';
  const answer = showModal('Report a Bug', body, { width: 480, okLabel: 'Send Report', cancelLabel: 'Cancel' });
  const ta = document.getElementById('bug-desc-ta');
  if (ta) ta.focus();
  const result = await answer;
  if (result !== 'ok') return;

  const report = _buildBugReport(ta ? ta.value : '');
  setStatus('Sending report…');
  const failure = await _sendBugReport(report);
  setStatus('Ready');
  if (failure == null) {
    await showModal('Report Sent', 'Thanks — your bug report was sent successfully.', { width: 340, okOnly: true });
  } else {
    await showModal('Send Failed', 'Could not send report: ' + escapeHtml(failure), { width: 360, okOnly: true });
  }
}
