// The test host's doors: one Host and at most one Origin, both ours (an empty
// Origin is not ours); the page files and event stream only for the page
// itself or a top-level load; no reply may be framed. A page of another port
// of 127.0.0.1 is the same site, so the browser sends it the cookie: the host
// must still refuse it.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { connect } from 'node:net';
import { request } from 'node:http';
import { after, before, test } from 'node:test';
import { startApp } from './harness.mjs';

let app;
before(async () => { app = await startApp(); });
after(async () => { await app?.close(); });

// The status of one request written as raw lines, so that headers can be
// repeated or left empty as no HTTP client library would send them.
function rawStatus(host, headerLines) {
  const u = new URL(host.origin);
  return new Promise((resolve, reject) => {
    const socket = connect(Number(u.port), u.hostname, () => {
      socket.end(['POST /invoke/trace_test HTTP/1.1', ...headerLines, 'X-Brindaso-Token: ' + host.token,
        'Content-Length: 2', 'Connection: close', '', '{}'].join('\r\n'));
    });
    let data = '';
    socket.on('data', (chunk) => { data += chunk; });
    socket.on('end', () => resolve(Number(data.split(' ')[1])));
    socket.on('error', reject);
  });
}

function getPage(host, pathname, headers) {
  const u = new URL(host.origin);
  return new Promise((resolve, reject) => {
    const req = request({ host: u.hostname, port: u.port, path: pathname, method: 'GET',
      headers: { Cookie: 'brindaso_token=' + host.token, ...headers } }, (res) => {
      res.resume();
      resolve({ status: res.statusCode, headers: res.headers });
    });
    req.on('error', reject);
    req.end();
  });
}

test('Host once and ours, Origin at most once, ours and not empty', async () => {
  const { host } = app;
  const ours = 'Host: ' + new URL(host.origin).host;
  const cases = [
    [[ours], 200],
    [[ours, 'Origin: ' + host.origin], 200],
    [[ours, 'Origin:'], 403],
    [[ours, 'Origin:   '], 403],
    [[ours, 'Origin: ' + host.origin, 'Origin: http://evil.example'], 403],
    [[ours, ours], 421],
    [[ours, 'Host: evil.example'], 421],
    [['Host: evil.example', ours], 421],
  ];
  for (const [lines, status] of cases) {
    assert.equal(await rawStatus(host, lines), status, lines.join(' | '));
  }
});

test('page files and events go only to the page itself or a top-level load, never framed', async () => {
  const { host } = app;
  for (const [site, status] of [['same-origin', 200], ['none', 200], ['same-site', 403], ['cross-site', 403]]) {
    for (const pathname of ['/index.html', '/app.js']) {
      const res = await getPage(host, pathname, { 'Sec-Fetch-Site': site });
      assert.equal(res.status, status, site + ' ' + pathname);
      assert.equal(res.headers['x-frame-options'], 'DENY');
      assert.equal(res.headers['content-security-policy'], "frame-ancestors 'none'");
    }
  }
  // A client without fetch metadata is no browser: it needs the secret only.
  assert.equal((await getPage(host, '/index.html', {})).status, 200);
});

test('a page on another port of 127.0.0.1 can neither run the page scripts nor frame the page', async () => {
  const { host } = app;
  const html = `<!doctype html><title>other</title>
    <script>window.__script = new Promise((resolve) => {
      const s = document.createElement('script');
      s.src = ${JSON.stringify(host.origin + '/app.js')};
      s.onload = () => resolve('ran'); s.onerror = () => resolve('refused');
      document.head.appendChild(s);
    });</script>
    <iframe id="f" src="${host.origin}/index.html"></iframe>`;
  const other = createServer((req, res) => { res.setHeader('Content-Type', 'text/html'); res.end(html); });
  await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
  const page = await app.context.newPage();
  try {
    await page.goto(`http://127.0.0.1:${other.address().port}/`, { waitUntil: 'load' });
    assert.equal(await page.evaluate(() => window.__script), 'refused');
    assert.equal(await page.evaluate(() => typeof shell), 'undefined');
    // The frame holds no page of ours: its document is an error page.
    const frame = page.frames().find((f) => f !== page.mainFrame());
    const title = frame ? await frame.evaluate(() => document.title).catch(() => '') : '';
    assert.doesNotMatch(title, /Brindaso/);
  } finally {
    await page.close();
    other.close();
  }
  // The page itself still loads and runs.
  assert.equal(await app.page.evaluate(() => shell.available), true);
});
