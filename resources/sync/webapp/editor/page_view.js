// The page being edited: its boxes drawn at the zoom's scale, moved, resized,
// rotated and deleted with the pointer or the keyboard. A drag touches only
// the dragged box's element until it ends, so it keeps the display's pace
// however many boxes the book holds; the end is one step of the history.
import { clamp, coverFit, findBox, isLowResolution, newId, outline, snapLines, snapToLines } from './book.js';
import { capture } from './pointer.js';

const SNAP_PIXELS = 6;
const NUDGE = 1;
const BIG_NUDGE = 10;

export function createPageView(editor) {
  const view = document.getElementById('page-view');
  const elements = new Map();  // box id → element
  const previews = new Map();  // picture id → preview address (or a pending promise)
  const decorators = [];       // text boxes draw their own content
  const guides = [];  // { line, shown }: each guide line and what it shows

  function px(mm) { return mm * editor.scale; }

  function previewOf(pictureId) {
    const known = previews.get(pictureId);
    if (typeof known === 'string') return known;
    if (!known) {
      previews.set(pictureId, editor.loadPreview(pictureId).then((url) => {
        previews.set(pictureId, url);
        for (const [id, element] of elements) {
          const found = findBox(editor.book, id);
          if (found && found.box.picture && found.box.picture.id === pictureId) drawBox(element, found.box);
        }
        editor.emit('preview', pictureId);
      }, (error) => { previews.delete(pictureId); editor.fail(error); }));
    }
    return null;
  }

  function place(element, box) {
    element.style.left = px(box.x) + 'px';
    element.style.top = px(box.y) + 'px';
    element.style.width = px(box.width) + 'px';
    element.style.height = px(box.height) + 'px';
    element.style.transform = box.rotation ? 'rotate(' + box.rotation + 'deg)' : '';
  }

  function drawPicture(frame, box) {
    let image = frame.querySelector('img');
    let placeholder = frame.querySelector('.placeholder');
    const url = box.picture && previewOf(box.picture.id);
    if (!box.picture || !url) {
      if (image) image.remove();
      if (!placeholder) {
        placeholder = document.createElement('div');
        placeholder.className = 'placeholder';
        frame.append(placeholder);
      }
      placeholder.textContent = box.picture ? 'Loading…' : 'Drag a picture here';
      return;
    }
    if (placeholder) placeholder.remove();
    if (!image) {
      image = document.createElement('img');
      image.alt = box.picture.name;
      image.draggable = false;
      frame.append(image);
    }
    if (image.getAttribute('src') !== url) image.src = url;
    const shown = coverFit({ width: px(box.width), height: px(box.height) }, box.picture);
    image.style.width = shown.width + 'px';
    image.style.height = shown.height + 'px';
    image.style.left = shown.left + 'px';
    image.style.top = shown.top + 'px';
  }

  function drawBox(element, box) {
    place(element, box);
    element.className = 'box ' + box.kind + (editor.selected === box.id ? ' selected' : '') +
      (editor.adjusting === box.id ? ' adjusting' : '');
    const frame = element.firstElementChild;
    if (box.kind === 'picture') drawPicture(frame, box);
    for (const decorate of decorators) decorate(element, box);
    let badge = element.querySelector('.badge');
    const warning = isLowResolution(box) ? 'Low resolution for print' : element.dataset.warning || '';
    if (warning && !badge) {
      badge = document.createElement('span');
      badge.className = 'badge';
      element.append(badge);
    }
    if (badge) {
      if (warning) badge.textContent = '⚠ ' + warning; else badge.remove();
    }
  }

  function newElement(box) {
    const element = document.createElement('div');
    element.dataset.box = box.id;
    const frame = document.createElement('div');
    frame.className = 'frame';
    const handle = document.createElement('div');
    handle.className = 'handle';
    handle.title = 'Resize';
    element.append(frame, handle);
    return element;
  }

  function render() {
    const book = editor.book;
    const page = editor.page;
    view.style.width = px(book.width) + 'px';
    view.style.height = px(book.height) + 'px';
    const seen = new Set();
    let previous = null;
    for (const box of page.boxes) {
      seen.add(box.id);
      let element = elements.get(box.id);
      if (!element) {
        element = newElement(box);
        elements.set(box.id, element);
      }
      // Keep the stacking order of the page's list (guides stay after the boxes).
      const wanted = previous ? previous.nextSibling : view.firstChild;
      if (wanted !== element) view.insertBefore(element, wanted);
      drawBox(element, box);
      previous = element;
    }
    for (const [id, element] of elements) {
      if (!seen.has(id)) { element.remove(); elements.delete(id); }
    }
    if (editor.selected && !seen.has(editor.selected)) editor.select(null);
  }

  function redrawBox(boxId) {
    const element = elements.get(boxId);
    const found = findBox(editor.book, boxId);
    if (element && found) drawBox(element, found.box);
  }

  editor.on('changed', render);
  editor.on('page', render);
  editor.on('zoom', render);
  // Selecting marks two boxes; the others are left alone.
  function markSelection() {
    for (const [id, element] of elements) {
      element.classList.toggle('selected', editor.selected === id);
      element.classList.toggle('adjusting', editor.adjusting === id);
    }
  }
  editor.on('selection', () => {
    markSelection();
    if (editor.selected) view.focus({ preventScroll: true });
  });

  // ------------------------------------------------------------ guides

  // The guide lines are made once and kept; a line writes its style only when
  // what it shows changes, and is hidden without leaving the layout.
  function showGuides(list) {
    while (guides.length < list.length) {
      const line = document.createElement('div');
      line.className = 'guide';
      line.style.visibility = 'hidden';
      view.append(line);
      guides.push({ line, shown: '' });
    }
    guides.forEach((entry, index) => {
      const guide = list[index];
      const shown = guide ? guide.axis + ' ' + px(guide.at) : '';
      if (entry.shown === shown) return;
      entry.shown = shown;
      entry.line.style.visibility = guide ? '' : 'hidden';
      if (!guide) return;
      entry.line.className = 'guide ' + guide.axis;
      entry.line.style.transform = (guide.axis === 'x' ? 'translateX(' : 'translateY(') + px(guide.at) + 'px)';
    });
  }

  // ------------------------------------------------------------ pointer

  function pagePoint(event) {
    const rect = view.getBoundingClientRect();
    return { x: (event.clientX - rect.left) / editor.scale, y: (event.clientY - rect.top) / editor.scale };
  }

  // A screen movement in the box's own (unturned) axes.
  function local(dx, dy, rotation) {
    const angle = -rotation * Math.PI / 180;
    return { x: dx * Math.cos(angle) - dy * Math.sin(angle), y: dx * Math.sin(angle) + dy * Math.cos(angle) };
  }

  function gesture(event, element, box, kind) {
    const start = { x: event.clientX, y: event.clientY };
    // What the box snaps to does not change while it moves.
    const lines = kind === 'move' ? snapLines(editor.book, editor.page.boxes.filter((other) => other.id !== box.id)
      .map(outline)) : null;
    const current = structuredClone(box);
    let moved = false;
    let pending = null;  // the latest pointer move not shown yet
    let scheduled = 0;
    capture(element, event);
    element.classList.add('dragging');
    editor.gesture = kind;

    // Pointer moves can come faster than frames: the latest one is shown once a frame.
    const onMove = (move) => {
      pending = { clientX: move.clientX, clientY: move.clientY, altKey: move.altKey };
      if (!scheduled) scheduled = requestAnimationFrame(showMove);
    };
    const showMove = () => {
      scheduled = 0;
      const move = pending;
      pending = null;
      if (!move) return;
      const dx = move.clientX - start.x;
      const dy = move.clientY - start.y;
      if (!moved && Math.hypot(dx, dy) < 3) return;
      moved = true;
      if (kind === 'move') {
        const shape = outline(box);
        const wanted = { x: shape.x + dx / editor.scale, y: shape.y + dy / editor.scale, width: shape.width,
          height: shape.height };
        const snapped = move.altKey ? { x: wanted.x, y: wanted.y, guides: [] }
          : snapToLines(wanted, lines, SNAP_PIXELS / editor.scale);
        current.x = snapped.x + shape.width / 2 - box.width / 2;
        current.y = snapped.y + shape.height / 2 - box.height / 2;
        showGuides(snapped.guides);
        // Moved by a transform while dragging: the page is not laid out again each frame.
        element.style.transform = 'translate(' + px(current.x - box.x) + 'px, ' + px(current.y - box.y) + 'px)' +
          (box.rotation ? ' rotate(' + box.rotation + 'deg)' : '');
      } else if (kind === 'resize') {
        const d = local(dx, dy, box.rotation);
        current.width = Math.max(5, box.width + d.x / editor.scale);
        current.height = Math.max(5, box.height + d.y / editor.scale);
        drawBox(element, current);
      } else if (kind === 'pan' && current.picture) {
        const d = local(dx, dy, box.rotation);
        const frame = { width: px(box.width), height: px(box.height) };
        const shown = coverFit(frame, box.picture);
        const room = { x: (frame.width - shown.width) / 2, y: (frame.height - shown.height) / 2 };
        current.picture.panX = room.x ? clamp(box.picture.panX + d.x / room.x, -1, 1) : 0;
        current.picture.panY = room.y ? clamp(box.picture.panY + d.y / room.y, -1, 1) : 0;
        drawBox(element, current);
      }
    };
    const onEnd = (end) => {
      element.removeEventListener('pointermove', onMove);
      element.removeEventListener('pointerup', onEnd);
      element.removeEventListener('pointercancel', onEnd);
      element.removeEventListener('lostpointercapture', onEnd);
      cancelAnimationFrame(scheduled);
      // The drop lands where the last move put the box.
      if (end.type === 'pointerup') showMove();
      scheduled = 0;
      editor.gesture = null;
      showGuides([]);
      element.classList.remove('dragging');
      if (moved) {
        const label = { move: 'Move', resize: 'Resize', pan: 'Move Picture' }[kind];
        editor.change(label, (book) => {
          const found = findBox(book, box.id);
          if (found) Object.assign(found.box, current);
        });
      }
      editor.emit('gesture-end');
    };
    element.addEventListener('pointermove', onMove);
    element.addEventListener('pointerup', onEnd);
    element.addEventListener('pointercancel', onEnd);
    // A capture lost without a pointerup (the box went away under the pointer) ends the gesture too.
    element.addEventListener('lostpointercapture', onEnd);
  }

  view.addEventListener('pointerdown', (event) => {
    if (event.button !== 0) return;
    const element = event.target.closest('.box');
    if (!element) {
      editor.select(null);
      view.focus({ preventScroll: true });
      return;
    }
    const found = findBox(editor.book, element.dataset.box);
    if (!found) return;
    if (editor.editing === found.box.id) return;  // the text editor has the pointer
    event.preventDefault();
    editor.select(found.box.id);
    view.focus({ preventScroll: true });
    const kind = event.target.classList.contains('handle') ? 'resize'
      : editor.adjusting === found.box.id ? 'pan' : 'move';
    gesture(event, elements.get(found.box.id) || element, found.box, kind);
  });

  view.addEventListener('dblclick', (event) => {
    const element = event.target.closest('.box');
    const found = element && findBox(editor.book, element.dataset.box);
    if (!found) return;
    if (found.box.kind === 'picture' && found.box.picture) {
      editor.adjusting = editor.adjusting === found.box.id ? null : found.box.id;
      editor.emit('selection');
    } else if (found.box.kind === 'text') {
      editor.emit('edit-text', found.box.id);
    }
  });

  view.addEventListener('wheel', (event) => {
    const found = editor.adjusting && findBox(editor.book, editor.adjusting);
    if (!found || !found.box.picture) return;
    event.preventDefault();
    setZoom(found.box.id, found.box.picture.zoom * (event.deltaY < 0 ? 1.08 : 1 / 1.08));
  }, { passive: false });

  function setZoom(boxId, zoom) {
    editor.change('Zoom Picture', (book) => {
      const found = findBox(book, boxId);
      if (found && found.box.picture) found.box.picture.zoom = clamp(zoom, 1, 4);
    });
  }

  // ------------------------------------------------------------ keyboard

  view.addEventListener('keydown', (event) => {
    if (editor.editing) return;
    const boxes = editor.page.boxes;
    const selected = editor.selected && boxes.find((box) => box.id === editor.selected);
    if (event.key === 'Tab') {
      if (!boxes.length) return;
      event.preventDefault();
      const index = selected ? boxes.indexOf(selected) : -1;
      const next = (index + (event.shiftKey ? -1 : 1) + boxes.length) % boxes.length;
      editor.select(boxes[index === -1 && event.shiftKey ? boxes.length - 1 : next].id);
      return;
    }
    if (!selected) return;
    const step = event.shiftKey ? BIG_NUDGE : NUDGE;
    const moves = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] };
    if (moves[event.key]) {
      event.preventDefault();
      const [dx, dy] = moves[event.key];
      editor.change('Nudge', (book) => {
        const found = findBox(book, selected.id);
        found.box.x += dx;
        found.box.y += dy;
      });
    } else if (event.key === 'Delete' || event.key === 'Backspace') {
      event.preventDefault();
      deleteBox(selected.id);
    } else if (event.key === 'r' || event.key === 'R') {
      rotateBox(selected.id);
    } else if (event.key === 'Escape') {
      editor.adjusting = null;
      editor.select(null);
    } else if (event.key === 'Enter' && selected.kind === 'text') {
      event.preventDefault();
      editor.emit('edit-text', selected.id);
    }
  });

  // ------------------------------------------------------------ edits

  function deleteBox(boxId) {
    editor.change('Delete', (book) => {
      const found = findBox(book, boxId);
      if (found) found.page.boxes.splice(found.page.boxes.indexOf(found.box), 1);
    });
  }

  function rotateBox(boxId) {
    editor.change('Rotate', (book) => {
      const found = findBox(book, boxId);
      if (found) found.box.rotation = (found.box.rotation + 90) % 360;
    });
  }

  /** Adds a box to the current page, centred unless placed; returns its id. */
  function addBox(box, label) {
    const book = editor.book;
    const complete = { id: newId('box'), rotation: 0, ...box };
    complete.x ??= (book.width - complete.width) / 2;
    complete.y ??= (book.height - complete.height) / 2;
    const pageId = editor.page.id;
    editor.change(label, (draft) => draft.pages.find((page) => page.id === pageId).boxes.push(complete));
    editor.select(complete.id);
    return complete.id;
  }

  const contextButtons = {
    'rotate-box': () => editor.selected && rotateBox(editor.selected),
    'delete-box': () => editor.selected && deleteBox(editor.selected),
  };
  for (const [id, run] of Object.entries(contextButtons)) document.getElementById(id).addEventListener('click', run);
  const zoomInput = document.getElementById('picture-zoom');
  zoomInput.addEventListener('change', () => editor.selected && setZoom(editor.selected, Number(zoomInput.value)));
  editor.on('selection', showContext);
  editor.on('changed', showContext);
  function showContext() {
    const found = editor.selected && findBox(editor.book, editor.selected);
    document.getElementById('context-bar').hidden = !found;
    document.getElementById('picture-tools').hidden = !found || found.box.kind !== 'picture';
    document.getElementById('text-tools').hidden = !found || found.box.kind !== 'text';
    if (found && found.box.picture) zoomInput.value = String(found.box.picture.zoom);
  }

  render();

  return {
    element: view,
    render,
    redrawBox,
    addBox,
    deleteBox,
    rotateBox,
    /** Text boxes add their drawing to each box. */
    decorate(decorator) { decorators.push(decorator); },
    elementOf: (boxId) => elements.get(boxId),
    previewOf,
    /** Where a screen point falls: on a box, on the page, or outside. */
    hitTest(clientX, clientY) {
      const target = document.elementFromPoint(clientX, clientY);
      const element = target && target.closest('.box');
      if (element && view.contains(element)) return { boxId: element.dataset.box };
      const rect = view.getBoundingClientRect();
      if (clientX >= rect.left && clientX <= rect.right && clientY >= rect.top && clientY <= rect.bottom) {
        return { point: pagePoint({ clientX, clientY }) };
      }
      return null;
    },
    addPage() {
      const at = editor.pageIndex + 1;
      editor.change('Add Page', (book) => book.pages.splice(at, 0, { id: newId('page'), boxes: [] }));
      editor.showPage(at);
    },
    removePage() {
      if (editor.book.pages.length <= 1) return;
      const at = editor.pageIndex;
      editor.change('Remove Page', (book) => book.pages.splice(at, 1));
      editor.pageIndex = Math.min(at, editor.book.pages.length - 1);
      editor.emit('page');
    },
    addPictureBox() {
      return addBox({ kind: 'picture', width: 90, height: 65, picture: null }, 'Add Picture Box');
    },
  };
}
