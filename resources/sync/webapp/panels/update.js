// "update": the offline copy brought up to date from an update server, in
// two steps (the file list, then the missing files), with progress. Start
// the development server with: atelier-update-server FOLDER --port 8090
(function () {
  var section = demo.addPanel('Update', []);

  var server = document.createElement('input');
  server.value = 'http://localhost:8090/';
  server.size = 32;
  server.title = 'the update server';
  var bar = document.createElement('progress');
  bar.max = 1;
  bar.value = 0;
  var status = document.createElement('p');
  status.textContent = 'Installed version: ' + (window.__bridge ? __bridge.currentTimeStamp : '?');
  section.appendChild(server);
  section.appendChild(document.createElement('br'));

  function base() { return server.value.replace(/\/*$/, '/'); }
  function show(text) { status.textContent = text; demo.log('update: ' + text); }

  function checkFileList() {
    show('checking…');
    window._osx.update.updateFileList(base() + 'filemap.json', function (answer) {
      show(answer.size === 0 ? 'up to date (version ' + answer.timestamp + ')'
                             : answer.size + ' bytes to download for version ' + answer.timestamp);
    }, function (code) { show('file list failed: ' + code); });
  }

  function downloadMissingFiles() {
    bar.value = 0;
    show('downloading…');
    window._osx.update.updateMissingFiles(base() + 'missing', function () {
      bar.value = 1;
      show('installed; version ' + __bridge.currentTimeStamp + ' is served now');
    }, function (code) {
      show(code === 301 ? 'cancelled' : 'update failed: ' + code);
    }, function (progress) {
      // Step 0 is the download, step 1 the unpacking: one bar, two halves.
      bar.value = (progress.step + progress.progress) / 2;
      status.textContent = (progress.step === 0 ? 'downloading ' : 'installing ') + Math.round(progress.progress * 100) + '%';
    });
  }

  [['check file list', checkFileList], ['download missing files', downloadMissingFiles],
   ['cancel', function () { window._osx.update.cancelCurrentRequest(); }],
   ['new application version?', function () { demo.call('general', 'updateApplication'); }]].forEach(function (entry) {
    var button = document.createElement('button');
    button.textContent = entry[0];
    button.addEventListener('click', entry[1]);
    section.appendChild(button);
  });
  section.appendChild(bar);
  section.appendChild(status);
})();
