// The test host's way of carrying many calls at once: calls the page makes in
// one turn travel as one batch, each answered on its own (values, error texts
// and order as if sent one by one), and large bodies arrive intact.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.mjs';

let app;
const posts = [];
before(async () => {
  app = await startApp();
  app.page.on('request', (req) => { if (req.method() === 'POST') posts.push(new URL(req.url()).pathname); });
});
after(async () => { await app?.close(); });

test('calls made together are answered one by one, in the order they were made', async () => {
  const { page } = app;
  const a = app.path('batch-a.txt');
  const b = app.path('batch-b.txt');
  posts.length = 0;
  const got = await page.evaluate(async ([a, b]) => {
    const settle = (p) => p.then((value) => ({ value }), (error) => ({ error }));
    // One turn: writes and reads of the same files interleaved, a command that
    // does not exist and one whose arguments are refused.
    const calls = [
      shell.invoke('write_file', { path: a, content: 'first' }),
      shell.invoke('read_file', { path: a }),
      shell.invoke('write_file', { path: a, content: 'second' }),
      shell.invoke('no_such_command', {}),
      shell.invoke('read_file', { path: a }),
      shell.invoke('write_file', { path: b, content: 'b' }),
      shell.invoke('read_file', { path: 42 }),
      shell.invoke('read_file', { path: b }),
      shell.invoke('trace_test', {}),
    ].map(settle);
    const batched = await Promise.all(calls);
    // The same command alone gives the same answer.
    const alone = await settle(shell.invoke('trace_test', {}));
    return { batched, alone };
  }, [a, b]);
  const r = got.batched;
  assert.deepEqual(r.slice(0, 3).map((x) => x.value), [null, 'first', null]);
  assert.equal(r[3].error, 'Command no_such_command not found');
  assert.equal(r[4].value, 'second');
  assert.equal(r[5].value, null);
  assert.match(r[6].error, /invalid type: integer `42`, expected a string/);
  assert.equal(r[7].value, 'b');
  // (its message carries the time the trace took)
  const { message: m1, ...batchedTrace } = r[8].value;
  const { message: m2, ...aloneTrace } = got.alone.value;
  assert.deepEqual(batchedTrace, aloneTrace);
  assert.ok(batchedTrace.n_rays > 0 && typeof m1 === 'string' && typeof m2 === 'string');
  // Nine calls went as one request, the lone call as its own.
  assert.deepEqual(posts.filter((p) => p.startsWith('/invoke')), ['/invoke-batch', '/invoke/trace_test']);
});

test('a few calls made together go one by one, and a large text arrives intact', async () => {
  const { page } = app;
  const path = app.path('big.txt');
  posts.length = 0;
  const same = await page.evaluate(async (p) => {
    // Several megabytes of text with characters beyond ASCII, so that the
    // body's encoding matters.
    const text = ('é—∞ 𝜆 ' + 'x'.repeat(1000) + '\n').repeat(3000);
    const [w, r] = await Promise.all([shell.invoke('write_file', { path: p, content: text }), shell.invoke('read_file', { path: p })]);
    return [w, r === text, r.length];
  }, path);
  assert.deepEqual(same, [null, true, 3000 * 1008]);
  assert.deepEqual(posts, ['/invoke/write_file', '/invoke/read_file']);
});

test('arguments given as JSON text are sent as they are, even with line breaks', async () => {
  const { page } = app;
  const p = app.path('text-args.txt');
  const got = await page.evaluate(async (p) => {
    await shell.invokeText('write_file', JSON.stringify({ path: p, content: 'as text' }));
    // Five calls in one turn, one of them pretty-printed over several lines.
    const calls = [0, 1, 2, 3].map(() => shell.invoke('read_file', { path: p }));
    calls.push(shell.invokeText('read_file', JSON.stringify({ path: p }, null, 2)));
    return Promise.all(calls);
  }, p);
  assert.deepEqual(got, Array(5).fill('as text'));
});

test('the host answers each line of a batch, a malformed one with an error', async () => {
  const res = await fetch(app.host.origin + '/invoke-batch', {
    method: 'POST',
    headers: { 'X-Brindaso-Token': app.host.token },
    body: 'trace_test\t{}\nno tab here\nread_file\t{"path":1}',
  });
  assert.equal(res.status, 200);
  const lines = (await res.text()).trim().split('\n').map((l) => JSON.parse(l)).sort((x, y) => x.i - y.i);
  assert.deepEqual(lines.map((l) => [l.i, l.ok]), [[0, true], [1, false], [2, false]]);
  assert.equal(lines[1].error, 'Command no tab here not found');
  assert.match(lines[2].error, /invalid type: integer `1`/);
  const refused = await fetch(app.host.origin + '/invoke-batch', { method: 'POST', body: 'trace_test\t{}' });
  assert.equal(refused.status, 401);
});
