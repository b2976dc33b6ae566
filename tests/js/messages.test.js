// Every failure the user can meet reads as a sentence, never as a code.
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { pathToFileURL } = require('node:url');

const webapp = path.join(process.env.ATELIER_RESOURCES, 'sync/webapp');
const load = async () => ({
  ...(await import(pathToFileURL(path.join(webapp, 'lib/atelier.js')))),
  ...(await import(pathToFileURL(path.join(webapp, 'editor/messages.js')))),
});

test('each code of the container has a sentence of its own, without the number', async () => {
  const { AtelierError, ErrorCode, describe } = await load();
  const fallback = describe(new AtelierError('x.y', 99999));
  for (const [name, code] of Object.entries(ErrorCode)) {
    if (code === 0 || code === 1) continue;  // cancelled panels say nothing; 1 is the fallback itself
    const sentence = describe(new AtelierError('picture.loadImage', code));
    assert.notStrictEqual(sentence, fallback, name);
    assert.ok(!sentence.includes(String(code)), name + ': ' + sentence);
    assert.match(sentence, /^[A-Z].*\.$/, name);
  }
});

test('calls with their own wording, saving statuses and cancels', async () => {
  const { AtelierError, describe, isCancel } = await load();
  for (const [error, expected] of [
    [new AtelierError('file.uploadFile', 305), /order server refused/],
    [new AtelierError('file.download', 305), /server refused the request/],
    [new AtelierError('projects POST Photo Books/b.json', 500), /could not be saved/],
    [new AtelierError('projects GET Photo Books/b.json', 404), /cannot be found/],
    [new AtelierError('projects GET x', 418), /could not be saved/],
    [new AtelierError('project.readProjectExport', 20), /newer version/],
    [new TypeError('Load failed'), /Restart Atelier/],
  ]) {
    assert.match(describe(error), expected, error.message);
  }
  assert.ok(isCancel(new AtelierError('project.writeProjectExport', 0, 'Cancelled')));
  assert.ok(isCancel(new DOMException('Aborted', 'AbortError')));
  assert.ok(!isCancel(new AtelierError('picture.getRootFolders', 0)));
});
