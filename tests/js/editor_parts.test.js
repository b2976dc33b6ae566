// Parts of the photo book editor against a small fake document and a
// scripted bridge: saving around gestures, the pictures panel listing a
// changed folder again, and the start page's module preloads.
const { test, mock } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { pathToFileURL } = require('node:url');

const webapp = () => path.join(process.env.ATELIER_RESOURCES, 'sync/webapp');
const load = (file) => import(pathToFileURL(path.join(webapp(), file)));

// Just enough of the DOM for the parts under test: children in order,
// dataset, classes, listeners.
class FakeElement {
  constructor(tag) {
    Object.assign(this, { tag, children: [], parent: null, dataset: {}, style: {}, listeners: {}, classes: new Set(),
      textContent: '', title: '', hidden: false, value: '', scrollTop: 0 });
    this.classList = {
      add: (name) => this.classes.add(name),
      remove: (name) => this.classes.delete(name),
      toggle: (name, on) => (on ? this.classes.add(name) : this.classes.delete(name)),
      contains: (name) => this.classes.has(name),
    };
  }
  set className(value) { this.classes = new Set(value.split(' ').filter(Boolean)); }
  get className() { return [...this.classes].join(' '); }
  get isConnected() { return this.parent ? this.parent.isConnected : !!this.root; }
  get childElementCount() { return this.children.length; }
  detach(child) {
    if (child.parent) child.parent.children.splice(child.parent.children.indexOf(child), 1);
    child.parent = this;
  }
  append(...nodes) { for (const node of nodes) this.insertBefore(node, null); }
  prepend(node) { this.insertBefore(node, this.children[0] || null); }
  insertBefore(node, before) {
    if (typeof node !== 'object') return;
    this.detach(node);
    const at = before ? this.children.indexOf(before) : -1;
    this.children.splice(at === -1 ? this.children.length : at, 0, node);
  }
  replaceChildren(...nodes) {
    for (const child of [...this.children]) child.remove();
    this.append(...nodes);
  }
  remove() {
    if (!this.parent) return;
    this.parent.children.splice(this.parent.children.indexOf(this), 1);
    this.parent = null;
  }
  querySelector(selector) { return this.children.find((child) => child.tag === selector) || null; }
  addEventListener(name, listener) { this.listeners[name] = listener; }
  removeEventListener() {}
  focus() {}
}

const elements = new Map();
globalThis.document = {
  getElementById(id) {
    if (!elements.has(id)) elements.set(id, Object.assign(new FakeElement('div'), { root: true }));
    return elements.get(id);
  },
  createElement: (tag) => new FakeElement(tag),
  addEventListener() {},
  removeEventListener() {},
};
const stored = new Map();
globalThis.localStorage = { getItem: (key) => stored.get(key) ?? null, setItem: (key, value) => stored.set(key, value) };
const observed = new Set();
const observers = [];
globalThis.IntersectionObserver = class {
  constructor(callback) { this.callback = callback; observers.push(this); }
  observe(target) { observed.add(target); }
  unobserve(target) { observed.delete(target); }
  disconnect() { observed.clear(); }
};
const { calls } = require('./scripted_bridge.js');
const called = (name) => calls.filter((call) => call.name === name);
// Every tile waiting to be seen comes into view.
function seeAll() {
  const entries = [...observed].map((target) => ({ target, isIntersecting: true }));
  for (const observer of observers) observer.callback(entries);
}
const settle = () => new Promise((resolve) => setImmediate(resolve));

function fakeEditor(book) {
  const listeners = {};
  return {
    book, gesture: null, pageIndex: 0,
    history: { reset() {} },
    on(name, listener) { (listeners[name] ||= []).push(listener); },
    emit(name, detail) { for (const listener of listeners[name] || []) listener(detail); },
    fail(error) { throw error; },
  };
}

