// Measures the photo book editor in the real web view: the time until the
// previews of the first screen of the folder on show are there, then the frame
// times while a box is dragged on a page of 100 boxes. Posts the numbers.
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));

async function until(check) {
  for (;;) {
    const value = check();
    if (value) return value;
    await wait(5);
  }
}

function fire(target, type, x, y) {
  target.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, pointerId: 1, pointerType: 'mouse',
    isPrimary: true, clientX: x, clientY: y, button: type === 'pointermove' ? -1 : 0, buttons: type === 'pointerup' ? 0 : 1 }));
}

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];
}

(async () => {
  if (!window._osx) return;
  const started = performance.now();
  // The editor opens the first folder by itself; its tiles ask for previews as they come into view.
  const grid = await until(() => document.getElementById('picture-grid'));
  await until(() => grid.querySelectorAll('.tile.picture').length >= 50);
  const area = grid.getBoundingClientRect();
  const onScreen = [...grid.querySelectorAll('.tile.picture')].filter((tile) => {
    const rect = tile.getBoundingClientRect();
    return rect.bottom > area.top && rect.top < area.bottom;
  });
  await until(() => onScreen.every((tile) => { const image = tile.querySelector('img'); return image && image.complete; }));
  const previews = performance.now() - started;
  const hook = await until(() => window.atelierBook);
  await hook.ready;

  const { editor } = hook;
  editor.change('Bench', (book) => {
    book.pages[0].boxes = [];
    for (let i = 0; i < 100; i++) {
      book.pages[0].boxes.push({ id: 'bench-' + i, kind: i % 5 ? 'picture' : 'text', x: (i % 10) * 20 + 2, y: Math.floor(i / 10) * 20 + 2,
        width: 16, height: 16, rotation: 0, picture: null, text: i % 5 ? undefined : 'Text ' + i,
        style: { font: 'DejaVu Sans', size: 8, bold: false, italic: false, color: '#333333', align: 'center' } });
    }
  });
  editor.showPage(0);
  await wait(1500);
  const box = document.querySelector('#page-view .box[data-box="bench-55"]');
  const rect = box.getBoundingClientRect();
  const x0 = rect.left + rect.width / 2;
  const y0 = rect.top + rect.height / 2;
  fire(box, 'pointerdown', x0, y0);
  const stamps = [];
  for (let i = 0; i < 240; i++) {
    const stamp = await frame();
    stamps.push(stamp);
    fire(box, 'pointermove', x0 + 60 * Math.sin(i / 20), y0 + 60 * Math.cos(i / 20));
  }
  fire(box, 'pointerup', x0, y0);
  const gaps = stamps.slice(1).map((stamp, i) => stamp - stamps[i]);
  postReport({ previews, shown: onScreen.length, frames: gaps.length, p50: percentile(gaps, 0.5), p95: percentile(gaps, 0.95),
    max: Math.max(...gaps) });
})().catch((error) => postReport({ error: String(error) }));
