// New files for the editor from the update server the user set: a banner
// offers them and installs them with progress.
import * as atelier from '../lib/atelier.js';
import { describe } from './messages.js';
import * as dialog from './dialog.js';

const SERVER = 'photobook.updateServer';

function base() {
  const server = localStorage.getItem(SERVER);
  return server ? server.replace(/\/*$/, '/') : null;
}

export async function checkForUpdates(editor, showBanner) {
  const server = base();
  if (!server) return;
  let answer;
  try {
    answer = await atelier.update.updateFileList(server + 'filemap.json');
  } catch (error) {
    return;  // no update server today is no news for the user
  }
  if (!answer.size) return;
  const line = document.createElement('span');
  line.textContent = 'A new version of the editor is ready (' + (answer.size / 1048576).toFixed(1) + ' MB). ';
  const install = document.createElement('button');
  install.textContent = 'Update now';
  const bar = document.createElement('progress');
  bar.max = 1;
  bar.hidden = true;
  line.append(install, ' ', bar);
  install.addEventListener('click', async () => {
    install.disabled = true;
    bar.hidden = false;
    const job = atelier.update.updateMissingFiles(server + 'missing');
    try {
      for await (const step of job) {
        // Downloading is the first half, installing the second.
        bar.value = (step.step + step.progress) / 2;
      }
      await job.result;
      const done = document.createElement('span');
      done.textContent = 'The editor was updated. ';
      const reload = document.createElement('button');
      reload.textContent = 'Restart the editor';
      reload.addEventListener('click', () => editor.leave());
      done.append(reload);
      showBanner(done);
    } catch (error) {
      showBanner(describe(error), 'error');
    }
  });
  showBanner(line);
}

/** The editor's settings: where updates come from. */
export async function openSettings() {
  const form = document.createElement('div');
  form.innerHTML = '<label>Update server <input id="update-server" type="url" placeholder="http://localhost:8090/"></label>' +
    '<p class="hint">The editor looks for new files there at each start.</p>';
  const field = form.querySelector('#update-server');
  field.value = localStorage.getItem(SERVER) || '';
  if (!(await dialog.ask('Preferences', form, [
    { label: 'Cancel', value: false, cancel: true }, { label: 'Save', value: true, primary: true }]))) return;
  if (field.value.trim()) localStorage.setItem(SERVER, field.value.trim()); else localStorage.removeItem(SERVER);
}
