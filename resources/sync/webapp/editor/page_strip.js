// Every page as a small live preview; click to edit one, drag to reorder.
import { coverFit } from './book.js';
import { capture } from './pointer.js';

const THUMB_HEIGHT = 76;

export function createPageStrip(editor, pages) {
  const strip = document.getElementById('page-strip');
  let scheduled = false;

  function drawThumb(page, scale) {
    const thumb = document.createElement('div');
    thumb.className = 'thumb';
    thumb.style.width = editor.book.width * scale + 'px';
    thumb.style.height = editor.book.height * scale + 'px';
    for (const box of page.boxes) {
      const part = document.createElement('div');
      part.style.left = box.x * scale + 'px';
      part.style.top = box.y * scale + 'px';
      part.style.width = box.width * scale + 'px';
      part.style.height = box.height * scale + 'px';
      if (box.rotation) part.style.transform = 'rotate(' + box.rotation + 'deg)';
      if (box.picture) {
        const url = pages.previewOf(box.picture.id);
        if (url) {
          const image = document.createElement('img');
          const shown = coverFit({ width: box.width * scale, height: box.height * scale }, box.picture);
          Object.assign(image.style, { width: shown.width + 'px', height: shown.height + 'px', left: shown.left + 'px',
            top: shown.top + 'px' });
          image.src = url;
          image.alt = '';
          part.append(image);
        }
      } else if (box.kind === 'text') {
        part.style.background = 'transparent';
        part.style.borderBottom = '2px solid #9aa0aa';
      }
      thumb.append(part);
    }
    return thumb;
  }

  // A page whose drawing would not change keeps its item: a change on one page
  // of a long book redraws one thumbnail, not all of them.
  let drawn = [];  // by position: { key, item }

  function itemFor(page, index, scale) {
    const previews = page.boxes.map((box) => (box.picture && pages.previewOf(box.picture.id)) || '');
    const key = JSON.stringify([page.id, index === editor.pageIndex, editor.book.width, editor.book.height, page.boxes,
      previews]);
    const known = drawn[index];
    if (known && known.key === key) return known.item;
    const item = document.createElement('li');
    item.dataset.index = String(index);
    item.dataset.page = page.id;
    if (index === editor.pageIndex) item.className = 'current';
    item.title = index === 0 ? 'Cover' : 'Page ' + index;
    const label = document.createElement('span');
    label.textContent = index === 0 ? 'Cover' : String(index);
    item.append(drawThumb(page, scale), label);
    drawn[index] = { key, item };
    return item;
  }

  function render() {
    scheduled = false;
    const scale = THUMB_HEIGHT / editor.book.height;
    const items = editor.book.pages.map((page, index) => itemFor(page, index, scale));
    drawn = drawn.slice(0, items.length);
    // Only the items that changed are taken out and put in.
    const wanted = new Set(items);
    for (const child of [...strip.children]) if (!wanted.has(child)) child.remove();
    items.forEach((item, index) => {
      const there = strip.children[index];
      if (there !== item) strip.insertBefore(item, there || null);
    });
  }

  // Redrawn once a frame at most, whatever the number of changes.
  function schedule() {
    if (scheduled) return;
    scheduled = true;
    requestAnimationFrame(render);
  }
  for (const name of ['changed', 'page', 'preview']) editor.on(name, schedule);

  strip.addEventListener('pointerdown', (event) => {
    const item = event.target.closest('li');
    if (!item || event.button !== 0) return;
    const from = Number(item.dataset.index);
    editor.showPage(from);
    capture(item, event);
    const startX = event.clientX;
    let target = null;
    const onMove = (move) => {
      if (Math.abs(move.clientX - startX) < 6 && target === null) return;
      item.classList.add('dragging');
      for (const other of strip.children) other.classList.remove('insert-before');
      const over = document.elementFromPoint(move.clientX, move.clientY);
      const li = over && over.closest('#page-strip li');
      if (li) {
        const rect = li.getBoundingClientRect();
        target = Number(li.dataset.index) + (move.clientX > rect.left + rect.width / 2 ? 1 : 0);
        const marker = strip.children[target];
        if (marker) marker.classList.add('insert-before');
      }
    };
    const onEnd = () => {
      item.removeEventListener('pointermove', onMove);
      item.removeEventListener('pointerup', onEnd);
      item.removeEventListener('pointercancel', onEnd);
      item.classList.remove('dragging');
      for (const other of strip.children) other.classList.remove('insert-before');
      if (target === null || target === from || target === from + 1) { schedule(); return; }
      const to = target > from ? target - 1 : target;
      editor.change('Move Page', (book) => {
        const [page] = book.pages.splice(from, 1);
        book.pages.splice(to, 0, page);
      });
      editor.pageIndex = to;
      editor.emit('page');
    };
    item.addEventListener('pointermove', onMove);
    item.addEventListener('pointerup', onEnd);
    item.addEventListener('pointercancel', onEnd);
  });

  render();
  return { render };
}
