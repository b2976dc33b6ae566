// The photo book as data: pages of picture and text boxes in millimetres,
// the edit history, snapping and the print-resolution rule. No DOM and no
// bridge here, so it runs (and is tested) anywhere.

export const FORMAT = 'atelier-photo-book';
export const VERSION = 1;
/** Below this many pixels per inch at print size a picture looks soft. */
export const MINIMUM_DPI = 150;
const MM_PER_INCH = 25.4;

let counter = 0;
/** @returns {string} an identifier unique in this page */
export function newId(prefix) {
  counter += 1;
  return prefix + '-' + Date.now().toString(36) + '-' + counter.toString(36) + Math.random().toString(36).slice(2, 6);
}

/**
 * @typedef {object} PlacedPicture
 * @property {string} id the picture's identifier in the library
 * @property {string} name its original file name
 * @property {number} width pixels
 * @property {number} height pixels
 * @property {number} zoom 1 = cover-fit
 * @property {number} panX -1…1, share of the overflow to the left/right
 * @property {number} panY -1…1
 */

/**
 * @typedef {object} TextStyle
 * @property {string} font
 * @property {number} size points
 * @property {boolean} bold
 * @property {boolean} italic
 * @property {string} color "#rrggbb"
 * @property {'left'|'center'|'right'} align
 */

/**
 * @typedef {object} Box
 * @property {string} id
 * @property {'picture'|'text'} kind
 * @property {number} x millimetres from the page's left edge
 * @property {number} y
 * @property {number} width
 * @property {number} height
 * @property {0|90|180|270} rotation
 * @property {PlacedPicture|null} [picture] picture boxes
 * @property {string} [text] text boxes: plain text, lines by "\n"
 * @property {TextStyle} [style] text boxes
 */

/** @typedef {{id: string, boxes: Box[]}} Page */
/** @typedef {{format: string, version: number, id: string, title: string, width: number, height: number, pages: Page[]}} Book */

export function defaultTextStyle() {
  return { font: 'DejaVu Sans', size: 18, bold: false, italic: false, color: '#1b1b1b', align: 'center' };
}

/**
 * A new book: a cover and `pages` pages.
 * @param {{title?: string, width?: number, height?: number, pages?: number}} [options]
 * @returns {Book}
 */
export function createBook(options = {}) {
  const pages = [];
  for (let i = 0; i <= (options.pages ?? 0); i++) pages.push({ id: newId('page'), boxes: [] });
  return {
    format: FORMAT, version: VERSION, id: newId('book'), title: options.title || 'My photo book',
    width: options.width || 210, height: options.height || 210, pages,
  };
}

// ---------------------------------------------------------------- geometry

/** The box's outline on the page (a box turned by 90° or 270° swaps its sides). */
export function outline(box) {
  const turned = box.rotation === 90 || box.rotation === 270;
  const width = turned ? box.height : box.width;
  const height = turned ? box.width : box.height;
  const cx = box.x + box.width / 2;
  const cy = box.y + box.height / 2;
  return { x: cx - width / 2, y: cy - height / 2, width, height };
}

/**
 * The lines a moved box snaps to: the page's edges and centre and the other
 * boxes' edges and centres. A drag takes them once, at its start.
 * @param {{width: number, height: number}} page
 * @param {Array<{x: number, y: number, width: number, height: number}>} others outlines of the other boxes
 * @returns {{x: number[], y: number[]}}
 */
export function snapLines(page, others) {
  const lines = { x: [0, page.width / 2, page.width], y: [0, page.height / 2, page.height] };
  for (const other of others) {
    lines.x.push(other.x, other.x + other.width / 2, other.x + other.width);
    lines.y.push(other.y, other.y + other.height / 2, other.y + other.height);
  }
  return lines;
}

/**
 * Snaps a moved rectangle to the nearest lines, each axis on its own.
 * @param {{x: number, y: number, width: number, height: number}} rect where the pointer put it
 * @param {{x: number[], y: number[]}} lines from snapLines
 * @param {number} threshold millimetres within which a line attracts
 * @returns {{x: number, y: number, guides: Array<{axis: 'x'|'y', at: number}>}}
 */
export function snapToLines(rect, lines, threshold) {
  const result = { x: rect.x, y: rect.y, guides: [] };
  for (const [axis, size] of [['x', rect.width], ['y', rect.height]]) {
    let best = null;
    // The box's start, centre and end each try every line.
    for (const offset of [0, size / 2, size]) {
      for (const line of lines[axis]) {
        const distance = Math.abs(rect[axis] + offset - line);
        if (distance <= threshold && (!best || distance < best.distance)) best = { distance, at: line, offset };
      }
    }
    if (best) {
      result[axis] = best.at - best.offset;
      for (const line of lines[axis]) {
        for (const offset of [0, size / 2, size]) {
          if (Math.abs(result[axis] + offset - line) < 1e-6 && !result.guides.some((g) => g.axis === axis && g.at === line)) {
            result.guides.push({ axis, at: line });
          }
        }
      }
    }
  }
  return result;
}

