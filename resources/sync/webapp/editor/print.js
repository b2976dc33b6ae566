// Printing: the book is laid out in the print view (one sheet per page, in
// millimetres, pictures as high-quality renditions, texts at print
// resolution) and the page's size is declared in its @page rule, which the
// container reads to set the paper.
import * as atelier from '../lib/atelier.js';
import { coverFit } from './book.js';

const PRINT_DPI = 300;
const MM_PER_INCH = 25.4;

function mm(value) { return value.toFixed(3) + 'mm'; }

// The rendition's longest side: the picture's pixels the print needs, no more than it has.
function neededPixels(box) {
  const shown = coverFit({ width: box.width, height: box.height }, box.picture);
  const longest = Math.max(shown.width, shown.height) / MM_PER_INCH * PRINT_DPI;
  return Math.ceil(Math.min(longest, Math.max(box.picture.width, box.picture.height)));
}

async function printBox(box, texts) {
  const element = document.createElement('div');
  element.className = 'print-box';
  Object.assign(element.style, { left: mm(box.x), top: mm(box.y), width: mm(box.width), height: mm(box.height) });
  if (box.rotation) element.style.transform = 'rotate(' + box.rotation + 'deg)';
  const image = document.createElement('img');
  image.alt = '';
  if (box.kind === 'picture') {
    if (!box.picture) return null;
    image.src = await atelier.picture.loadScaledImage({ imageID: box.picture.id, keepPng: false, size: neededPixels(box) });
    const shown = coverFit({ width: box.width, height: box.height }, box.picture);
    Object.assign(image.style, { width: mm(shown.width), height: mm(shown.height), left: mm(shown.left), top: mm(shown.top) });
  } else {
    if (!box.text) return null;
    const answer = await atelier.text.renderHTML({ html: texts.textHTML(box), width: box.width, height: box.height,
      dpi: PRINT_DPI, forceCenter: false });
    image.src = answer.url;
    Object.assign(image.style, { width: '100%', height: '100%', left: '0', top: '0' });
  }
  element.append(image);
  return element;
}

/**
 * Lays out the book for print and asks the container to print it.
 * @param {{book: import('./book.js').Book}} editor
 */
export async function printBook(editor, texts) {
  const book = editor.book;
  atelier.general.showModal('Preparing “' + book.title + '” for print…');
  try {
    const sheets = await Promise.all(book.pages.map(async (page) => {
      const sheet = document.createElement('section');
      sheet.className = 'sheet';
      sheet.style.width = mm(book.width);
      // A hair short of the paper, so rounding never spills a sheet onto a blank page.
      sheet.style.height = mm(book.height - 0.2);
      const boxes = await Promise.all(page.boxes.map((box) => printBox(box, texts)));
      sheet.append(...boxes.filter(Boolean));
      return sheet;
    }));
    document.getElementById('page-size').textContent =
      '@page { size: ' + mm(book.width) + ' ' + mm(book.height) + '; margin: 0; }';
    const view = document.getElementById('print-view');
    view.replaceChildren(...sheets);
    // Every picture is loaded here first, so the print view finds them in the cache.
    await Promise.all([...view.querySelectorAll('img')].map((image) => image.decode().catch(() => {})));
  } finally {
    atelier.general.hideModal();
  }
  window.print();
}
