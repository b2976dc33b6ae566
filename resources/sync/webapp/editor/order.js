// The Order page: the book's archive sent to the printing service's address,
// with the upload's progress.
import * as atelier from '../lib/atelier.js';
import { describe } from './messages.js';
import * as dialog from './dialog.js';

const ORDER_URL = 'photobook.orderURL';

export async function openOrder(editor, storage) {
  const form = document.createElement('div');
  form.innerHTML = '<p>The book and its pictures are saved as an archive, then sent to the printing service.</p>' +
    '<label>Order address <input id="order-url" type="url" placeholder="https://print.example/orders"></label>' +
    '<progress id="order-progress" max="1" value="0" hidden></progress><p id="order-status" role="status"></p>';
  const url = form.querySelector('#order-url');
  url.value = localStorage.getItem(ORDER_URL) || '';
  const choice = await dialog.ask('Order “' + editor.book.title + '”', form, [
    { label: 'Cancel', value: false, cancel: true }, { label: 'Save archive and send', value: true, primary: true }]);
  if (!choice) return;
  const address = url.value.trim();
  if (!/^https?:\/\/./.test(address)) {
    await dialog.tell('Order', 'Enter the address the printing service gave you, starting with https://.');
    return;
  }
  localStorage.setItem(ORDER_URL, address);
  const path = await storage.saveArchive();
  if (!path) return;

  const progress = document.createElement('div');
  progress.innerHTML = '<progress max="1" value="0"></progress><p role="status">Sending…</p>';
  const bar = progress.querySelector('progress');
  const status = progress.querySelector('p');
  const controller = new AbortController();
  const shown = dialog.ask('Sending “' + editor.book.title + '”', progress, [{ label: 'Cancel', value: 'cancel', cancel: true }]);
  shown.then((value) => { if (value === 'cancel') controller.abort(); });
  const upload = atelier.file.upload({ url: address, path, parameters: { title: editor.book.title, source: 'Atelier photo book' } },
    { signal: controller.signal });
  try {
    for await (const step of upload) {
      if (step.totalBytes > 0) {
        bar.value = step.bytesUploaded / step.totalBytes;
        status.textContent = 'Sending… ' + Math.round(bar.value * 100) + ' % of ' +
          (step.totalBytes / 1048576).toFixed(1) + ' MB';
      }
    }
    await upload.result;
    await dialog.tell('Order sent', 'The printing service received “' + editor.book.title + '”. It will get in touch about your order.');
  } catch (error) {
    if (error.name === 'AbortError') return;
    await dialog.tell('The order was not sent', describe(error));
  }
}
