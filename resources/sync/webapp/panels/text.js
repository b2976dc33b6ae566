// "text": a text element editor. Styled text in a box of a physical size is
// rendered natively for the screen (preview) and at print resolution; both
// images come from the loopback server. The font list is the native catalogue.
(function () {
  var section = demo.addPanel('Text element', [
    { label: 'render', run: render },
    { label: 'reload fonts', run: loadFonts }
  ]);
  section.classList.add('wide');
  section.insertAdjacentHTML('beforeend',
    '<div class="text-tools">' +
    '  <select id="text-font"></select>' +
    '  <label>size <input id="text-size" type="number" value="8" min="1" step="0.5"> mm</label>' +
    '  <button id="text-bold"><b>B</b></button><button id="text-italic"><i>I</i></button>' +
    '  <button id="text-underline"><u>U</u></button>' +
    '  <input id="text-color" type="color" value="#1b3a6b">' +
    '  <select id="text-align"><option>left</option><option>center</option><option>right</option></select>' +
    '</div>' +
    '<div class="text-tools">' +
    '  <label>box <input id="text-width" type="number" value="120" min="1"> × ' +
    '  <input id="text-height" type="number" value="40" min="1"> mm</label>' +
    '  <label>print <input id="text-dpi" type="number" value="300" min="1"> dpi</label>' +
    '  <label><input id="text-center" type="checkbox"> centre vertically</label>' +
    '</div>' +
    '<div id="text-editor" contenteditable="true">Summer <b>2024</b> at the <i>sea</i></div>' +
    '<div class="text-results">' +
    '  <figure><figcaption>Preview</figcaption><img id="text-preview" alt=""></figure>' +
    '  <figure><figcaption id="text-print-caption">Print</figcaption><img id="text-print" alt=""></figure>' +
    '</div>');

  var $ = function (id) { return document.getElementById(id); };
  var previewWidth = 360;  // on-screen points

  ['bold', 'italic', 'underline'].forEach(function (command) {
    $('text-' + command).addEventListener('click', function () { document.execCommand(command); });
  });
  $('text-color').addEventListener('input', function () { document.execCommand('foreColor', false, this.value); });

  // The editor's content as the styled HTML the native side reads. The font
  // goes on the paragraph: a font-family on a span names the one font of the
  // whole element, and the words' own bold and italic would give way to it.
  function styledHTML() {
    var family = $('text-font').value || 'DejaVu Sans';
    return '<p style="text-align: ' + $('text-align').value + '; font-family: \'' + family + '\'; font-size: ' +
      $('text-size').value + 'mm">' + $('text-editor').innerHTML + '</p>';
  }

  function show(image, answer) {
    image.src = answer.url;
    return answer.width + ' × ' + answer.height + ' px, ' + answer.sizeInBytes + ' bytes' +
      (answer.isClipped ? ', clipped' : ', fits');
  }

  function render() {
    var html = styledHTML();
    var width = Number($('text-width').value);
    var height = Number($('text-height').value);
    var center = $('text-center').checked;
    $('text-preview').style.width = previewWidth + 'px';
    window._osx.text.renderPreviewHTML({ html: html, width: width, height: height, targetWidth: previewWidth,
      forceCenter: center }).then(function (answer) {
      demo.log('← text.renderPreviewHTML ' + show($('text-preview'), answer));
    }, function (code) { demo.log('← text.renderPreviewHTML failure ' + code); });
    var started = performance.now();
    window._osx.text.renderHTML({ html: html, width: width, height: height, dpi: Number($('text-dpi').value),
      forceCenter: center }).then(function (answer) {
      var facts = show($('text-print'), answer);
      $('text-print-caption').textContent = 'Print: ' + facts + ' (' + Math.round(performance.now() - started) + ' ms)';
      demo.log('← text.renderHTML ' + facts);
    }, function (code) {
      $('text-print-caption').textContent = 'Print: failed with ' + code;
      demo.log('← text.renderHTML failure ' + code);
    });
  }

  function loadFonts(then) {
    window._osx.text.getFonts().then(function (fonts) {
      var select = $('text-font');
      var chosen = select.value || 'DejaVu Sans';
      select.innerHTML = '';
      var seen = {};
      fonts.forEach(function (font) {
        if (seen[font.name]) return;
        seen[font.name] = true;
        var option = document.createElement('option');
        option.value = font.name;
        option.textContent = font.displayNames.c + (font.path ? ' (bundled)' : '');
        option.style.fontFamily = '"' + font.name + '"';
        select.appendChild(option);
        // Bundled fonts come from the offline bundle, so the editor shows them too.
        if (font.path && window.FontFace) {
          new FontFace(font.name, 'url(' + font.path + ')', { weight: font.bold ? 'bold' : 'normal',
            style: font.italic ? 'italic' : 'normal' }).load().then(function (face) { document.fonts.add(face); },
            function () {});
        }
      });
      select.value = seen[chosen] ? chosen : select.options[0] && select.options[0].value;
      demo.log('← text.getFonts ' + fonts.length + ' faces in ' + select.options.length + ' families');
      if (typeof then === 'function') then();
    }, function (code) { demo.log('← text.getFonts failure ' + code); });
  }

  $('text-font').addEventListener('change', function () {
    $('text-editor').style.fontFamily = '"' + this.value + '"';
  });
  // A first rendering as soon as the fonts are known.
  loadFonts(render);
})();
