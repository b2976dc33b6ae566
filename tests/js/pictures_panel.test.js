// The demo editor's picture browser against a minimal document and a
// scripted picture web object.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

function element(tag) {
  return {
    tag, textContent: '', className: '', hidden: false, children: [], listeners: {},
    classList: { add() {} },
    set innerHTML(value) { if (value === '') this.children = []; },
    appendChild(child) { this.children.push(child); return child; },
    insertBefore(child) { this.children.push(child); return child; },
    insertAdjacentHTML() {},
    addEventListener(name, listener) { this.listeners[name] = listener; }
  };
}

// Loads the panel with getRootFolders answering `answer` ([kind, value]);
// what the browser shows and which calls it made.
function browser(answer) {
  const elements = {};
  const calls = [];
  const callbacks = {};
  const picture = {};
  for (const fn of ['getRootFolders', 'getItems', 'getPictureCount', 'watchFolder', 'loadImage', 'removeFolder']) {
    picture[fn] = (parameters, success, failure) => {
      calls.push([fn, parameters]);
      if (fn === 'getRootFolders') (answer[0] === 'success' ? success : failure)(answer[1]);
    };
  }
  const document = {
    getElementById: (id) => (elements[id] = elements[id] || element(id)),
    createElement: element,
    dispatchEvent() {}
  };
  const window = {
    _osx: { picture, notifications: { registerCallback: (name, callback) => { callbacks[name] = callback; } } },
    demo: { addPanel: () => element('section'), log() {}, call() {} }
  };
  Object.assign(window, { window, document, JSON, Object, Date });
  const context = vm.createContext(window);
  vm.runInContext(fs.readFileSync(path.join(process.env.ATELIER_RESOURCES, 'sync/webapp/panels/pictures.js'), 'utf8'),
                  context);
  const access = elements['picture-access'];
  return {
    notice: access.hidden ? '' : access.textContent,
    roots: elements['picture-roots'].children.map((item) => [item.children[0].textContent, item.className]),
    calls, callbacks
  };
}

test('the catalogues are listed above the folders, and a refusal is said in the browser', () => {
  const shotwell = { id: 'TzMediaLibrarySourcePrefix+org.gnome.Shotwell+/', name: 'Shotwell' };
  const folder = { id: 'TzFileSystemSourcePrefix+x+y', name: 'Pictures', removable: 'true' };
  for (const [answer, notice, roots] of [
    [['success', [shotwell, folder]], '', [['Shotwell', 'library'], ['Pictures', '']]],
    [['failure', 201], /not been allowed yet.*--ask-photo-libraries/, []],
    [['failure', 202], /cannot be read/, []],
    [['failure', 203], /chose not to show.*--ask-photo-libraries/, []],
    [['failure', 12], /error 12/, []],
  ]) {
    const shown = browser(answer);
    if (notice instanceof RegExp) assert.match(shown.notice, notice, JSON.stringify(answer));
    else assert.strictEqual(shown.notice, notice, JSON.stringify(answer));
    assert.deepStrictEqual(shown.roots, roots, JSON.stringify(answer));
  }
  // The first root is opened; changed roots are read again.
  const shown = browser(['success', [shotwell, folder]]);
  assert.ok(shown.calls.some(([fn, id]) => fn === 'getItems' && id === shotwell.id));
  shown.callbacks.TzImageLibraryRootItemsDidChange();
  assert.strictEqual(shown.calls.filter(([fn]) => fn === 'getRootFolders').length, 2);
});
