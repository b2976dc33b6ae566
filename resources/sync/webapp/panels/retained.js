// Pictures kept for a project ("retained" copies) and imports from the web.
(function () {
  'use strict';

  var picture = window._osx && window._osx.picture;

  function element(tag, attributes, text) {
    var node = document.createElement(tag);
    Object.keys(attributes || {}).forEach(function (key) { node.setAttribute(key, attributes[key]); });
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function labelled(section, label, input) {
    var row = element('div', { class: 'row' });
    row.appendChild(element('label', {}, label));
    row.appendChild(input);
    section.appendChild(row);
    return input;
  }

  function thumbnail(id, size) {
    var image = element('img', { class: 'thumb', alt: '' });
    picture.loadImage({ imageID: id, keepPng: false, size: size || 120 },
      function (url) { image.src = url; },
      function (code) { image.alt = 'error ' + code; image.title = 'loadImage failed: ' + code; });
    return image;
  }

  var project = demo.addPanel('Project pictures (retained)', []);
  var contextInput = labelled(project, 'Project', element('input', { value: 'demo-project', size: 18 }));
  var idInput = labelled(project, 'Picture id', element('input', { size: 36, placeholder: 'pick one in Pictures' }));
  var urlInput = labelled(project, 'Import URL', element('input', { size: 36, placeholder: 'https://…/photo.jpg' }));
  var progress = element('progress', { max: 1, value: 0 });
  var list = element('div', { class: 'thumbs' });

  function storageKey() { return 'demo.project.' + contextInput.value; }
  function projectIDs() {
    try { return JSON.parse(localStorage.getItem(storageKey())) || []; } catch (e) { return []; }
  }
  function setProjectIDs(ids) { localStorage.setItem(storageKey(), JSON.stringify(ids)); render(); }
  function addToProject(id) {
    var ids = projectIDs();
    if (ids.indexOf(id) < 0) ids.push(id);
    setProjectIDs(ids);
  }

  function render(kept) {
    list.innerHTML = '';
    projectIDs().forEach(function (id) {
      var item = element('figure', { class: 'thumb-item', title: id });
      item.appendChild(thumbnail(id));
      var caption = element('figcaption', {}, kept && id in kept ? (kept[id] ? 'kept' : 'no copy') : '');
      var release = element('button', {}, 'release');
      release.addEventListener('click', function () {
        picture.releaseImage({ imageID: id, context: contextInput.value }, function () {
          demo.log('← picture.releaseImage ' + id);
          setProjectIDs(projectIDs().filter(function (other) { return other !== id; }));
        });
      });
      caption.appendChild(release);
      item.appendChild(caption);
      list.appendChild(item);
    });
  }

  var buttons = element('div');
  [
    ['use in project', function () {
      var id = idInput.value;
      demo.log('→ picture.retainImage ' + id);
      picture.retainImage({ imageID: id, context: contextInput.value }, function () { addToProject(id); },
        function (code) { demo.log('could not keep ' + id + ': ' + code); });
    }],
    ['import from URL', function () {
      picture.importImage({ url: urlInput.value, headerFields: {}, context: contextInput.value },
        function (imported) { demo.log('← picture.importImage ' + JSON.stringify(imported)); addToProject(imported.id); },
        function (code) { demo.log('← picture.importImage failure ' + code); });
    }],
    ['save project pictures', function () {
      progress.value = 0;
      picture.setRetainedImages({ imageIDs: projectIDs(), context: contextInput.value },
        function () { progress.value = progress.max; demo.log('← picture.setRetainedImages done'); },
        function (code) { demo.log('← picture.setRetainedImages failure ' + code); },
        function (step) {
          progress.max = step.total_files;
          progress.value = step.files_retained + 1;
        });
    }],
    ['check copies', function () {
      picture.getRetainedImageInfo({ imageIDs: projectIDs(), context: contextInput.value }, function (infos) {
        var kept = {};
        infos.forEach(function (info) { kept[info.id] = info.exists; });
        render(kept);
      });
    }],
    ['projects', function () { demo.call('picture', 'getRetainedImageContexts'); }]
  ].forEach(function (entry) {
    var button = element('button', {}, entry[0]);
    button.addEventListener('click', entry[1]);
    buttons.appendChild(button);
  });
  project.appendChild(buttons);
  project.appendChild(progress);
  project.appendChild(list);
  contextInput.addEventListener('change', function () { render(); });
  render();

  // A picture picked in the picture browser is the one "use in project" keeps.
  document.addEventListener('demo:picture-selected', function (event) { idInput.value = event.detail.id; });
})();
