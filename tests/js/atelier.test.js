// The client module against a scripted bridge: each call is recorded with
// its handlers, and the test answers as the container would.
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { pathToFileURL } = require('node:url');

const { calls } = require('./scripted_bridge.js');
const load = () => import(pathToFileURL(path.join(process.env.ATELIER_RESOURCES, 'sync/webapp/lib/atelier.js')));
const last = () => calls[calls.length - 1];

test('one answer: the first success or failure settles it, as a code or a project error', async () => {
  const atelier = await load();
  for (const [start, answer, expected] of [
    [() => atelier.picture.getPictureCount('f'), (c) => c.success(7), { value: 7 }],
    [() => atelier.picture.retainImage({ imageID: 'x', context: 'b' }), (c) => c.failure(200), { code: 200 }],
    [() => atelier.project.readProjectExport('b'), (c) => c.failure({ message: 'Cancelled', code: 0 }),
      { code: 0, detail: 'Cancelled' }],
    [() => atelier.file.readText('a'), (c) => { c.failure(100); c.failure(12); }, { code: 100 }],
  ]) {
    const promise = start();
    answer(last());
    if ('value' in expected) {
      assert.strictEqual(await promise, expected.value);
    } else {
      await assert.rejects(promise, (error) => error instanceof atelier.AtelierError && error.code === expected.code &&
        error.detail === expected.detail);
    }
  }
});

test('slices arrive in order and the listing ends with the last one', async () => {
  const atelier = await load();
  const listing = atelier.picture.items('folder');
  const request = last();
  assert.strictEqual(request.parameters, 'folder');
  const slice = (n, isLast) => ({ items: [n], flags: { isLast: String(isLast), sliceCount: n, wasAborted: 'false' } });
  request.success(slice(1, false));
  request.success(slice(2, true));
  request.success(slice(3, true));  // nothing after the last
  const seen = [];
  for await (const one of listing) seen.push(one.items[0]);
  assert.deepStrictEqual(seen, [1, 2]);
});

test('progress is iterated and the result follows; a failure ends the iteration', async () => {
  const atelier = await load();
  const upload = atelier.file.upload({ url: 'http://127.0.0.1/u', path: '/tmp/a', parameters: {} });
  const request = last();
  request.extra({ bytesUploaded: 1, totalBytes: 4 });
  request.extra({ bytesUploaded: 4, totalBytes: 4 });
  request.success(true);
  const steps = [];
  for await (const step of upload) steps.push(step.bytesUploaded);
  assert.deepStrictEqual(steps, [1, 4]);
  assert.strictEqual(await upload.result, true);

  // A download answers success once when it starts and once when it is done.
  const download = atelier.file.download({ url: 'http://h/z', path: 'p', protected: false });
  const started = last();
  started.success(true);
  started.extra(0.5);
  started.failure(305);
  const fractions = [];
  await assert.rejects((async () => { for await (const f of download) fractions.push(f); })(),
    (error) => error.code === 305);
  assert.deepStrictEqual(fractions, [0.5]);
  await assert.rejects(download.result, (error) => error.code === 305);
});

test('aborting cancels the transfer natively and ignores later answers', async () => {
  const atelier = await load();
  const controller = new AbortController();
  const upload = atelier.file.upload({ url: 'http://h/up', path: '/tmp/a', parameters: {} }, { signal: controller.signal });
  const request = last();
  const iterating = (async () => { for await (const step of upload) void step; })();
  controller.abort();
  assert.strictEqual(last().name, 'file.cancelTransfer');
  assert.deepStrictEqual(last().parameters, { url: 'http://h/up' });
  request.success(true);
  await assert.rejects(iterating, (error) => error.name === 'AbortError');
  await assert.rejects(upload.result, (error) => error.name === 'AbortError');

  const already = new AbortController();
  already.abort();
  const count = calls.length;
  await assert.rejects(atelier.text.getFonts({ signal: already.signal }), (error) => error.name === 'AbortError');
  assert.strictEqual(calls.length, count, 'nothing is sent for an aborted signal');
});

test('the progress window has a Cancel button only for a page that listens for it', async () => {
  const atelier = await load();
  atelier.general.showModal('Working');
  assert.strictEqual(last().extra, undefined);
  let cancelled = 0;
  atelier.general.showModal('Sending', () => { cancelled += 1; });
  assert.strictEqual(last().name, 'general.showModal');
  assert.strictEqual(last().parameters, 'Sending');
  last().extra('cancel');
  assert.strictEqual(cancelled, 1);
});
