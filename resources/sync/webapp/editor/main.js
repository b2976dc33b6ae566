// The photo book editor: starts the parts and ties them to the container's
// menu, close request and notifications.
import * as atelier from '../lib/atelier.js';
import { createBook, History } from './book.js';
import { createPageView } from './page_view.js';
import { createPageStrip } from './page_strip.js';
import { createPicturesPanel } from './pictures_panel.js';
import { createTextBoxes } from './text_boxes.js';
import { createStorage } from './storage.js';
import { printBook } from './print.js';
import { openOrder } from './order.js';
import { checkForUpdates, openSettings } from './updates.js';
import { describe, isCancel } from './messages.js';
import * as dialog from './dialog.js';

const $ = (id) => document.getElementById(id);

function start() {
  const history = new History(createBook());
  const events = new EventTarget();
  /** The editor's shared state; the parts listen to its events. */
  const editor = {
    history,
    get book() { return history.book; },
    pageIndex: 0,
    selected: null,
    adjusting: null,
    editing: null,
    /** The pointer gesture under way on the page ('move', 'resize', 'pan'), or null. */
    gesture: null,
    scale: Number($('zoom').value),
    emit(name, detail) { events.dispatchEvent(new CustomEvent(name, { detail })); },
    on(name, listener) { events.addEventListener(name, (event) => listener(event.detail)); },
    change(label, edit) { return history.change(label, edit); },
    get page() { return history.book.pages[Math.min(editor.pageIndex, history.book.pages.length - 1)]; },
    select(boxId) {
      if (editor.selected === boxId) return;
      editor.selected = boxId;
      if (editor.adjusting !== boxId) editor.adjusting = null;
      editor.emit('selection');
    },
    showPage(index) {
      const clamped = Math.max(0, Math.min(index, history.book.pages.length - 1));
      if (clamped === editor.pageIndex) return;
      editor.pageIndex = clamped;
      editor.selected = editor.adjusting = editor.editing = null;
      editor.emit('page');
    },
    /** Shows a failure as a sentence in the banner (cancels say nothing). */
    fail(error) {
      if (isCancel(error)) return;
      showBanner(describe(error), 'error');
      atelier.general.logError(String(error && error.message || error));
    },
  };
  history.subscribe((book, label) => {
    if (editor.pageIndex >= book.pages.length) editor.pageIndex = book.pages.length - 1;
    editor.emit('changed', label);
  });

  const pages = createPageView(editor);
  const texts = createTextBoxes(editor, pages);
  createPageStrip(editor, pages);
  const pictures = createPicturesPanel(editor, pages);
  const storage = createStorage(editor, pictures);

  // Toolbar.
  $('add-page').addEventListener('click', () => pages.addPage());
  $('remove-page').addEventListener('click', () => pages.removePage());
  $('add-picture-box').addEventListener('click', () => pages.addPictureBox());
  $('add-text-box').addEventListener('click', () => texts.addTextBox());
  $('undo').addEventListener('click', () => history.undo());
  $('redo').addEventListener('click', () => history.redo());
  $('zoom').addEventListener('input', () => { editor.scale = Number($('zoom').value); editor.emit('zoom'); });
  $('print-book').addEventListener('click', () => print());
  $('order-book').addEventListener('click', () => openOrder(editor, storage));
  $('book-title').addEventListener('change', () => {
    const title = $('book-title').value.trim() || 'My photo book';
    editor.change('Rename Book', (book) => { book.title = title; });
  });
  const showButtons = () => {
    $('undo').disabled = !history.undoLabel;
    $('undo').title = history.undoLabel ? 'Undo ' + history.undoLabel : 'Undo';
    $('redo').disabled = !history.redoLabel;
    $('redo').title = history.redoLabel ? 'Redo ' + history.redoLabel : 'Redo';
    $('remove-page').disabled = history.book.pages.length <= 1;
    if (document.activeElement !== $('book-title')) $('book-title').value = history.book.title;
  };
  // The page fits the space it has at start, for a new book and on resizing.
  let fitted = true;
  function fit() {
    const scroller = $('page-scroller');
    const scale = Math.min((scroller.clientWidth - 48) / history.book.width, (scroller.clientHeight - 48) / history.book.height);
    editor.scale = Math.max(1, Math.min(6, Math.floor(scale * 4) / 4));
    $('zoom').value = String(editor.scale);
    editor.emit('zoom');
  }
  $('zoom').addEventListener('input', () => { fitted = false; });
  window.addEventListener('resize', () => { if (fitted) fit(); });
  editor.fit = () => { fitted = true; fit(); };
  fit();
  editor.on('changed', showButtons);
  editor.on('page', showButtons);
  showButtons();

  async function print() {
    try {
      await storage.flush();
      await printBook(editor, texts);
    } catch (error) {
      editor.fail(error);
    }
  }

  // The container's menu: titles and state come from here.
  const menu = {
    newProject: { title: 'New Book', run: () => storage.newBook() },
    saveProject: { title: 'Save Book', run: () => storage.save(), enabled: () => storage.dirty },
    openProjectArchive: { title: 'Open Book Archive…', run: () => storage.openArchive() },
    saveProjectArchive: { title: 'Save Book Archive…', run: () => storage.saveArchive() },
    exportProject: { title: 'Export Book…', run: () => storage.saveArchive() },
    undo: { title: () => (history.undoLabel ? 'Undo ' + history.undoLabel : 'Undo'), run: () => history.undo(),
      enabled: () => !!history.undoLabel },
    redo: { title: () => (history.redoLabel ? 'Redo ' + history.redoLabel : 'Redo'), run: () => history.redo(),
      enabled: () => !!history.redoLabel },
    zoomIn: { title: 'Zoom In', run: () => zoomBy(0.5), enabled: () => editor.scale < 6 },
    zoomOut: { title: 'Zoom Out', run: () => zoomBy(-0.5), enabled: () => editor.scale > 1 },
    preferences: { title: 'Preferences…', run: () => openSettings(editor) },
    helpCenter: { title: 'Services (for developers)', run: () => leave('services.html') },
    debugTools: { title: 'Services (for developers)', run: () => leave('services.html') },
    signIn: { title: 'Sign In…', enabled: () => false },
    file: { title: 'File' }, view: { title: 'View' }, help: { title: 'Help' },
  };
  function zoomBy(step) {
    editor.scale = Math.max(1, Math.min(6, editor.scale + step));
    $('zoom').value = String(editor.scale);
    editor.emit('zoom');
  }
  atelier.installMenu({
    action(id) { const entry = menu[id]; if (entry && entry.run && (!entry.enabled || entry.enabled())) entry.run(); },
    properties(id) {
      const entry = menu[id];
      if (!entry) return {};
      const answer = { title: typeof entry.title === 'function' ? entry.title() : entry.title };
      answer.enabled = entry.enabled ? entry.enabled() : true;
      return answer;
    },
  });

  // Quitting asks here; the container never quits on its own while a handler is registered.
  let closeHandler = null;
  let asking = false;
  async function requestQuit() {
    if (asking) return;
    asking = true;
    try {
      await storage.flush().catch(() => {});
      if (storage.dirty) {
        const choice = await dialog.ask('Quit Atelier?',
          'The changes to “' + history.book.title + '” could not be saved yet. Save them before quitting?', [
            { label: 'Cancel', value: 'cancel', cancel: true },
            { label: 'Quit without saving', value: 'discard' },
            { label: 'Save and quit', value: 'save', primary: true },
          ]);
        if (choice === 'cancel') return;
        if (choice === 'save' && !(await storage.save())) return;
      }
      atelier.general.closeApplication();
    } finally {
      asking = false;
    }
  }
  atelier.general.addCloseRequestHandler(() => requestQuit()).then((id) => { closeHandler = id; }, editor.fail);

  // Another document takes the web view: it registers its own close handler.
  async function leave(target) {
    await storage.flush().catch(() => {});
    if (closeHandler !== null) await atelier.general.removeCloseRequestHandler(closeHandler).catch(() => {});
    closeHandler = null;
    if (target) location.href = target; else location.reload();
  }
  editor.leave = leave;
  window.addEventListener('hashchange', () => { if (location.hash === '#services') leave('services.html'); });

  atelier.notifications.on('networkReachabilityDidChange', () => editor.emit('network'));
  // A project file opened from the file manager or the command line; it is
  // registered before webViewDidInit so one handed over at start arrives.
  atelier.notifications.on('TzOpenProjectFile', async (answer) => {
    const file = answer && typeof answer.file === 'string' ? answer.file : null;
    if (!file) return;
    await ready.catch(() => {});
    if (await storage.openArchive(file)) showBanner('Opened “' + file.split('/').pop() + '”.');
  });
  atelier.general.webViewDidInit();

  // The font catalogue and the offer to reopen the last book do not wait for each other.
  const ready = (async () => {
    await Promise.all([texts.ready, storage.offerReopen()]);
    checkForUpdates(editor, showBanner);
  })().catch(editor.fail);

  // The test hook: what end-to-end tests and screenshots drive.
  window.atelierBook = { editor, storage, pages, pictures, texts, ready, print, requestQuit, dialog };
}

let bannerTimer = null;
/**
 * A line across the editor; errors stay until closed.
 * @param {string|Node} content
 * @param {'info'|'error'} [kind]
 */
export function showBanner(content, kind = 'info') {
  const banner = $('banner');
  clearTimeout(bannerTimer);
  banner.replaceChildren();
  banner.className = 'banner' + (kind === 'error' ? ' error' : '');
  if (typeof content === 'string') banner.append(content); else banner.append(content);
  const close = document.createElement('button');
  close.className = 'close';
  close.textContent = '✕';
  close.title = 'Close';
  close.addEventListener('click', () => { banner.hidden = true; });
  banner.append(close);
  banner.hidden = false;
  if (kind === 'info' && typeof content === 'string') bannerTimer = setTimeout(() => { banner.hidden = true; }, 6000);
}

if (location.hash === '#services') {
  location.replace('services.html');
} else if ($('print-view').childElementCount > 0) {
  // The print view runs this page again, without the container: it only shows the book.
} else if (!atelier.available()) {
  $('no-bridge').hidden = false;
} else {
  start();
}
