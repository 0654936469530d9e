// The page's bridge against the test host: the page loads, commands
// round-trip with the router's texts, events arrive, dialogs and window
// requests reach the host, and requests without the secret or from elsewhere
// are refused.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { request } from 'node:http';
import { after, before, test } from 'node:test';
import { hostRequest, startApp } from './harness.mjs';

let app;
before(async () => { app = await startApp(); });
after(async () => { await app?.close(); });

test('the page loads with a connected shell', async () => {
  assert.equal(await app.page.evaluate(() => shell.available), true);
  assert.match(await app.page.title(), /Brindaso/);
});

test('commands round-trip through the page with the router texts', async () => {
  writeFileSync(app.path('in.txt'), '\ufeffline 1\r\nline 2');
  assert.deepEqual(await app.invoke('read_file', { path: app.path('in.txt') }),
    { ok: true, value: '\ufeffline 1\r\nline 2' });
  assert.deepEqual(await app.invoke('write_bytes', { path: app.path('b.bin'), data: [0, 1, 255] }),
    { ok: true, value: null });
  assert.deepEqual([...readFileSync(app.path('b.bin'))], [0, 1, 255]);

  const cases = [
    ['Read_file', { path: 'x' }, 'Command Read_file not found'],
    ['no_such_command', {}, 'Command no_such_command not found'],
    ['write_bytes', { path: app.path('c.bin'), data: [256] },
      'invalid args `data` for command `write_bytes`: invalid value: integer `256`, expected u8'],
    ['read_file', {}, 'invalid args `path` for command `read_file`: command read_file missing required key path'],
    ['read_file', { path: app.path('missing.txt') }, 'No such file or directory (os error 2)'],
  ];
  for (const [cmd, args, error] of cases) {
    assert.deepEqual(await app.invoke(cmd, args), { ok: false, error }, cmd);
  }
});

test('calls are answered in the order the page made them', async () => {
  const target = app.path('order.txt');
  const results = await app.page.evaluate((p) => {
    const calls = [];
    for (let i = 0; i < 20; i++) {
      calls.push(shell.invoke('write_file', { path: p, content: 'v' + i }));
      calls.push(shell.invoke('read_file', { path: p }));
    }
    return Promise.all(calls);
  }, target);
  for (let i = 0; i < 20; i++) assert.equal(results[2 * i + 1], 'v' + i);
});

test('an event sent by the native side reaches the page', async () => {
  await app.page.evaluate(() => {
    window.__got = [];
    return shell.listen('opt-progress', (e) => window.__got.push(e));
  });
  await app.emit('opt-progress', { iter: 3, merit: 0.5 });
  await app.page.waitForFunction(() => window.__got.length === 1);
  assert.deepEqual(await app.page.evaluate(() => window.__got),
    [{ event: 'opt-progress', payload: { iter: 3, merit: 0.5 } }]);
});

test('dialogs take the queued answers and window requests reach the host', async () => {
  await app.queueDialogAnswers(['saved.bds', null]);
  const [saved, cancelled] = await app.page.evaluate(async () => [
    await shell.dialog.save({ title: 'Save', defaultPath: 'system.bds', filters: [{ name: 'BDS Files', extensions: ['bds'] }] }),
    await shell.dialog.open({ title: 'Open', filters: [] }),
  ]);
  assert.equal(saved, app.path('saved.bds'));
  assert.equal(cancelled, null);
  assert.equal((await app.queueDialogAnswers(['../outside.bds'])).status, 400);

  await app.page.evaluate(async () => {
    await shell.window.setTitle('Brindaso — a.bds');
    await shell.window.setFullscreen(!(await shell.window.isFullscreen()));
  });
  const state = await app.state();
  assert.equal(state.title, 'Brindaso — a.bds');
  assert.equal(state.fullscreen, true);
  assert.equal(state.dialogs[0].defaultPath, 'system.bds');
});

test('a close request runs the page handler, which may cancel it', async () => {
  // When the page has its own close handler, its prompt decides the second
  // request; only ours is checked then.
  const pageHandles = (await app.state()).interceptClose;
  const before = (await app.state()).closeRequests;
  await app.page.evaluate(() => {
    window.__asked = 0;
    window.__keep = true;
    return shell.window.onCloseRequested(async (e) => { window.__asked++; if (window.__keep) e.preventDefault(); });
  });
  await app.requestClose();
  await app.page.waitForFunction(() => window.__asked === 1);
  assert.equal((await app.state()).closeRequests, before);
  await app.page.evaluate(() => { window.__keep = false; });
  await app.requestClose();
  await app.page.waitForFunction(() => window.__asked === 2);
  if (pageHandles) return;
  await app.waitForState((s) => s.closeRequests === before + 1);
});

test('requests without the secret, with a foreign Host or Origin are refused', async () => {
  const { host } = app;
  const call = (headers) => hostRequest(host, 'POST', '/invoke/read_file', { path: '/etc/hostname' }, headers);
  assert.equal((await call({})).status, 200);
  assert.equal((await call({ 'X-Brindaso-Token': 'wrong' })).status, 401);
  assert.equal((await call({ Origin: 'http://evil.example' })).status, 403);
  assert.equal((await call({ Origin: host.origin })).status, 200);
  const wrongHost = await new Promise((resolve, reject) => {
    const u = new URL(host.origin);
    const req = request({ host: u.hostname, port: u.port, path: '/invoke/read_file', method: 'POST',
      headers: { Host: 'localhost:' + u.port, 'X-Brindaso-Token': host.token } }, (res) => { res.resume(); resolve(res.statusCode); });
    req.on('error', reject);
    req.end('{"path":"/etc/hostname"}');
  });
  assert.equal(wrongHost, 421);
  // The page files need the secret too.
  assert.equal((await fetch(host.origin + '/index.html')).status, 401);
  // fetch() cannot forge Host; the page from a foreign origin cannot reach it either.
  const foreign = await app.page.evaluate(async (origin) => {
    try {
      const r = await fetch(origin.replace('127.0.0.1', 'localhost') + '/index.html');
      return r.status;
    } catch (e) { return 'blocked'; }
  }, host.origin);
  assert.ok(foreign === 421 || foreign === 'blocked', String(foreign));
});
