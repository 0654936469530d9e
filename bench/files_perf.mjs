// Times of the page's file operations in headless Chromium through the test
// host: Save and Open of the 44-row UV projection design and a 4× PNG of the
// 2D layout, with their parts. Run by hand (not by CI), after building the
// test host:
//
//   ninja -C build-x brindaso-testhost
//   BRINDASO_BUILD_DIR=build-x node bench/files_perf.mjs [runs]
//
// "Open, end to end" runs from the user's choice of the file (the path known:
// a recent-file row, or the open dialog's answer) to the design shown: rows
// applied, table, tree and layout redrawn and the next frame reached. The
// analysis pass that Open starts runs on asynchronously and is not counted.
import { startApp } from '../tests/browser/harness.mjs';

const runs = Math.max(3, Number(process.argv[2]) || 15);

function stats(values) {
  const v = values.slice().sort((a, b) => a - b);
  const median = v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
  return { median, min: v[0], max: v[v.length - 1] };
}

function line(name, values, unit = 'ms') {
  const s = stats(values);
  const f = (x) => (x >= 100 ? x.toFixed(0) : x.toFixed(1));
  console.log(`${name.padEnd(46)} median ${f(s.median)} ${unit}  (min ${f(s.min)}, max ${f(s.max)}, n ${values.length})`);
}

