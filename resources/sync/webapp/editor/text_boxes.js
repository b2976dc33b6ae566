// Text boxes: edited in place, styled from the style bar, shown as the
// container renders them for the screen, and marked when their text does
// not fit the box at print resolution.
import * as atelier from '../lib/atelier.js';
import { defaultTextStyle, findBox } from './book.js';

const PRINT_DPI = 300;
const MM_PER_POINT = 25.4 / 72;
const RENDER_DELAY = 150;

function escapeHTML(text) {
  return text.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
}

/**
 * The styled HTML the container renders. The renderer looks for the exact
 * declarations "font-weight: bold;" and "font-style: italic;".
 * @param {import('./book.js').Box} box
 */
export function textHTML(box) {
  const s = box.style;
  const size = (s.size * MM_PER_POINT).toFixed(2);
  const style = 'text-align: ' + s.align + '; font-family: \'' + s.font.replace(/['\\]/g, '') + '\'; font-size: ' + size +
    'mm; color: ' + s.color + ';' + (s.bold ? ' font-weight: bold;' : '') + (s.italic ? ' font-style: italic;' : '');
  return '<p style="' + style + '">' + escapeHTML(box.text || '').split('\n').join('<br>') + '</p>';
}

export function createTextBoxes(editor, pages) {
  const $ = (id) => document.getElementById(id);
  const previews = new Map();  // box id → { key, url }
  const clipped = new Map();   // content key → boolean
  const timers = new Map();

  function cssStyle(element, box) {
    const s = box.style;
    useFont(s.font);
    element.style.fontFamily = '"' + s.font + '"';
    element.style.fontSize = s.size * MM_PER_POINT * editor.scale + 'px';
    element.style.fontWeight = s.bold ? 'bold' : 'normal';
    element.style.fontStyle = s.italic ? 'italic' : 'normal';
    element.style.color = s.color;
    element.style.textAlign = s.align;
  }

  function contentKey(box) {
    return textHTML(box) + '|' + box.width + 'x' + box.height;
  }

  // The container's screen rendering, asked for a moment after the last change.
  function requestPreview(box, width) {
    const key = contentKey(box) + '|' + width;
    const known = previews.get(box.id);
    if (known && known.key === key) return known.url;
    clearTimeout(timers.get(box.id));
    timers.set(box.id, setTimeout(async () => {
      try {
        const answer = await atelier.text.renderPreviewHTML({ html: textHTML(box), width: box.width, height: box.height,
          targetWidth: width, forceCenter: false });
        previews.set(box.id, { key, url: answer.url });
        pages.redrawBox(box.id);
      } catch (error) {
        editor.fail(error);
      }
    }, RENDER_DELAY));
    return known ? known.url : null;
  }

  // Whether the text fits at print resolution, once per content.
  function requestClipCheck(box) {
    const key = contentKey(box);
    if (clipped.has(key)) return clipped.get(key);
    clipped.set(key, false);
    atelier.text.renderHTML({ html: textHTML(box), width: box.width, height: box.height, dpi: PRINT_DPI,
      forceCenter: false }).then((answer) => {
      clipped.set(key, answer.isClipped);
      pages.redrawBox(box.id);
    }, (error) => { clipped.delete(key); editor.fail(error); });
    return false;
  }

  pages.decorate((element, box) => {
    if (box.kind !== 'text') return;
    const frame = element.firstElementChild;
    let text = frame.querySelector('.css-text');
    if (!text) {
      text = document.createElement('div');
      text.className = 'css-text';
      frame.append(text);
    }
    // Shown until the container's rendering arrives (and while editing).
    text.textContent = box.text;
    cssStyle(text, box);
    const width = Math.round(box.width * editor.scale);
    const url = requestPreview(box, width);
    let image = frame.querySelector('img');
    if (url && editor.editing !== box.id) {
      if (!image) {
        image = document.createElement('img');
        image.alt = '';
        image.draggable = false;
        frame.prepend(image);
      }
      if (image.getAttribute('src') !== url) image.src = url;
    } else if (image) {
      image.remove();
    }
    element.dataset.warning = requestClipCheck(box) ? 'Text does not fit' : '';
    const editorElement = element.querySelector('.editor');
    if (editorElement) cssStyle(editorElement, box);
  });

  // ------------------------------------------------------------ editing in place

  function edit(boxId) {
    const found = findBox(editor.book, boxId);
    const element = pages.elementOf(boxId);
    if (!found || !element || editor.editing) return;
    editor.editing = boxId;
    editor.select(boxId);
    const field = document.createElement('div');
    field.className = 'editor';
    field.contentEditable = 'plaintext-only';
    if (field.contentEditable !== 'plaintext-only') field.contentEditable = 'true';
    field.textContent = found.box.text;
    cssStyle(field, found.box);
    element.append(field);
    pages.redrawBox(boxId);
    field.focus();
    document.getSelection().selectAllChildren(field);
    const finish = () => {
      field.removeEventListener('blur', finish);
      editor.editing = null;
      const text = field.innerText.replace(/\n$/, '');
      field.remove();
      if (!editor.change('Edit Text', (book) => { const box = findBox(book, boxId); if (box) box.box.text = text; })) {
        pages.redrawBox(boxId);
      }
      pages.element.focus({ preventScroll: true });
    };
    field.addEventListener('blur', finish);
    field.addEventListener('keydown', (event) => {
      event.stopPropagation();
      if (event.key === 'Escape' || (event.key === 'Enter' && (event.ctrlKey || event.metaKey))) {
        event.preventDefault();
        field.blur();
      }
    });
    field.addEventListener('pointerdown', (event) => event.stopPropagation());
  }
  editor.on('edit-text', edit);

  function addTextBox() {
    const id = pages.addBox({ kind: 'text', width: Math.min(150, editor.book.width - 20), height: 24,
      text: 'Your text', style: { ...defaultTextStyle(), font: defaultFont } }, 'Add Text');
    edit(id);
    return id;
  }

  // ------------------------------------------------------------ style bar

  let defaultFont = defaultTextStyle().font;
  const fontSelect = $('text-font');

  function styleSelected(label, apply) {
    const boxId = editor.selected;
    editor.change(label, (book) => {
      const found = findBox(book, boxId);
      if (found && found.box.kind === 'text') apply(found.box.style);
    });
  }

  fontSelect.addEventListener('change', () => styleSelected('Font', (s) => { s.font = fontSelect.value; }));
  $('text-size').addEventListener('change', () => {
    const size = Number($('text-size').value);
    if (size > 0) styleSelected('Text Size', (s) => { s.size = Math.min(500, size); });
  });
  $('text-bold').addEventListener('click', () => styleSelected('Bold', (s) => { s.bold = !s.bold; }));
  $('text-italic').addEventListener('click', () => styleSelected('Italic', (s) => { s.italic = !s.italic; }));
  $('text-color').addEventListener('change', () => styleSelected('Text Colour', (s) => { s.color = $('text-color').value; }));
  $('text-align').addEventListener('change', () => styleSelected('Alignment', (s) => { s.align = $('text-align').value; }));

  function showStyle() {
    const found = editor.selected && findBox(editor.book, editor.selected);
    if (!found || found.box.kind !== 'text') return;
    const s = found.box.style;
    if (![...fontSelect.options].some((option) => option.value === s.font)) {
      fontSelect.append(new Option(s.font + ' (missing)', s.font));
    }
    fontSelect.value = s.font;
    $('text-size').value = String(s.size);
    $('text-bold').setAttribute('aria-pressed', String(s.bold));
    $('text-italic').setAttribute('aria-pressed', String(s.italic));
    $('text-color').value = s.color;
    $('text-align').value = s.align;
  }
  editor.on('selection', showStyle);
  editor.on('changed', showStyle);

  // The application's fonts are loaded by the page too, so editing looks like
  // the result; each family when a box first shows it, not all at start, where
  // every face would lay the whole page out again.
  let catalogued = false;
  const unloaded = new Map();  // bundled family → its faces
  const shown = new Set();     // families shown before the catalogue came
  function useFont(name) {
    const faces = unloaded.get(name);
    if (!faces) {
      if (!catalogued) shown.add(name);
      return;
    }
    unloaded.delete(name);
    for (const face of faces) {
      new FontFace(face.name, 'url("' + face.path + '")', { weight: face.bold ? 'bold' : 'normal',
        style: face.italic ? 'italic' : 'normal' }).load().then((loaded) => document.fonts.add(loaded), () => {});
    }
  }

  // The catalogue: the application's fonts first, then the system's.
  const ready = atelier.text.getFonts().then((fonts) => {
    const families = new Map();
    for (const font of fonts) {
      const entry = families.get(font.name) || { name: font.name, label: font.displayNames.c, bundled: false, faces: [] };
      if (font.path) {
        entry.bundled = true;
        entry.faces.push(font);
      }
      families.set(font.name, entry);
    }
    const ordered = [...families.values()].sort((a, b) => (b.bundled - a.bundled) || a.label.localeCompare(b.label));
    fontSelect.replaceChildren(...ordered.map((family) =>
      new Option(family.label + (family.bundled ? ' ★' : ''), family.name)));
    if (ordered.length) defaultFont = ordered[0].name;
    for (const family of ordered.filter((entry) => entry.bundled)) unloaded.set(family.name, family.faces);
    catalogued = true;
    for (const name of shown) useFont(name);
    shown.clear();
  }, (error) => editor.fail(error));

  return {
    ready,
    addTextBox,
    edit,
    textHTML,
    /** Whether a box's text was reported clipped at print resolution. */
    isClipped: (box) => clipped.get(contentKey(box)) === true,
  };
}
