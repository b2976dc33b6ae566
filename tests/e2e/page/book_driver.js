// Drives the photo book editor as a user would, through synthetic pointer
// events and the editor's test hook, and posts what it saw. First start: make
// a two-page book with two pictures and a text, save, quit. Next start:
// reopen it, report it, print it.
const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
const $ = (selector) => document.querySelector(selector);

async function until(check, what, timeout = 60000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

function fire(target, type, x, y) {
  target.dispatchEvent(new PointerEvent(type, {
    bubbles: true, cancelable: true, composed: true, pointerId: 1, pointerType: 'mouse', isPrimary: true,
    clientX: x, clientY: y, button: type === 'pointermove' ? -1 : 0, buttons: type === 'pointerup' ? 0 : 1,
  }));
}

// Presses on the source's centre, moves in steps, lets go at (x, y); the
// events go to the source, as a captured pointer's do.
async function drag(source, x, y) {
  const rect = source.getBoundingClientRect();
  const from = { x: rect.left + rect.width / 2, y: rect.top + rect.height / 2 };
  fire(source, 'pointerdown', from.x, from.y);
  for (let i = 1; i <= 8; i++) {
    fire(source, 'pointermove', from.x + (x - from.x) * i / 8, from.y + (y - from.y) * i / 8);
    await frame();
  }
  fire(source, 'pointerup', x, y);
  await frame();
}

function click(target) {
  const rect = target.getBoundingClientRect();
  fire(target, 'pointerdown', rect.left + 2, rect.top + 2);
  fire(target, 'pointerup', rect.left + 2, rect.top + 2);
  target.click();
}

// A point of the page on show, in millimetres, on the screen.
function onPage(book, xMM, yMM) {
  const rect = $('#page-view').getBoundingClientRect();
  return [rect.left + rect.width * xMM / book.width, rect.top + rect.height * yMM / book.height];
}

const tile = (name) => $('#picture-grid .tile.picture[data-name="' + name + '"]');

async function make(hook) {
  const { editor, storage } = hook;
  // A smaller zoom keeps the whole page on the screen.
  $('#zoom').value = '2';
  $('#zoom').dispatchEvent(new Event('input'));
  await until(() => tile('red.jpg') && tile('blue.jpg'), 'the fixture pictures in the panel');
  click($('#add-page'));
  await until(() => editor.book.pages.length === 2, 'a second page');

  click($('#page-strip li[data-index="0"]'));
  await until(() => editor.pageIndex === 0, 'the cover on show');
  await drag(tile('red.jpg'), ...onPage(editor.book, 105, 105));
  await until(() => editor.book.pages[0].boxes.length === 1, 'the first picture placed');

  click($('#page-strip li[data-index="1"]'));
  await until(() => editor.pageIndex === 1, 'the second page on show');
  await drag(tile('blue.jpg'), ...onPage(editor.book, 105, 60));
  await until(() => editor.book.pages[1].boxes.length === 1, 'the second picture placed');

  click($('#add-text-box'));
  const field = await until(() => $('#page-view .editor'), 'the text editor');
  field.textContent = 'Summer 2024';
  field.blur();
  if (field.isConnected) field.dispatchEvent(new FocusEvent('blur'));
  await until(() => editor.book.pages[1].boxes.some((box) => box.text === 'Summer 2024'), 'the text in the book');

  window.ovl.osx.menu.action('saveProject');
  await until(() => !storage.dirty, 'the book saved');

  const atelier = await import('./lib/atelier.js');
  const ids = editor.book.pages.flatMap((page) => page.boxes).filter((box) => box.picture).map((box) => box.picture.id);
  let retained = [];
  await until(() => {
    atelier.picture.getRetainedImageInfo({ imageIDs: ids, context: 'book-' + editor.book.id })
      .then((infos) => { retained = infos; });
    return retained.length === 2 && retained.every((info) => info.exists);
  }, 'the pictures kept for the book');
  // Saving creates the projects folder inside Pictures: the panel lists the folder again.
  const uses = await until(() => {
    const red = tile('red.jpg');
    const blue = tile('blue.jpg');
    return red && blue && red.dataset.uses && blue.dataset.uses && [red.dataset.uses, blue.dataset.uses];
  }, 'the panel listed again with the pictures in use');
  return { phase: 'made', book: editor.book, retained, uses };
}

async function reopen(hook) {
  const { editor } = hook;
  const button = await until(() => $('#dialog-buttons button[data-value="reopen"]'), 'the offer to reopen');
  button.click();
  await hook.ready;
  await until(() => editor.book.pages.length === 2 && editor.book.pages[1].boxes.length === 2, 'the book reopened');
  const images = await until(() => {
    const shown = [...document.querySelectorAll('#page-view .box.picture img')];
    return shown.length === 1 && shown.every((image) => image.complete && image.naturalWidth > 0) && shown;
  }, 'the cover picture on screen');
  await until(() => document.querySelectorAll('#page-strip li').length === 2, 'both pages in the strip');
  return { phase: 'reopened', book: editor.book, coverPicture: images[0].naturalWidth > 0 };
}

(async () => {
  if (!window._osx) return;  // the print view runs this page's scripts too
  try {
    const hook = await until(() => window.atelierBook, 'the editor');
    const reopening = await Promise.race([
      until(() => $('#dialog-buttons button[data-value="reopen"]'), 'a dialog').then(() => true),
      hook.ready.then(() => false),
    ]);
    if (reopening) {
      await postReport(await reopen(hook));
      await hook.print();
    } else {
      await hook.ready;
      await postReport(await make(hook));
      await hook.requestQuit();
    }
  } catch (error) {
    postReport({ error: String(error && error.stack || error) });
  }
})();
