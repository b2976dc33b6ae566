// "file": downloads into the storage (ZIP archives unpacked) with a progress
// bar and cancelling, the result listed; a file picked in the open panel,
// read or uploaded to a URL.
(function () {
  var sample = location.origin + '/_webapp/samples/sample-assets.zip';
  var chosen = null;

  function field(section, label, value, placeholder) {
    var row = document.createElement('label');
    row.className = 'field';
    row.textContent = label + ' ';
    var input = document.createElement('input');
    input.type = 'text';
    input.value = value || '';
    input.placeholder = placeholder || '';
    row.appendChild(input);
    section.appendChild(row);
    return input;
  }

  function addButton(section) {
    return function (button) {
      var element = document.createElement('button');
      element.textContent = button.label;
      element.addEventListener('click', button.run);
      section.appendChild(element);
    };
  }

  function line(section) {
    var text = document.createElement('div');
    text.className = 'result';
    section.appendChild(text);
    return text;
  }

  function listResult(path, result) {
    window._osx.file.listDirs(path, function (dirs) {
      window._osx.file.listFiles(path, function (files) {
        result.textContent = path + ': ' + dirs.map(function (d) { return d + '/'; }).concat(files).join(', ');
      }, function (code) { result.textContent = 'listFiles failed: ' + code; });
    }, function (code) { result.textContent = 'listDirs failed: ' + code; });
  }

  var downloads = demo.addPanel('Downloads (file)', []);
  var url = field(downloads, 'URL', sample);
  var path = field(downloads, 'Storage path', 'downloads/sample-assets');
  var bar = document.createElement('progress');
  bar.max = 1;
  bar.value = 0;
  downloads.appendChild(bar);
  var downloadResult = line(downloads);
  [
    { label: 'sample ZIP', run: function () { url.value = sample; path.value = 'downloads/sample-assets'; } },
    { label: 'download', run: function () {
      var request = { url: url.value, path: path.value, protected: false };
      var started = false;
      bar.value = 0;
      downloadResult.textContent = 'downloading…';
      demo.log('→ file.downloadFile ' + JSON.stringify(request));
      window._osx.file.downloadFile(request, function () {
        if (!started) { started = true; return; }
        bar.value = 1;
        downloadResult.textContent = 'done';
        listResult(path.value, downloadResult);
      }, function (code) {
        downloadResult.textContent = code === 301 ? 'cancelled' : 'failed: ' + code;
      }, function (fraction) { bar.value = fraction; });
    } },
    { label: 'cancel', run: function () {
      window._osx.file.cancelTransfer({ url: url.value }, function () { demo.log('← cancelled ' + url.value); });
    } },
    { label: 'list', run: function () { listResult(path.value, downloadResult); } },
    { label: 'remove', run: function () { demo.call('file', 'remove', path.value); } }
  ].forEach(addButton(downloads));

  var uploads = demo.addPanel('Uploads and local files (file)', []);
  var target = field(uploads, 'Upload URL', '', 'https://… (multipart POST)');
  var picked = line(uploads);
  var uploadBar = document.createElement('progress');
  uploadBar.max = 1;
  uploadBar.value = 0;
  uploads.appendChild(uploadBar);
  var uploadResult = line(uploads);
  [
    { label: 'open file…', run: function () {
      window._osx.file.openFilePanel({ types: [], multiple: false }, function (files) {
        chosen = files[0];
        picked.textContent = chosen.name + ' (' + chosen.type + ', ' + chosen.size + ' bytes)';
      }, function (code) { picked.textContent = code === 0 ? 'no file chosen' : 'failed: ' + code; });
    } },
    { label: 'read', run: function () {
      if (!chosen) { picked.textContent = 'open a file first'; return; }
      window._osx.file.readBinary(chosen.path, function (base64) {
        uploadResult.textContent = 'read ' + base64.length + ' Base64 characters';
      }, function (code) { uploadResult.textContent = 'read failed: ' + code; });
    } },
    { label: 'upload', run: function () {
      if (!chosen) { picked.textContent = 'open a file first'; return; }
      var request = { url: target.value, path: chosen.path, parameters: { source: 'demo' } };
      uploadBar.value = 0;
      uploadResult.textContent = 'uploading…';
      demo.log('→ file.uploadFile ' + JSON.stringify(request));
      window._osx.file.uploadFile(request, function (answer) {
        uploadBar.value = 1;
        uploadResult.textContent = 'server accepted it: ' + JSON.stringify(answer);
      }, function (code) {
        uploadResult.textContent = 'upload failed: ' + code + (code === 305 ? ' (the server answered with an error)' : '');
      }, function (progress) {
        if (progress.totalBytes > 0) uploadBar.value = progress.bytesUploaded / progress.totalBytes;
      });
    } }
  ].forEach(addButton(uploads));
})();
