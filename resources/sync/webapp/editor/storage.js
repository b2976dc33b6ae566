// The working book is saved as a file of the user's projects folder a few
// seconds after each change, and at once on Save; archives carry a book and
// its pictures to another machine.
import * as atelier from '../lib/atelier.js';
import { createBook, newId, parse, picturesInUse, renamePictures, serialise } from './book.js';
import { describe, isCancel } from './messages.js';
import * as dialog from './dialog.js';

const FOLDER = 'Photo Books';
const AUTOSAVE_DELAY = 3000;
const GESTURE_PAUSE = 500;
const LAST_BOOK = 'photobook.last';

function fileOf(book) {
  return FOLDER + '/' + book.id + '.json';
}

export function createStorage(editor, pictures) {
  const state = document.getElementById('save-state');
  let dirty = false;
  let timer = null;
  let saving = null;   // the save under way
  let again = false;   // a change arrived while saving
  let waiting = false; // an autosave waits for the gesture under way

  function show(text) { state.textContent = text; }

  editor.on('changed', (label) => {
    if (!label) return;  // a reset, not an edit
    dirty = true;
    show('Edited');
    clearTimeout(timer);
    timer = setTimeout(autosave, AUTOSAVE_DELAY);
  });

  // Saving touches the page (the state line) and the disk (a folder on show
  // may list itself again): it waits for a gesture to end, not to cost it frames.
  function autosave() {
    timer = null;
    if (editor.gesture) { waiting = true; return; }
    save();
  }
  editor.on('gesture-end', () => {
    if (!waiting || timer) return;
    waiting = false;
    timer = setTimeout(autosave, GESTURE_PAUSE);
  });

  /** @returns {Promise<boolean>} whether the book is saved now */
  async function save() {
    clearTimeout(timer);
    timer = null;
    waiting = false;
    if (saving) { again = true; return saving; }
    const book = editor.book;
    const text = serialise(book);
    saving = (async () => {
      show('Saving…');
      try {
        await atelier.projects.save(fileOf(book), text, { overwrite: true });
        localStorage.setItem(LAST_BOOK, JSON.stringify({ path: fileOf(book), title: book.title, saved: Date.now() }));
        if (editor.book === book) dirty = false;
        show('Saved ' + new Date().toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' }));
        return true;
      } catch (error) {
        show('Not saved');
        editor.fail(error);
        return false;
      }
    })();
    const saved = await saving;
    saving = null;
    if (again || editor.book !== book && dirty) { again = false; return save(); }
    return saved;
  }

  /** Saves now if anything waits to be saved. */
  async function flush() {
    if (saving) await saving;
    if (dirty) return save();
    return true;
  }

  function use(book, label) {
    clearTimeout(timer);
    timer = null;
    waiting = false;
    dirty = false;
    editor.history.reset(book);
    editor.pageIndex = 0;
    editor.selected = editor.adjusting = editor.editing = null;
    editor.emit('page');
    if (editor.fit) editor.fit();
    pictures.followUses();
    show(label);
  }

  async function askSize() {
    const form = document.createElement('div');
    form.innerHTML = '<p>Choose the size of the pages.</p>' +
      '<label>Width <input id="new-width" type="number" min="50" max="1000" value="210"> mm</label>' +
      '<label>Height <input id="new-height" type="number" min="50" max="1000" value="210"> mm</label>';
    const choice = await dialog.ask('New photo book', form, [
      { label: 'Cancel', value: false, cancel: true }, { label: 'Create', value: true, primary: true }]);
    if (!choice) return null;
    const read = (id) => Math.min(1000, Math.max(50, Number(form.querySelector(id).value) || 210));
    return { width: read('#new-width'), height: read('#new-height') };
  }

  async function newBook(size) {
    if (!(await flush())) return false;
    const chosen = size || await askSize();
    if (!chosen) return false;
    use(createBook({ ...chosen, pages: 0 }), 'New book');
    return true;
  }

  async function open(path) {
    const book = parse(await atelier.projects.read(path));
    use(book, 'Opened');
    localStorage.setItem(LAST_BOOK, JSON.stringify({ path, title: book.title, saved: Date.now() }));
  }

  /** At start: the last book, if there is one and the user wants it. */
  async function offerReopen() {
    let last = null;
    try { last = JSON.parse(localStorage.getItem(LAST_BOOK)); } catch (error) { last = null; }
    if (!last || typeof last.path !== 'string' || !(await atelier.projects.exists(last.path).catch(() => false))) {
      use(editor.book, '');
      return false;
    }
    const when = new Date(last.saved).toLocaleString();
    const choice = await dialog.ask('Welcome back', 'Continue with “' + last.title + '”, last saved ' + when + '?', [
      { label: 'New book', value: 'new', cancel: true }, { label: 'Reopen', value: 'reopen', primary: true }]);
    if (choice !== 'reopen') {
      use(editor.book, '');
      return false;
    }
    try {
      await open(last.path);
      return true;
    } catch (error) {
      editor.fail(error);
      return false;
    }
  }

  // ------------------------------------------------------------ archives

  function archiveRequest(book) {
    const used = picturesInUse(book);
    const meta = {
      editor: 'Atelier photo book', version: book.version, pages: book.pages.length, width: book.width,
      height: book.height, pictures: [...used].map(([id, picture]) => ({ id, name: picture.name, width: picture.width,
        height: picture.height })),
    };
    return { title: book.title, projectJson: serialise(book), metaJson: JSON.stringify(meta), pictureIds: [...used.keys()] };
  }

  /** @returns {Promise<string|null>} the archive's path */
  async function saveArchive() {
    try {
      await flush();
      const path = await atelier.project.writeProjectExport(archiveRequest(editor.book));
      editor.emit('archived', path);
      return path;
    } catch (error) {
      if (!isCancel(error)) editor.fail(error);
      return null;
    }
  }

  /** @param {string} [file] a project file the desktop handed over: no panel */
  async function openArchive(file) {
    try {
      if (!(await flush())) return false;
      // The archive's pictures are kept under the book they become.
      const id = newId('book');
      const opened = file
        ? await atelier.project.readProjectExportFile('book-' + id, file)
        : await atelier.project.readProjectExport('book-' + id);
      if (opened.projectType === 'talvo') {
        await dialog.tell('Not a photo book', 'This archive holds a project of another editor; it was put in your projects folder.');
        return false;
      }
      let book;
      try {
        book = parse(opened.projectJson);
      } catch (error) {
        await dialog.tell('Not a photo book', 'This archive does not hold a photo book of this editor.');
        return false;
      }
      book = renamePictures(book, opened.pictureIdMap || {});
      book.id = id;
      if (opened.title && book.title === 'My photo book') book.title = opened.title;
      use(book, 'Opened from archive');
      dirty = true;
      await save();
      return true;
    } catch (error) {
      if (!isCancel(error)) editor.fail(error);
      return false;
    }
  }

  return {
    get dirty() { return dirty || !!saving; },
    save, flush, newBook, offerReopen, open, saveArchive, openArchive, archiveRequest,
    describe,
  };
}
