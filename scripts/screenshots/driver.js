// Sets the editor up for each README screenshot and says so in a file of the
// projects folder ("screenshot-stage" holding N); the script takes the
// picture, then removes the file, and the next view follows.
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const $ = (selector) => document.querySelector(selector);

async function until(check) {
  for (let i = 0; i < 1200; i++) {
    const value = check();
    if (value) return value;
    await wait(50);
  }
  throw new Error('the editor did not get there');
}

function onPage(book, x, y) {
  const rect = $('#page-view').getBoundingClientRect();
  return [rect.left + rect.width * x / book.width, rect.top + rect.height * y / book.height];
}

async function imagesShown() {
  await until(() => [...document.querySelectorAll('#page-view img, #picture-grid img')].every((image) => image.complete));
  await wait(800);
}

(async () => {
  if (!window._osx) return;
  const atelier = await import('./lib/atelier.js');
  const stage = async (n) => {
    await atelier.projects.save('screenshot-stage', String(n), { overwrite: true });
    while (await atelier.projects.exists('screenshot-stage')) await wait(200);
  };
  const hook = await until(() => window.atelierBook);
  await hook.ready;
  const { editor, pictures, pages, texts } = hook;
  editor.change('Rename Book', (book) => { book.title = 'Summer at the sea'; });
  const picture = (name) => until(() => pictures.findByName(name));
  await until(() => document.querySelectorAll('#picture-grid .tile.picture').length >= 6);

  // The cover: one picture over the page, a title.
  pictures.dropPicture(await picture('photo-01.jpg'), ...onPage(editor.book, 105, 90));
  editor.change('Resize', (book) => Object.assign(book.pages[0].boxes[0], { x: 15, y: 15, width: 180, height: 135 }));
  const title = pages.addBox({ kind: 'text', x: 15, y: 160, width: 180, height: 30, text: 'Summer at the sea',
    style: { font: 'DejaVu Sans', size: 30, bold: true, italic: false, color: '#1d3557', align: 'center' } }, 'Add Text');
  pages.addPage();
  pictures.dropPicture(await picture('photo-02.jpg'), ...onPage(editor.book, 55, 60));
  pictures.dropPicture(await picture('photo-03.jpg'), ...onPage(editor.book, 155, 60));
  pictures.dropPicture(await picture('photo-04.jpg'), ...onPage(editor.book, 105, 160));
  pages.addPage();
  pictures.dropPicture(await picture('photo-05.jpg'), ...onPage(editor.book, 105, 105));
  editor.showPage(1);
  editor.select(editor.page.boxes[1].id);
  await imagesShown();
  await stage(1);

  // The pictures panel, searched.
  $('#picture-search').value = 'photo-0';
  $('#picture-search').dispatchEvent(new Event('input'));
  editor.showPage(0);
  editor.select(editor.page.boxes[0].id);
  await imagesShown();
  await stage(2);

  // A text box being edited, with its style bar.
  $('#picture-search').value = '';
  $('#picture-search').dispatchEvent(new Event('input'));
  texts.edit(title);
  await wait(1000);
  await stage(3);
})().catch((error) => window._osx.general.logError('screenshot driver: ' + error));