const app = await startApp();
const { page } = app;
try {
  await page.waitForFunction(() => typeof _startupDone !== 'undefined' && _startupDone);
  await page.evaluate(() => dismissSplash());
  const settled = () => page.waitForFunction(
    () => _traceGeneration > 0 && _traceSettled === _traceGeneration, null, { timeout: 30000 });
  await page.evaluate(() => loadPreset('uv-projection'));
  await settled();
  await app.queueDialogAnswers(['uv.bds']);
  if (!(await page.evaluate(() => saveProjectAs()))) throw new Error('Save As failed');

  // The page's own probes: calls of a few functions timed while an operation
  // runs (wrapping the globals the operations reach through).
  await page.evaluate(() => {
    window.__probe = {};
    const wrap = (name) => {
      const fn = globalThis[name];
      if (typeof fn !== 'function') return;
      globalThis[name] = function (...args) {
        const t0 = performance.now();
        const out = fn.apply(this, args);
        const add = () => { window.__probe[name] = (window.__probe[name] || 0) + performance.now() - t0; };
        if (out && typeof out.then === 'function') out.then(add, add); else add();
        return out;
      };
    };
    ['deserializeProject', 'buildSurfaceTable', 'buildSystemTree', 'drawLayout', 'pushHistory',
      'serializeProject', '_canvasPngBytes'].forEach(wrap);
    for (const name of ['invoke', 'invokeText']) {
      const invoke = shell[name];
      if (typeof invoke !== 'function') continue;
      shell[name] = function (cmd, args) {
        const t0 = performance.now();
        const p = invoke.call(shell, cmd, args);
        const add = () => { window.__probe['invoke:' + cmd] = (window.__probe['invoke:' + cmd] || 0) + performance.now() - t0; };
        p.then(add, add);
        return p;
      };
    }
    // Older pages: the parts under their former names.
    if (typeof _renderPng !== 'function' && typeof _svgToPngDataUrl === 'function') {
      globalThis._renderPng = async (c, scale) => _dataUrlToBytes(await _svgToPngDataUrl(c.querySelector('svg'), scale));
      globalThis._pngByteList = (b) => b;
    }
    window.__nextFrame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  });

  // ---------------------------------------------------------------- Save
  const save = [], saveSer = [], saveWrite = [];
  for (let i = 0; i < runs; i++) {
    await settled();
    const r = await page.evaluate(async () => {
      window.__probe = {};
      const t0 = performance.now();
      const ok = await saveProject();
      return { ok, ms: performance.now() - t0, p: window.__probe };
    });
    if (!r.ok) throw new Error('Save failed');
    save.push(r.ms);
    saveSer.push(r.p.serializeProject || 0);
    saveWrite.push(r.p['invoke:write_file'] || 0);
  }
  console.log('Save of the 44-row UV projection design:');
  line('  Save, end to end', save);
  line('  serializeProject', saveSer);
  line('  write_file through the bridge', saveWrite);

  // ---------------------------------------------------------------- Open
  async function openOnce(duringPass, viaDialog) {
    await settled();
    if (viaDialog) await app.queueDialogAnswers(['uv.bds']);
    return page.evaluate(async ([during, dialog]) => {
      if (during) requestBackendTrace();  // a pass in flight, as after an edit
      window.__probe = {};
      let t0 = performance.now();
      let ok;
      if (dialog) {
        // Time from the dialog's answer: wrap the dialog to mark it.
        const open = shell.dialog.open;
        shell.dialog.open = (o) => open.call(shell.dialog, o).then((v) => { t0 = performance.now(); return v; });
        try { ok = await openProject(); } finally { shell.dialog.open = open; }
      } else {
        ok = await _openFilePath(currentFilePath);
      }
      const t1 = performance.now();
      await window.__nextFrame();
      return { ok, applied: t1 - t0, shown: performance.now() - t0, p: window.__probe };
    }, [duringPass, viaDialog]);
  }
  // The three ways in turn, so that the machine's load falls on each alike.
  const scenarios = [['quiet', false, false], ['a pass in flight', true, false], ['through the open dialog', false, true]];
  const figures = scenarios.map(() => ({
    shown: [], applied: [], read: [], deser: [], table: [], tree: [], layout: [], hist: [],
  }));
  for (let i = 0; i < runs; i++) {
    for (let k = 0; k < scenarios.length; k++) {
      const [, during, dialog] = scenarios[(i + k) % scenarios.length];
      const f = figures[(i + k) % scenarios.length];
      const r = await openOnce(during, dialog);
      if (!r.ok) throw new Error('Open failed');
      f.shown.push(r.shown);
      f.applied.push(r.applied);
      f.read.push(r.p['invoke:read_file'] || 0);
      f.deser.push(r.p.deserializeProject || 0);
      f.table.push(r.p.buildSurfaceTable || 0);
      f.tree.push(r.p.buildSystemTree || 0);
      f.layout.push(r.p.drawLayout || 0);
      f.hist.push(r.p.pushHistory || 0);
    }
  }
  scenarios.forEach(([label], k) => {
    const f = figures[k];
    console.log(`Open of the 44-row design (${label}):`);
    line('  Open, end to end (to the next frame)', f.shown);
    line('  Open, until the design is applied and drawn', f.applied);
    line('  read_file through the bridge', f.read);
    line('  deserializeProject', f.deser);
    line('  buildSurfaceTable', f.table);
    line('  buildSystemTree', f.tree);
    line('  drawLayout', f.layout);
    line('  pushHistory', f.hist);
  });

  // ---------------------------------------------------------------- 4× PNG of the layout
  await settled();
  const png = [], pngDraw = [], pngEncode = [], pngList = [], pngJoin = [], pngJson = [], pngWrite = [];
  let size = 0, pixels = '';
  for (let i = 0; i < Math.min(runs, 8); i++) {
    await settled();
    await app.queueDialogAnswers(['layout.png']);
    const r = await page.evaluate(async () => {
      const content = _contentOf(document.getElementById('layout-panel'));
      // The parts, one by one.
      window.__probe = {};
      const t0 = performance.now();
      const bytes = await _renderPng(content, 4);
      const t1 = performance.now();
      const encode = window.__probe._canvasPngBytes || 0;
      // The argument text, both ways: an array object stringified (invoke)
      // and the bytes joined into the text (invokeText).
      const list = _pngByteList(bytes);
      const t2 = performance.now();
      const body = JSON.stringify({ path: '/dev/null', data: list });
      const t3 = performance.now();
      const joined = '{"path":"/dev/null","data":[' + bytes.join(',') + ']}';
      const t3b = performance.now();
      if (joined !== body) throw new Error('joined text differs from the stringified one');
      const svg = content.querySelector('svg');
      const vb = svg.viewBox.baseVal;
      // The whole export as the user runs it.
      _exportPngScale = 4;
      window.__probe = {};
      const t4 = performance.now();
      const ok = await _exportPanelPngDirect(document.getElementById('layout-panel'));
      const t5 = performance.now();
      const via = typeof shell.invokeText === 'function' ? 'invokeText' : 'invoke';
      return {
        ok, draw: t1 - t0, encode, list: t2 - t1, json: t3 - t2, join: t3b - t3, body: body.length, size: bytes.length,
        whole: t5 - t4, write: window.__probe['invoke:write_bytes'] || 0, via,
        pixels: `${Math.round(vb.width * 4)}x${Math.round(vb.height * 4)}`,
      };
    });
    if (!r.ok) throw new Error('PNG export failed');
    png.push(r.whole);
    pngDraw.push(r.draw);
    pngEncode.push(r.encode);
    pngList.push(r.list);
    pngJoin.push(r.join);
    pngJson.push(r.json);
    pngWrite.push(r.write);
    size = r.size;
    pixels = r.pixels;
    var bodyChars = r.body;
    var via = r.via;
  }
  console.log(`4x PNG of the 2D layout (${pixels} px, ${(size / 1e6).toFixed(2)} MB, ` +
    `${(bodyChars / 1e6).toFixed(2)} M characters of JSON):`);
  line('  export, end to end', png);
  line('  drawing and PNG encoding', pngDraw);
  line('    of which PNG encoding (toBlob, bytes)', pngEncode);
  line('  argument text: byte list (invoke)', pngList);
  line('  argument text: its JSON.stringify (invoke)', pngJson);
  line('  argument text: bytes joined (invokeText)', pngJoin);
  line(`  write_bytes through the bridge (${via})`, pngWrite);

  // The same request sent by Node straight to the host: the transport and
  // the command without the browser.
  const bytes = Array.from({ length: size }, (_, i) => (i * 2654435761) >>> 24);
  const direct = [];
  const body = JSON.stringify({ path: app.path('direct.png'), data: bytes });
  for (let i = 0; i < 5; i++) {
    const t0 = performance.now();
    const res = await fetch(app.host.origin + '/invoke/write_bytes', {
      method: 'POST', body,
      headers: { 'X-Brindaso-Token': app.host.token, 'Content-Type': 'application/json' },
    });
    const reply = await res.json();
    if (!reply.ok) throw new Error('direct write_bytes failed: ' + reply.error);
    direct.push(performance.now() - t0);
  }
  line('  write_bytes sent by Node to the host directly', direct);
} finally {
  await app.close();
}
