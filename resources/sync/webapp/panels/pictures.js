// "picture": the photo managers' albums and the user's folders, with their
// pictures. Root folders come from getRootFolders (the catalogues first); a
// folder's grid fills slice by slice from getItems, each picture's preview
// arriving by itself as a _file address.
(function () {
  var picture = window._osx && window._osx.picture;
  var section = demo.addPanel('Pictures', [
    { label: 'Add folder…', run: function () { demo.call('picture', 'presentOpenPanel'); } },
    { label: 'reload folders', run: function () { loadRoots(); } }
  ]);
  section.classList.add('wide');
  section.insertAdjacentHTML('beforeend',
    '<p class="hint">Drop folders on the window to add them.</p>' +
    '<p id="picture-access" class="notice" hidden></p>' +
    '<div class="pictures"><ul id="picture-roots"></ul>' +
    '<div><p id="picture-path"></p><div id="picture-grid"></div><pre id="picture-details"></pre></div></div>');
  var roots = document.getElementById('picture-roots');
  var grid = document.getElementById('picture-grid');
  var path = document.getElementById('picture-path');
  var details = document.getElementById('picture-details');
  var access = document.getElementById('picture-access');
  var listing = 0;  // only the newest listing fills the grid

  function failed(what) { return function (code) { demo.log('← picture.' + what + ' failure ' + JSON.stringify(code)); }; }

  // Why the photo managers' albums are not shown (the answer when there is no
  // user folder either).
  var refusals = {
    201: 'Atelier has not been allowed yet to show your Shotwell and digiKam albums. ' +
      'It asks at start; start it with --ask-photo-libraries to be asked again.',
    202: 'Your Shotwell or digiKam catalogue cannot be read.',
    203: 'You chose not to show your Shotwell and digiKam albums. ' +
      'Start Atelier with --ask-photo-libraries to be asked again.'
  };
  function showAccess(text) {
    access.textContent = text || '';
    access.hidden = !text;
  }

  function loadRoots() {
    if (!picture) return;
    picture.getRootFolders(undefined, function (folders) {
      showAccess('');
      roots.innerHTML = '';
      folders.forEach(function (folder) {
        var item = document.createElement('li');
        // A photo manager's catalogue: its albums, events and tags.
        if (folder.id.indexOf('TzMediaLibrarySourcePrefix+') === 0) item.className = 'library';
        var open = document.createElement('a');
        open.href = '#';
        open.textContent = folder.name || folder.id;
        open.addEventListener('click', function (event) { event.preventDefault(); openFolder(folder, []); });
        item.appendChild(open);
        if (folder.removable === 'true') {
          var remove = document.createElement('button');
          remove.textContent = '✕';
          remove.title = 'Remove this folder';
          remove.addEventListener('click', function () {
            picture.removeFolder(folder.id, function () {}, failed('removeFolder'));
          });
          item.appendChild(remove);
        }
        roots.appendChild(item);
      });
      // The first folder is shown until the user picks one.
      if (listing === 0 && folders.length > 0) openFolder(folders[0], []);
    }, function (code) {
      failed('getRootFolders')(code);
      roots.innerHTML = '';
      showAccess(refusals[code] || 'The pictures cannot be listed (error ' + code + ').');
    });
  }

  function tile(label, onClick) {
    var element = document.createElement('figure');
    var caption = document.createElement('figcaption');
    caption.textContent = label;
    element.appendChild(caption);
    element.addEventListener('click', onClick);
    grid.appendChild(element);
    return element;
  }

  function withImage(element, url) {
    var image = document.createElement('img');
    image.src = url;
    element.insertBefore(image, element.firstChild);
  }

  function showPicture(item) {
    document.dispatchEvent(new CustomEvent('demo:picture-selected', { detail: item }));
    var date = item.exifDate === null ? 'unknown' : new Date(item.exifDate).toLocaleString();
    details.textContent = item.name + '\n' + item.dimensionX + ' × ' + item.dimensionY + ' pixels\ntaken ' + date +
      '\n' + (item.filesize / 1024).toFixed(1) + ' KB, changed ' + new Date(item.lastModified).toLocaleString();
    picture.loadScaledImageWithExtendedData({ imageID: item.id, keepPng: false, size: 1500 }, function (answer) {
      details.textContent += '\nrendition 1500: ' + answer.resizedWidth + ' × ' + answer.resizedHeight + ', ' +
        answer.uploadSize + ' bytes';
    }, failed('loadScaledImageWithExtendedData'));
  }

  // The folder on show is watched (one watch in the whole application): any
  // entry added, removed or renamed in it lists it again.
  var watched = null;
  function watch(folder, trail) {
    watched = folder.id;
    picture.watchFolder(folder.id, undefined, failed('watchFolder'), function () {
      if (watched === folder.id) openFolder(folder, trail, true);
    });
  }

  function openFolder(folder, trail, again) {
    if (!again) watch(folder, trail);
    var mine = ++listing;
    var names = trail.concat([folder.name]);
    grid.innerHTML = '';
    details.textContent = '';
    path.textContent = names.join(' › ') + ' (counting…)';
    picture.getPictureCount(folder.id, function (count) {
      if (mine === listing) path.textContent = names.join(' › ') + ' (' + count + ' entries)';
    }, failed('getPictureCount'));
    picture.getItems(folder.id, function (slice) {
      if (mine !== listing) return;
      slice.items.forEach(function (item) {
        if (item.type === 'folder') {
          var element = tile(item.name, function () { openFolder(item, names); });
          element.classList.add('folder');
          if (item.icon) withImage(element, item.icon);
          return;
        }
        var element = tile(item.name, function () { showPicture(item); });
        picture.loadImage({ imageID: item.id, keepPng: false, size: 160 }, function (url) {
          withImage(element, url);
        }, failed('loadImage'));
      });
      if (slice.flags.isLast === 'true') demo.log('← picture.getItems: ' + slice.flags.sliceCount + ' slice(s)');
    }, failed('getItems'));
  }

  if (picture) {
    window._osx.notifications.registerCallback('TzImageLibraryRootItemsDidChange', function () { loadRoots(); },
      function () {});
  }
  loadRoots();
})();