test('an autosave that falls in a gesture waits for its end; without one it saves on time', async (t) => {
  const saved = [];
  globalThis.fetch = async (url, init) => {
    saved.push([url, init.method]);
    return { ok: true, text: async () => '' };
  };
  const { createStorage } = await load('editor/storage.js');
  const { createBook } = await load('editor/book.js');
  t.mock.timers.enable({ apis: ['setTimeout'] });

  const editor = fakeEditor(createBook());
  const storage = createStorage(editor, { followUses() {} });
  editor.emit('changed', 'Move');
  editor.gesture = 'move';
  t.mock.timers.tick(10000);
  assert.deepStrictEqual(saved, [], 'nothing is written while the box moves');
  assert.ok(storage.dirty);
  editor.gesture = null;
  editor.emit('gesture-end');
  t.mock.timers.tick(1000);
  assert.strictEqual(saved.length, 1, 'the waiting save runs once the gesture ended');
  assert.match(saved[0][0], /Photo%20Books\/|Photo Books\//);
  await settle();
  assert.strictEqual(storage.dirty, false);

  editor.emit('changed', 'Rotate');
  t.mock.timers.tick(2999);
  assert.strictEqual(saved.length, 1);
  t.mock.timers.tick(1);
  assert.strictEqual(saved.length, 2, 'a change outside gestures saves after the usual delay');
  editor.emit('gesture-end');
  t.mock.timers.tick(10000);
  assert.strictEqual(saved.length, 2, 'a gesture end with no save waiting saves nothing');
});

test('a folder listed again keeps the tiles and previews of its entries still there, in the new order', async () => {
  const { createPicturesPanel } = await load('editor/pictures_panel.js');
  const editor = fakeEditor({ id: 'b', pages: [{ id: 'p', boxes: [] }] });
  createPicturesPanel(editor, { hitTest: () => null });
  const folder = { id: 'root', name: 'Pictures', type: 'folder' };
  const picture = (name) => ({ type: 'picture', id: 'id-' + name, name, dimensionX: 40, dimensionY: 30,
    lastModified: 1 });
  const list = (items) => called('picture.getItems').at(-1).success({ items, flags: { isLast: 'true', sliceCount: 1 } });

  called('picture.getRootFolders')[0].success([folder]);
  await settle();
  list([picture('a.jpg'), picture('b.jpg'), picture('c.jpg')]);
  await settle();
  const grid = document.getElementById('picture-grid');
  const before = Object.fromEntries(grid.children.map((tile) => [tile.dataset.name, tile]));
  assert.strictEqual(called('picture.loadImage').length, 0, 'previews wait for their tile to be seen');
  // The tiles come into view; a.jpg's and b.jpg's previews arrive, c.jpg's is still on its way.
  seeAll();
  const loads = called('picture.loadImage');
  assert.deepStrictEqual(loads.map((call) => call.parameters.imageID), ['id-a.jpg', 'id-b.jpg', 'id-c.jpg']);
  loads[0].success('preview-a');
  loads[1].success('preview-b');
  await settle();

  // The folder changes: b.jpg goes, d.jpg comes first, a.jpg and c.jpg stay.
  called('picture.watchFolder').at(-1).extra(folder);
  await settle();
  list([picture('d.jpg'), picture('a.jpg'), picture('c.jpg')]);
  await settle();
  assert.deepStrictEqual(grid.children.map((tile) => tile.dataset.name), ['d.jpg', 'a.jpg', 'c.jpg']);
  assert.strictEqual(grid.children[1], before['a.jpg'], 'a tile of an entry still there is kept');
  assert.strictEqual(before['a.jpg'].querySelector('img').src, 'preview-a', 'with its preview');
  assert.strictEqual(grid.children[2], before['c.jpg']);
  assert.ok(!before['b.jpg'].isConnected, 'the tile of a removed entry is gone');
  // The new tile and the one whose preview the new listing cut off wait to be seen; nothing else is asked again.
  assert.deepStrictEqual([...observed].map((tile) => tile.dataset.name).sort(), ['c.jpg', 'd.jpg']);
  assert.strictEqual(called('picture.loadImage').length, 3);

  // Another folder starts from an empty grid.
  const other = { id: 'other', name: 'Other', type: 'folder' };
  document.getElementById('picture-folders').rootList = [folder, other];
  document.getElementById('picture-folders').value = 'other';
  document.getElementById('picture-folders').listeners.change();
  await settle();
  list([picture('a.jpg')]);
  await settle();
  assert.notStrictEqual(grid.children[0], before['a.jpg'], 'tiles are kept only within one folder');
});

test('the start page preloads every module the editor imports, so they load side by side', () => {
  const html = fs.readFileSync(path.join(webapp(), 'index.html'), 'utf8');
  const preloaded = new Set([...html.matchAll(/<link rel="modulepreload" href="([^"]+)">/g)].map((match) => match[1]));
  const reached = new Set();
  const visit = (file) => {
    if (reached.has(file)) return;
    reached.add(file);
    const source = fs.readFileSync(path.join(webapp(), file), 'utf8');
    for (const [, target] of source.matchAll(/^import [^;]*? from '([^']+)';/gms)) {
      visit(path.posix.join(path.posix.dirname(file), target));
    }
  };
  visit('editor/main.js');
  assert.ok(reached.size > 5);
  assert.deepStrictEqual([...preloaded].sort(), [...reached].sort());
});