/**
 * Snaps a moved rectangle to the page's edges and centre and to the other
 * boxes' edges and centres.
 * @param {{x: number, y: number, width: number, height: number}} rect
 * @param {{width: number, height: number}} page
 * @param {Array<{x: number, y: number, width: number, height: number}>} others
 * @param {number} threshold
 */
export function snap(rect, page, others, threshold) {
  return snapToLines(rect, snapLines(page, others), threshold);
}

/**
 * The part of the picture a box shows: the picture scaled to cover the box,
 * times its zoom, moved by its pan. Units are the box's.
 * @param {{width: number, height: number}} frame the box's (unturned) size
 * @param {PlacedPicture} picture
 * @returns {{width: number, height: number, left: number, top: number}} the picture's size and offset in the box
 */
export function coverFit(frame, picture) {
  const scale = Math.max(frame.width / picture.width, frame.height / picture.height) * (picture.zoom || 1);
  const width = picture.width * scale;
  const height = picture.height * scale;
  const left = (frame.width - width) / 2 * (1 + clamp(picture.panX || 0, -1, 1));
  const top = (frame.height - height) / 2 * (1 + clamp(picture.panY || 0, -1, 1));
  return { width, height, left, top };
}

/**
 * Pixels per inch of the picture as printed in its box.
 * @param {Box} box a picture box
 * @returns {number}
 */
export function printedDpi(box) {
  if (!box.picture) return Infinity;
  const shown = coverFit({ width: box.width, height: box.height }, box.picture);
  return box.picture.width / (shown.width / MM_PER_INCH);
}

/** @param {Box} box @returns {boolean} whether the box's picture prints below the minimum */
export function isLowResolution(box) {
  return box.kind === 'picture' && !!box.picture && printedDpi(box) < MINIMUM_DPI;
}

export function clamp(value, low, high) {
  return Math.min(high, Math.max(low, value));
}

// ---------------------------------------------------------------- lookups

/** @returns {{page: Page, box: Box, pageIndex: number}|null} */
export function findBox(book, boxId) {
  for (let pageIndex = 0; pageIndex < book.pages.length; pageIndex++) {
    const page = book.pages[pageIndex];
    const box = page.boxes.find((candidate) => candidate.id === boxId);
    if (box) return { page, box, pageIndex };
  }
  return null;
}

/** How often each picture is used: identifier → { count, name, width, height }. */
export function picturesInUse(book) {
  const used = new Map();
  for (const page of book.pages) {
    for (const box of page.boxes) {
      if (!box.picture) continue;
      const entry = used.get(box.picture.id) || { count: 0, name: box.picture.name, width: box.picture.width,
        height: box.picture.height };
      entry.count += 1;
      used.set(box.picture.id, entry);
    }
  }
  return used;
}

// ---------------------------------------------------------------- history

/**
 * Every change goes through `change`: the book before it is kept for undo.
 * Observers hear about every change, undo and redo.
 */
export class History {
  /** @param {Book} book @param {number} [limit] */
  constructor(book, limit = 200) {
    this.book = book;
    this.limit = limit;
    this.undoStack = [];
    this.redoStack = [];
    this.listeners = new Set();
    this.pending = null;
  }

