// Project archives: "Save project…" writes the demo project (its document
// and the pictures it uses) to a .prj file chosen in a save panel, "Open
// project…" reads one back: its pictures become retained pictures of the
// owner, and the project's picture list follows the old → new id map.
// Both are in the File menu as well.
(function () {
  'use strict';

  var project = window._osx && window._osx.project;
  var picture = window._osx && window._osx.picture;

  var element = demo.element;

  var panel = demo.addPanel('Project archives', []);
  function field(label, value) {
    var wrapper = element('label', { class: 'field' }, label);
    var input = element('input', { value: value });
    wrapper.appendChild(input);
    panel.appendChild(wrapper);
    return input;
  }
  var titleInput = field('Title', 'Demo project');
  var ownerInput = field('Project (owner of its pictures)', 'demo-project');
  var talvoInput = field('Projects-folder id (Talvo archive)', '');
  var result = element('p', { class: 'result' });
  var thumbs = element('div', { class: 'thumbs' });

  // The picture list the "Project pictures" panel keeps for the owner.
  function storageKey() { return 'demo.project.' + ownerInput.value; }
  function pictureIDs() {
    try { return JSON.parse(localStorage.getItem(storageKey())) || []; } catch (e) { return []; }
  }

  function failed(what) {
    return function (error) {
      result.textContent = what + ' failed: ' + error.message + ' (' + error.code + ')';
      demo.log('← ' + what + ' failure ' + JSON.stringify(error));
    };
  }

  function saveProject() {
    var ids = pictureIDs();
    var projectDocument = { title: titleInput.value, pictures: ids, saved: new Date().toISOString() };
    demo.log('→ project.writeProjectExport ' + ids.length + ' picture(s)');
    project.writeProjectExport({
      title: titleInput.value, projectJson: JSON.stringify(projectDocument),
      metaJson: JSON.stringify({ editor: 'Atelier demo', version: 1 }), pictureIds: ids
    }, function (path) {
      result.textContent = 'Saved ' + ids.length + ' picture(s) to ' + path;
      demo.log('← project.writeProjectExport ' + path);
    }, failed('Save project'));
  }

  function saveTalvo() {
    project.writeTalvoProjectExport({ title: titleInput.value, projectId: talvoInput.value }, function (path) {
      result.textContent = 'Saved projects-folder project ' + talvoInput.value + ' to ' + path;
    }, failed('Save projects-folder project'));
  }

  function openProject() {
    demo.log('→ project.readProjectExport ' + ownerInput.value);
    project.readProjectExport(ownerInput.value, function (opened) {
      demo.log('← project.readProjectExport ' + JSON.stringify(opened).slice(0, 2000));
      thumbs.innerHTML = '';
      if (opened.projectType === 'talvo') {
        result.textContent = 'Opened "' + opened.title + '" into the projects folder.';
        return;
      }
      var projectDocument = {};
      try { projectDocument = JSON.parse(opened.projectJson); } catch (e) { /* shown as it came */ }
      var ids = (projectDocument.pictures || []).map(function (old) { return opened.pictureIdMap[old] || old; });
      localStorage.setItem(storageKey(), JSON.stringify(ids));
      titleInput.value = opened.title;
      result.textContent = 'Opened "' + opened.title + '": ' + opened.pictureItems.length + ' picture(s) as ' +
        'retained pictures of ' + ownerInput.value + '.';
      opened.pictureItems.forEach(function (item) {
        var figure = element('figure', { class: 'thumb-item', title: item.id });
        if (picture) {
          var image = element('img', { class: 'thumb', alt: '' });
          picture.loadImage({ imageID: item.id, keepPng: false, size: 120 }, function (url) { image.src = url; });
          figure.appendChild(image);
        }
        figure.appendChild(element('figcaption', {}, item.name + ' ' + item.dimensionX + '×' + item.dimensionY));
        thumbs.appendChild(figure);
      });
    }, failed('Open project'));
  }

  [['Save project…', saveProject], ['Open project…', openProject], ['Save projects-folder project…', saveTalvo]]
    .forEach(function (entry) {
      var button = element('button', {}, entry[0]);
      button.addEventListener('click', entry[1]);
      panel.appendChild(button);
    });
  panel.appendChild(result);
  panel.appendChild(thumbs);
  if (!project) result.textContent = 'No "project" web object: open this page in Atelier.';

  demo.menuItems = demo.menuItems || {};
  demo.menuItems.saveProjectArchive = { title: 'Save Project…', run: saveProject };
  demo.menuItems.openProjectArchive = { title: 'Open Project…', run: openProject };
})();
