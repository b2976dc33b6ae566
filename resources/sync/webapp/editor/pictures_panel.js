// The pictures side panel: the user's folders and the photo managers'
// albums, listed slice by slice; previews load only for tiles that scroll
// into view. Pictures are dragged onto the page; every picture the book
// uses is kept in the book's context while it is used.
import * as atelier from '../lib/atelier.js';
import { clamp, findBox, picturesInUse } from './book.js';
import { capture } from './pointer.js';
import { describe } from './messages.js';

const TILE_PREVIEW = 160;
const PAGE_PREVIEW = 1200;
const NEW_BOX_SIDE = 90;

export function createPicturesPanel(editor, pages) {
  const $ = (id) => document.getElementById(id);
  const folders = $('picture-folders');
  const grid = $('picture-grid');
  const search = $('picture-search');
  const pathLine = $('picture-path');
  const notice = $('picture-notice');
  const ghost = $('drag-ghost');
  const known = new Map();  // picture id → picture of a listing
  const tiles = new Map();  // picture id → tile
  let listing = null;       // AbortController of the folder on show
  let trail = [];           // folders from the root to the one on show
  let uses = new Map();

  editor.loadPreview = (pictureId) => atelier.picture.loadImage({ imageID: pictureId, keepPng: false, size: PAGE_PREVIEW });

  // ------------------------------------------------------------ previews on scroll

  const observer = new IntersectionObserver((entries) => {
    for (const entry of entries) {
      if (!entry.isIntersecting) continue;
      const tile = entry.target;
      observer.unobserve(tile);
      atelier.picture.loadImage({ imageID: tile.dataset.picture, keepPng: false, size: TILE_PREVIEW },
        { signal: listing && listing.signal }).then((url) => {
        const image = document.createElement('img');
        image.alt = '';
        image.src = url;
        tile.prepend(image);
      }, (error) => {
        // A tile kept by a new listing of its folder asks again.
        if (error.name === 'AbortError') { if (tile.isConnected) observer.observe(tile); }
        else tile.title = describe(error);
      });
    }
  }, { root: grid, rootMargin: '150px' });

  function matches(name) {
    const wanted = search.value.trim().toLowerCase();
    return !wanted || name.toLowerCase().includes(wanted);
  }

  // What a tile shows of its entry: a changed entry gets a new tile.
  function keyOf(item) {
    return JSON.stringify([item.type, item.id, item.name, item.dimensionX, item.dimensionY, item.lastModified]);
  }

  function newTile(item) {
    const tile = document.createElement('div');
    tile.dataset.key = keyOf(item);
    const label = document.createElement('span');
    label.textContent = item.name;
    tile.append(label);
    tile.dataset.name = item.name;
    tile.title = item.name;
    if (item.type === 'folder') {
      tile.className = 'tile folder';
      tile.addEventListener('click', () => openFolder(item, trail.concat([item])));
    } else {
      tile.className = 'tile picture';
      tile.dataset.picture = item.id;
      tile.title = item.name + ' — ' + item.dimensionX + ' × ' + item.dimensionY;
      observer.observe(tile);
    }
    tile.hidden = !matches(item.name);
    return tile;
  }

  // Puts an entry's tile at a position of the grid: a tile of the listing
  // before that shows the same entry stays, with its preview.
  function placeTile(item, position, previous) {
    const key = keyOf(item);
    let tile = previous.get(key);
    previous.delete(key);
    if (!tile) tile = newTile(item);
    if (item.type !== 'folder') {
      known.set(item.id, item);
      tiles.set(item.id, tile);
      markUse(tile);
    }
    const there = grid.children[position];
    if (there !== tile) grid.insertBefore(tile, there || null);
  }

  function showPath() {
    pathLine.replaceChildren();
    trail.forEach((folder, index) => {
      if (index > 0) pathLine.append(' › ');
      if (index < trail.length - 1) {
        const link = document.createElement('a');
        link.textContent = folder.name;
        link.addEventListener('click', () => openFolder(folder, trail.slice(0, index + 1)));
        pathLine.append(link);
      } else {
        pathLine.append(folder.name);
      }
    });
  }

  /**
   * Lists a folder into the grid. Listed again (`again`: its entries changed),
   * the tiles of the entries still there stay as they are, previews and
   * scrolling with them; only what came or went changes.
   */
  async function openFolder(folder, path, again = false) {
    if (listing) listing.abort();
    listing = new AbortController();
    const { signal } = listing;
    trail = path;
    showPath();
    const previous = new Map();
    if (again) {
      for (const tile of grid.children) previous.set(tile.dataset.key, tile);
    } else {
      grid.replaceChildren();
      observer.disconnect();
      grid.scrollTop = 0;
    }
    tiles.clear();
    watch(folder, path, signal);
    let position = 0;
    try {
      for await (const slice of atelier.picture.items(folder.id, { signal })) {
        for (const item of slice.items) placeTile(item, position++, previous);
      }
      for (const tile of previous.values()) {
        observer.unobserve(tile);
        tile.remove();
      }
      if (!grid.childElementCount) pathLine.append(' (empty)');
    } catch (error) {
      if (error.name !== 'AbortError') showNotice(describe(error));
    }
  }

  // The folder on show is listed again when its entries change.
  async function watch(folder, path, signal) {
    try {
      for await (const changed of atelier.picture.watchFolder(folder.id, { signal })) {
        void changed;
        openFolder(folder, path, true);
        return;
      }
    } catch (error) {
      // A folder that cannot be watched is still shown.
    }
  }

  function showNotice(text) {
    notice.textContent = text;
    notice.hidden = !text;
  }

  async function loadRoots() {
    try {
      const roots = await atelier.picture.getRootFolders();
      showNotice('');
      const chosen = folders.value;
      folders.replaceChildren(...roots.map((folder) => {
        const option = document.createElement('option');
        option.value = folder.id;
        option.textContent = folder.name || folder.id;
        return option;
      }));
      folders.rootList = roots;
      const keep = roots.find((folder) => folder.id === chosen);
      if (keep && trail.length) return;
      if (roots.length) {
        folders.value = roots[0].id;
        openFolder(roots[0], [roots[0]]);
      } else {
        grid.replaceChildren();
        pathLine.textContent = 'No folders yet: use “Add folder…”.';
      }
    } catch (error) {
      showNotice(describe(error));
    }
  }

  folders.addEventListener('change', () => {
    const folder = (folders.rootList || []).find((candidate) => candidate.id === folders.value);
    if (folder) openFolder(folder, [folder]);
  });
  $('add-folder').addEventListener('click', () => atelier.picture.presentOpenPanel());
  atelier.notifications.on('TzImageLibraryRootItemsDidChange', () => loadRoots());
  search.addEventListener('input', () => {
    for (const tile of grid.children) tile.hidden = !matches(tile.dataset.name || '');
  });

  // ------------------------------------------------------------ uses and retention

  function markUse(tile) {
    const use = uses.get(tile.dataset.picture);
    tile.classList.toggle('used', !!use);
    if (use) tile.dataset.uses = String(use.count); else delete tile.dataset.uses;
  }

  let retained = { context: null, ids: new Set() };
  function context() { return 'book-' + editor.book.id; }

  // Keeps the book's context holding what the book uses; a first use retains,
  // the last use gone releases.
  function followUses() {
    uses = picturesInUse(editor.book);
    for (const tile of tiles.values()) markUse(tile);
    const now = context();
    const ids = new Set(uses.keys());
    const before = retained.context === now ? retained.ids : new Set();
    for (const id of ids) {
      if (!before.has(id)) atelier.picture.retainImage({ imageID: id, context: now }).catch(editor.fail);
    }
    if (retained.context === now) {
      for (const id of before) {
        if (!ids.has(id)) atelier.picture.releaseImage({ imageID: id, context: now }).catch(editor.fail);
      }
    }
    retained = { context: now, ids };
  }
  editor.on('changed', followUses);

  // ------------------------------------------------------------ dragging onto the page

  function placed(picture) {
    return { id: picture.id, name: picture.name, width: picture.dimensionX, height: picture.dimensionY, zoom: 1,
      panX: 0, panY: 0 };
  }

  /**
   * Puts a picture where a screen point falls: into a picture box (replacing
   * its picture), or as a new box on the page or on a page of the strip.
   * @returns {boolean} whether it was placed
   */
  function dropPicture(picture, clientX, clientY) {
    const hit = pages.hitTest(clientX, clientY);
    const found = hit && hit.boxId && findBox(editor.book, hit.boxId);
    if (found && found.box.kind === 'picture') {
      editor.change('Place Picture', (book) => { findBox(book, found.box.id).box.picture = placed(picture); });
      editor.select(found.box.id);
      return true;
    }
    let point = hit && (hit.point || (found && { x: found.box.x + found.box.width / 2, y: found.box.y + found.box.height / 2 }));
    if (!point) {
      const target = document.elementFromPoint(clientX, clientY);
      const item = target && target.closest('#page-strip li');
      if (!item) return false;
      editor.showPage(Number(item.dataset.index));
      point = { x: editor.book.width / 2, y: editor.book.height / 2 };
    }
    const aspect = picture.dimensionX / picture.dimensionY;
    const width = aspect >= 1 ? NEW_BOX_SIDE : NEW_BOX_SIDE * aspect;
    const height = aspect >= 1 ? NEW_BOX_SIDE / aspect : NEW_BOX_SIDE;
    pages.addBox({
      kind: 'picture', width, height, picture: placed(picture),
      x: clamp(point.x - width / 2, 0, editor.book.width - width),
      y: clamp(point.y - height / 2, 0, editor.book.height - height),
    }, 'Add Picture');
    return true;
  }

  grid.addEventListener('pointerdown', (event) => {
    const tile = event.target.closest('.tile.picture');
    if (!tile || event.button !== 0) return;
    event.preventDefault();
    const picture = known.get(tile.dataset.picture);
    capture(tile, event);
    let dragging = false;
    const start = { x: event.clientX, y: event.clientY };
    const onMove = (move) => {
      if (!dragging && Math.hypot(move.clientX - start.x, move.clientY - start.y) < 4) return;
      if (!dragging) {
        dragging = true;
        const image = tile.querySelector('img');
        ghost.replaceChildren(...(image ? [image.cloneNode()] : []));
        ghost.hidden = false;
      }
      ghost.style.left = move.clientX - 36 + 'px';
      ghost.style.top = move.clientY - 36 + 'px';
      document.querySelectorAll('.drop-target').forEach((element) => element.classList.remove('drop-target'));
      const hit = pages.hitTest(move.clientX, move.clientY);
      const box = hit && hit.boxId && pages.elementOf(hit.boxId);
      if (box && box.classList.contains('picture')) box.classList.add('drop-target');
      else if (hit) pages.element.classList.add('drop-target');
    };
    const onEnd = (end) => {
      tile.removeEventListener('pointermove', onMove);
      tile.removeEventListener('pointerup', onEnd);
      tile.removeEventListener('pointercancel', onEnd);
      ghost.hidden = true;
      document.querySelectorAll('.drop-target').forEach((element) => element.classList.remove('drop-target'));
      if (dragging && end.type === 'pointerup') dropPicture(picture, end.clientX, end.clientY);
    };
    tile.addEventListener('pointermove', onMove);
    tile.addEventListener('pointerup', onEnd);
    tile.addEventListener('pointercancel', onEnd);
  });

  loadRoots();
  return {
    dropPicture,
    tileOf: (pictureId) => tiles.get(pictureId),
    /** Pictures of the listings seen so far, by name. */
    findByName: (name) => [...known.values()].find((picture) => picture.name === name),
    reload: loadRoots,
    context,
    followUses,
  };
}