  /** @param {(book: Book, label: string) => void} listener */
  subscribe(listener) {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  notify(label) {
    for (const listener of this.listeners) listener(this.book, label);
  }

  /**
   * Applies `edit` to a copy of the book and makes the copy current.
   * @param {string} label what the user did ("Move", "Add Picture")
   * @param {(book: Book) => void} edit
   */
  change(label, edit) {
    const before = this.book;
    const after = structuredClone(before);
    edit(after);
    if (JSON.stringify(after) === JSON.stringify(before)) return false;
    this.undoStack.push({ label, book: before });
    if (this.undoStack.length > this.limit) this.undoStack.shift();
    this.redoStack = [];
    this.book = after;
    this.notify(label);
    return true;
  }

  /**
   * A live change (a drag): `preview` shows intermediate states without
   * history; `commit` records one step from where the gesture began.
   */
  begin() {
    this.pending = this.book;
  }

  preview(edit) {
    const next = structuredClone(this.book);
    edit(next);
    this.book = next;
    this.notify('');
  }

  commit(label) {
    const start = this.pending;
    this.pending = null;
    if (!start || JSON.stringify(start) === JSON.stringify(this.book)) return false;
    this.undoStack.push({ label, book: start });
    if (this.undoStack.length > this.limit) this.undoStack.shift();
    this.redoStack = [];
    this.notify(label);
    return true;
  }

  get undoLabel() { return this.undoStack.length ? this.undoStack[this.undoStack.length - 1].label : null; }
  get redoLabel() { return this.redoStack.length ? this.redoStack[this.redoStack.length - 1].label : null; }

  undo() {
    const step = this.undoStack.pop();
    if (!step) return false;
    this.redoStack.push({ label: step.label, book: this.book });
    this.book = step.book;
    this.notify('Undo ' + step.label);
    return true;
  }

  redo() {
    const step = this.redoStack.pop();
    if (!step) return false;
    this.undoStack.push({ label: step.label, book: this.book });
    this.book = step.book;
    this.notify('Redo ' + step.label);
    return true;
  }

  /** Starts over with another book (New, Open): no undo across it. */
  reset(book) {
    this.book = book;
    this.undoStack = [];
    this.redoStack = [];
    this.notify('');
  }
}

// ---------------------------------------------------------------- saving

/** @param {Book} book @returns {string} */
export function serialise(book) {
  return JSON.stringify(book);
}

function number(value, low, high, fallback) {
  return typeof value === 'number' && Number.isFinite(value) ? clamp(value, low, high) : fallback;
}

function text(value, fallback, limit = 10000) {
  return typeof value === 'string' ? value.slice(0, limit) : fallback;
}

function readBox(raw, book) {
  if (!raw || typeof raw !== 'object' || (raw.kind !== 'picture' && raw.kind !== 'text')) return null;
  const limit = Math.max(book.width, book.height) * 3;
  const box = {
    id: text(raw.id, newId('box'), 200), kind: raw.kind,
    x: number(raw.x, -limit, limit, 0), y: number(raw.y, -limit, limit, 0),
    width: number(raw.width, 1, limit, 50), height: number(raw.height, 1, limit, 50),
    rotation: [0, 90, 180, 270].includes(raw.rotation) ? raw.rotation : 0,
  };
  if (raw.kind === 'picture') {
    const p = raw.picture;
    box.picture = p && typeof p === 'object' && typeof p.id === 'string' ? {
      id: p.id, name: text(p.name, '', 500), width: number(p.width, 1, 1e6, 1), height: number(p.height, 1, 1e6, 1),
      zoom: number(p.zoom, 1, 20, 1), panX: number(p.panX, -1, 1, 0), panY: number(p.panY, -1, 1, 0),
    } : null;
  } else {
    const defaults = defaultTextStyle();
    const s = raw.style && typeof raw.style === 'object' ? raw.style : {};
    box.text = text(raw.text, '');
    box.style = {
      font: text(s.font, defaults.font, 200), size: number(s.size, 1, 500, defaults.size),
      bold: s.bold === true, italic: s.italic === true,
      color: /^#[0-9a-fA-F]{6}$/.test(s.color) ? s.color : defaults.color,
      align: ['left', 'center', 'right'].includes(s.align) ? s.align : defaults.align,
    };
  }
  return box;
}

/**
 * Reads a saved book; anything out of shape is dropped or bounded, never trusted.
 * @param {string} json
 * @returns {Book}
 * @throws {Error} when the text is not a book of this editor
 */
export function parse(json) {
  const raw = JSON.parse(json);
  if (!raw || raw.format !== FORMAT) throw new Error('not a photo book');
  if (typeof raw.version !== 'number' || raw.version > VERSION) throw new Error('made by a newer editor');
  const book = {
    // The identifier names the book's file: nothing but letters, digits and dashes.
    format: FORMAT, version: VERSION, id: /^[A-Za-z0-9_-]{1,100}$/.test(raw.id) ? raw.id : newId('book'),
    title: text(raw.title, 'My photo book', 200),
    width: number(raw.width, 50, 1000, 210), height: number(raw.height, 50, 1000, 210), pages: [],
  };
  for (const page of Array.isArray(raw.pages) ? raw.pages.slice(0, 500) : []) {
    if (!page || typeof page !== 'object') continue;
    const boxes = (Array.isArray(page.boxes) ? page.boxes.slice(0, 1000) : []).map((box) => readBox(box, book))
      .filter(Boolean);
    book.pages.push({ id: text(page.id, newId('page'), 200), boxes });
  }
  if (!book.pages.length) book.pages.push({ id: newId('page'), boxes: [] });
  return book;
}

/**
 * The book with its pictures' identifiers replaced (a book opened from an
 * archive refers to the copies the archive brought).
 * @param {Book} book
 * @param {Object<string, string>} map old → new
 */
export function renamePictures(book, map) {
  const copy = structuredClone(book);
  for (const page of copy.pages) {
    for (const box of page.boxes) {
      if (box.picture && map[box.picture.id]) box.picture.id = map[box.picture.id];
    }
  }
  return copy;
}
