// The services page's status line against a minimal document.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

function element() {
  return {
    textContent: '', innerHTML: '', children: [],
    insertRow() { return { insertCell: () => ({ textContent: '' }) }; },
    appendChild(child) { this.children.push(child); },
    insertBefore(child) { this.children.push(child); },
    get lastElementChild() { return null; },
    addEventListener() {}
  };
}

function statusLine(answering) {
  const elements = {};
  const document = { getElementById: (id) => (elements[id] = elements[id] || element()), createElement: element };
  const window = { webkit: { messageHandlers: { allMessages: { postMessage() {} } } } };
  Object.assign(window, { window, document, setInterval() {}, JSON, Object, Date });
  const context = vm.createContext(window);
  const resources = process.env.ATELIER_RESOURCES;
  vm.runInContext(fs.readFileSync(path.join(resources, 'objects.js'), 'utf8'), context);
  if (answering) vm.runInContext('__bridge.webObjects = ' + JSON.stringify(answering) + ';', context);
  vm.runInContext(fs.readFileSync(path.join(resources, 'sync/webapp/services.js'), 'utf8'), context);
  return elements['bridge-status'].textContent;
}

test('the status line names only the web objects native code says answer', () => {
  for (const [answering, expected] of [
    [['general', 'notifications', 'webview'], 'Native bridge ready: general, notifications, webview'],
    [[], 'Native bridge ready: no web objects'],
    [undefined, 'Native bridge ready: no web objects'],
  ]) {
    assert.strictEqual(statusLine(answering), expected, JSON.stringify(answering));
  }
});
