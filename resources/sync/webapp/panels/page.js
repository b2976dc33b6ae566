// The page itself: how often its scripts ran, its web process, its file input.
(function () {
  // Counted in the page's local storage. Printing loads the document into a
  // print view of its own storage, so printing does not count here.
  var runs = Number(localStorage.getItem('demo.scriptRuns') || 0) + 1;
  localStorage.setItem('demo.scriptRuns', String(runs));

  var section = demo.addPanel('Page', [
    { label: 'end the web process', run: function () {
      // A message nested this deep ends the page's web process in this WebKit:
      // the application reloads the editor (and asks when it happens again soon).
      var message = {};
      for (var i = 0; i < 30000; i++) message = { inner: message };
      window.webkit.messageHandlers.allMessages.postMessage(message);
    } }
  ]);

  var counter = document.createElement('p');
  counter.textContent = 'This page\'s scripts ran ' + runs + ' time' + (runs === 1 ? '' : 's') +
    ' (its local storage counts; printing adds nothing).';
  section.appendChild(counter);

  // The file input offers png, jpg, jpeg and heic files, whatever the case of their names.
  var label = document.createElement('label');
  label.textContent = 'Pictures: ';
  var input = document.createElement('input');
  input.type = 'file';
  input.multiple = true;
  input.addEventListener('change', function () {
    demo.log('chosen: ' + Array.prototype.map.call(input.files, function (file) { return file.name; }).join(', '));
  });
  label.appendChild(input);
  section.appendChild(label);
})();
