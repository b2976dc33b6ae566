// "general" and "notifications": log, notify, links, settings, quitting.
(function () {
  // The application asks before quitting; the page answers here.
  window._osx.general.addCloseRequestHandler(undefined,
    function (id) { demo.closeHandler = id; demo.log('close handler registered: ' + id); },
    function (code) { demo.log('close handler failed: ' + code); },
    function () {
      if (window.confirm('Quit Atelier?')) window._osx.general.closeApplication();
    });

  // Reachability changes arrive under the legacy name the networking code uses.
  window._osx.notifications.registerCallback('networkReachabilityDidChange',
    function (name) { demo.log('notification: ' + name); }, function () {});

  function notify(type) {
    demo.call('general', 'showNotification', { message: 'A ' + type + ' from the demo editor', duration: 2, type: type });
  }

  demo.addPanel('General', [
    { label: 'log', run: function () { demo.call('general', 'log', 'Hello from the page'); } },
    { label: 'toast', run: function () { notify('toast'); } },
    { label: 'toast for 1e300 s', run: function () {
      // The native side bounds the number before it becomes a timer.
      demo.call('general', 'showNotification', { message: 'A very long toast', duration: 1e300, type: 'toast' });
    } },
    { label: 'banner', run: function () { notify('banner'); } },
    { label: 'badge 3', run: function () {
      demo.call('general', 'showNotification', { message: '3', duration: 0, type: 'badge' });
    } },
    { label: 'open link', run: function () { demo.call('general', 'openInSystemBrowser', 'https://www.debian.org/'); } },
    { label: 'debug mode?', run: function () { demo.call('general', 'isInDebugMode'); } },
    { label: 'progress 2 s', run: function () {
      demo.call('general', 'showModal', 'Preparing your photo book…');
      setTimeout(function () { demo.call('general', 'hideModal'); }, 2000);
    } },
    { label: 'print', run: function () { window.print(); } },
    { label: 'prompt', run: function () {
      demo.log('prompt answered ' + JSON.stringify(window.prompt('Name of the photo book?', 'Summer 2024')));
    } },
    { label: 'quit (asks first)', run: function () { demo.call('general', 'closeApplication'); } }
  ]);

  // Back to the book: this page's close handler goes with it (the book registers its own).
  document.getElementById('back-to-book').addEventListener('click', function (event) {
    if (demo.closeHandler === undefined) return;
    event.preventDefault();
    var leave = function () { location.href = 'index.html'; };
    window._osx.general.removeCloseRequestHandler(String(demo.closeHandler), leave, leave);
  });

  // Ready: the native side refreshes its values and builds its menu now.
  window._osx.general.webViewDidInit(undefined, function () {}, function () {});
})();
