// The photo book's model: history, snapping, saving and the print-resolution rule.
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { pathToFileURL } = require('node:url');

const load = () => import(pathToFileURL(path.join(process.env.ATELIER_RESOURCES, 'sync/webapp/editor/book.js')));

function pictureBox(overrides = {}) {
  return { id: 'b1', kind: 'picture', x: 10, y: 10, width: 100, height: 100, rotation: 0,
    picture: { id: 'pic', name: 'sea.jpg', width: 1200, height: 800, zoom: 1, panX: 0, panY: 0 }, ...overrides };
}

test('undo and redo walk the changes back and forth; a new change drops the redo steps', async () => {
  const { createBook, History } = await load();
  const history = new History(createBook());
  const heard = [];
  history.subscribe((book, label) => heard.push(label));
  history.change('Add Page', (book) => book.pages.push({ id: 'p2', boxes: [] }));
  history.change('Add Picture', (book) => book.pages[1].boxes.push(pictureBox()));
  assert.strictEqual(history.change('Nothing', () => {}), false, 'a change that changes nothing is no step');
  // A drag: many previews, one step.
  history.begin();
  for (const x of [20, 30, 40]) history.preview((book) => { book.pages[1].boxes[0].x = x; });
  history.commit('Move');
  assert.strictEqual(history.undoLabel, 'Move');

  assert.ok(history.undo());
  assert.strictEqual(history.book.pages[1].boxes[0].x, 10);
  assert.ok(history.undo());
  assert.strictEqual(history.book.pages[1].boxes.length, 0);
  assert.strictEqual(history.redoLabel, 'Add Picture');
  assert.ok(history.redo());
  assert.strictEqual(history.book.pages[1].boxes.length, 1);

  history.change('Delete', (book) => { book.pages[1].boxes = []; });
  assert.strictEqual(history.redoLabel, null);
  assert.ok(history.undo() && history.undo() && history.undo());
  assert.strictEqual(history.book.pages.length, 1);
  assert.strictEqual(history.undo(), false);
  assert.deepStrictEqual(heard.slice(0, 3), ['Add Page', 'Add Picture', '']);
});

test('a moved box snaps to the page and to other boxes, with a guide for each line it meets', async () => {
  const { snap } = await load();
  const page = { width: 210, height: 210 };
  const other = { x: 120, y: 30, width: 50, height: 40 };
  for (const [rect, expected] of [
    // left edge near the page's edge
    [{ x: 1.5, y: 100, width: 40, height: 40 }, { x: 0, y: 100, axes: ['x'] }],
    // centre near the page's centre on both axes
    [{ x: 84, y: 86.5, width: 40, height: 40 }, { x: 85, y: 85, axes: ['x', 'y'] }],
    // right edge next to the other box's left edge, top level with its top
    [{ x: 78.8, y: 31, width: 40, height: 40 }, { x: 80, y: 30, axes: ['x', 'y'] }],
    // too far from everything
    [{ x: 50, y: 140, width: 30, height: 30 }, { x: 50, y: 140, axes: [] }],
  ]) {
    const result = snap(rect, page, [other], 2);
    assert.strictEqual(result.x, expected.x, JSON.stringify(rect));
    assert.strictEqual(result.y, expected.y, JSON.stringify(rect));
    assert.deepStrictEqual([...new Set(result.guides.map((g) => g.axis))].sort(), expected.axes, JSON.stringify(rect));
  }
});

test('a book survives saving and reading; what is out of shape is bounded or dropped', async () => {
  const { createBook, serialise, parse, renamePictures } = await load();
  const book = createBook({ title: 'Summer', pages: 1 });
  book.pages[1].boxes.push(pictureBox({ rotation: 90 }), { id: 't', kind: 'text', x: 5, y: 150, width: 200, height: 30,
    rotation: 0, text: 'At the sea\n2024', style: { font: 'DejaVu Sans', size: 24, bold: true, italic: false,
      color: '#112233', align: 'left' } });
  assert.deepStrictEqual(parse(serialise(book)), book);

  const bent = JSON.parse(serialise(book));
  bent.pages[1].boxes[0].x = 1e308 * 10;  // Infinity does not survive JSON: null
  bent.pages[1].boxes[0].rotation = 45;
  bent.pages[1].boxes[1].style.color = 'red;background:url(x)';
  bent.pages[1].boxes.push({ kind: 'script' }, null);
  bent.id = '../../.config/autostart/x';
  const read = parse(JSON.stringify(bent));
  assert.match(read.id, /^book-[a-z0-9-]+$/, 'an identifier that would leave the books folder is replaced');
  assert.strictEqual(read.pages[1].boxes.length, 2);
  assert.strictEqual(read.pages[1].boxes[0].x, 0);
  assert.strictEqual(read.pages[1].boxes[0].rotation, 0);
  assert.strictEqual(read.pages[1].boxes[1].style.color, '#1b1b1b');
  for (const bad of ['{}', '{"format":"atelier-photo-book","version":99}', 'nope']) {
    assert.throws(() => parse(bad), undefined, bad);
  }
  const moved = renamePictures(book, { pic: 'NEW-ID' });
  assert.strictEqual(moved.pages[1].boxes[0].picture.id, 'NEW-ID');
  assert.strictEqual(moved.pages[1].boxes[0].picture.name, 'sea.jpg', 'the name stays beside the new identifier');
  assert.strictEqual(book.pages[1].boxes[0].picture.id, 'pic');
});

test('a picture below 150 pixels per inch at print size is low resolution, zoom included', async () => {
  const { isLowResolution, printedDpi } = await load();
  // 1200 × 800 covering a 100 × 100 mm box: 800 px over 100 mm on the short side = 203 dpi.
  for (const [box, dpi, low] of [
    [pictureBox(), 203.2, false],
    [pictureBox({ width: 150, height: 150 }), 135.5, true],
    [pictureBox({ picture: { ...pictureBox().picture, zoom: 1.5 } }), 135.5, true],
    [pictureBox({ width: 40, height: 200 }), 101.6, true],  // a tall box: the height decides
    [{ ...pictureBox(), picture: null }, Infinity, false],
    [{ id: 't', kind: 'text', x: 0, y: 0, width: 500, height: 500, rotation: 0 }, Infinity, false],
  ]) {
    assert.ok(Math.abs(printedDpi(box) - dpi) < 0.1 || printedDpi(box) === dpi, JSON.stringify(box) + ' ' + printedDpi(box));
    assert.strictEqual(isLowResolution(box), low, JSON.stringify(box));
  }
});
