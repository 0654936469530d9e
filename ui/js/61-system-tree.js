// The system tree: the rows grouped into lenses, with the first-order
// properties of the design below the outline.

function _treeRadius(v) {
  const x = Number(v);
  return Number.isFinite(x) ? x.toFixed(2) : 'Inf';
}

function _treeLeafHtml(i, text, color) {
  const row = surfaceData[i] || {};
  let tags = '';
  if (_rowHasGlass(row)) {
    const c = getGlassType(row.glass) === 'warning' ? '#FFA726' : '#4FC3F7';
    tags += '<span class="tree-tag" style="margin-left:6px;color:' + c + '">' + escapeHtml(row.glass) + '</span>';
  }
  if (row.isSto) tags += '<span class="tree-tag tree-sto" style="margin-left:6px;color:#FFA726;font-weight:700">STO</span>';
  return '<div class="tree-leaf" data-row-index="' + i + '" style="height:20px;line-height:20px;padding-left:16px;' +
    'cursor:pointer;white-space:nowrap' + (color ? ';color:' + color : '') + '">' + escapeHtml(text) + tags + '</div>';
}

function _surfaceLeafText(i) {
  const r = surfaceData[i] || {};
  return getSurfaceNum(i) + ': R=' + _treeRadius(r.radius) + ', t=' + _treeRadius(r.thick);
}

function _treeItemHtml(cls, headHtml, childrenHtml) {
  return '<div class="tree-item expanded ' + cls + '">' +
    '<div class="tree-row" style="height:22px;line-height:22px;cursor:pointer;white-space:nowrap">' +
    '<span class="tree-arrow" style="display:inline-block;width:14px;transition:transform .1s">▾</span>' + headHtml + '</div>' +
    '<div class="tree-children" style="padding-left:16px">' + childrenHtml + '</div></div>';
}

function _isLensGlass(r) {
  return !!(r && _rowHasGlass(r) && !_isMirrorGlass(r.glass));
}

// Groups of rows in table order: {kind: 'object'|'image'|'lens'|'surface', rows}.
function _treeGroups() {
  const rows = surfaceData;
  const groups = [];
  let i = 0;
  while (i < rows.length) {
    const r = rows[i] || {};
    if (r.isObj) { groups.push({ kind: 'object', rows: [i] }); i++; continue; }
    if (r.isImg) { groups.push({ kind: 'image', rows: [i] }); i++; continue; }
    const next = rows[i + 1];
    if (_isLensGlass(r) && next && !next.isImg) {
      const members = [i];
      let j = i;
      while (j + 1 < rows.length && _isLensGlass(rows[j]) && _isLensGlass(rows[j + 1]) && !rows[j + 1].isImg) {
        j++;
        members.push(j);
      }
      if (j + 1 < rows.length && !rows[j + 1].isImg) members.push(j + 1);
      groups.push({ kind: 'lens', rows: members });
      i = members[members.length - 1] + 1;
      continue;
    }
    groups.push({ kind: 'surface', rows: [i] });
    i++;
  }
  return groups;
}

// Rewrites the first-order figures in place (after a trace pass brings the
// first-order reply), keeping the outline and its folds.
function refreshTreeFirstOrder() {
  const old = document.querySelector('#system-tree .tree-first-order');
  if (!old) return;
  const collapsed = old.classList.contains('collapsed');
  old.insertAdjacentHTML('afterend', _firstOrderHtml());
  const fresh = old.nextElementSibling;
  old.remove();
  if (collapsed) toggleTree(fresh.querySelector('.tree-row'));
}

function _firstOrderHtml() {
  let p = {};
  try { if (typeof computeProperties === 'function') p = computeProperties() || {}; } catch (_) { p = {}; }
  const ok = (v) => typeof v === 'number' && Number.isFinite(v);
  const len = (v) => (ok(v) ? v.toFixed(3) + ' mm' : '—');
  const items = [
    ['EFL', len(p.efl)], ['BFL', len(p.bfl)], ['f/#', ok(p.fnum) ? 'f/' + p.fnum.toFixed(2) : '—'],
    ['NA (image)', ok(p.na) ? p.na.toFixed(4) : '—'], ['EPD', len(p.entrancePupilDiam)], ['Total Length', len(p.totalLength)],
  ];
  return '<div class="tree-item expanded tree-first-order" style="margin-top:8px">' +
    '<div class="tree-row" style="height:22px;line-height:22px;cursor:pointer;font-weight:600">' +
    '<span class="tree-arrow" style="display:inline-block;width:14px">▾</span>First-order Properties</div>' +
    '<div class="tree-children" style="padding-left:16px">' + items.map(([k, v]) =>
      '<div class="tree-prop" data-prop="' + k + '" style="height:20px;line-height:20px;display:flex;justify-content:space-between;padding-right:6px">' +
      '<span style="color:#A0A0A0">' + k + '</span><span class="tree-prop-value" style="font-family:var(--mono,monospace)">' +
      escapeHtml(v) + '</span></div>').join('') + '</div></div>';
}

function buildSystemTree() {
  const tree = document.getElementById('system-tree');
  if (!tree) return;
  let lensNo = 0;
  const children = _treeGroups().map(g => {
    const i = g.rows[0];
    if (g.kind === 'object') return _treeLeafHtml(i, 'Object', '#606060');
    if (g.kind === 'image') return _treeLeafHtml(i, 'Image', '#A0A0A0');
    if (g.kind === 'surface') return _treeLeafHtml(i, _surfaceLeafText(i));
    lensNo++;
    const head = '<span class="tree-lens-title" style="color:#66BB6A">Lens ' + lensNo + ' (' +
      escapeHtml(surfaceData[i].glass) + ')</span>';
    return _treeItemHtml('tree-lens', head, g.rows.map(k => _treeLeafHtml(k, _surfaceLeafText(k))).join(''));
  }).join('');
  tree.innerHTML = _treeItemHtml('tree-root', '<span>Optical System</span>', children) + _firstOrderHtml();
  _wireSystemTree(tree);
  if (typeof _refreshAnalysisPanels === 'function') _refreshAnalysisPanels('system-tree');
}

function toggleTree(rowEl) {
  const item = rowEl && rowEl.closest('.tree-item');
  if (!item) return;
  const collapse = !item.classList.contains('collapsed');
  item.classList.toggle('collapsed', collapse);
  item.classList.toggle('expanded', !collapse);
  const kids = item.querySelector(':scope > .tree-children');
  if (kids) kids.style.display = collapse ? 'none' : '';
  const arrow = item.querySelector(':scope > .tree-row > .tree-arrow');
  if (arrow) arrow.style.transform = collapse ? 'rotate(-90deg)' : '';
}

function _wireSystemTree(tree) {
  if (tree._treeWired) return;
  tree._treeWired = true;
  const collapseBtn = document.getElementById('btn-tree-collapse');
  if (collapseBtn) collapseBtn.addEventListener('click', collapseSystemTree);
  tree.addEventListener('click', (e) => {
    const leaf = e.target.closest('.tree-leaf');
    if (leaf) { selectSurfaceRow(Number(leaf.getAttribute('data-row-index'))); return; }
    const row = e.target.closest('.tree-row');
    if (row) toggleTree(row);
  });
}

// "Collapse All" folds every lens group and the properties section.
function collapseSystemTree() {
  document.querySelectorAll('#system-tree .tree-lens, #system-tree .tree-first-order').forEach(item => {
    if (!item.classList.contains('collapsed')) toggleTree(item.querySelector('.tree-row'));
  });
}
