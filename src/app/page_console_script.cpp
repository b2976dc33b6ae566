/*
 * Returns the console user script as JavaScript source. Its outer part needs the atelierConsole
 * message handler, catches the randomly named event on the document in the capture phase, stops it
 * there and posts the parsed record to the handler. The hook reaches the page's world as source
 * text in a script element that is removed right after insertion. It wraps five console methods
 * and listens for errors and unhandled rejections, each record travelling as a JSON string in the
 * event's detail.
 */
#include "app/page_console.h"

namespace atelier {

// Runs in its own script world, where the page cannot reach the message
// handler. The page's console and error events live in the page's world, so a
// small hook is placed there through a script element; it reports over a DOM
// event whose name is drawn afresh for each page.
std::string PageConsole::userScript() {
  // caller begins at the third stack line, past caller itself and the console wrapper, and takes
  // the first frame the pattern reads as file:line:column that is not native code. Fields left
  // undefined disappear in JSON.stringify, so the C++ side then writes no location. describe falls
  // back to String when JSON cannot represent a value, such as a cyclic object. Window errors that
  // are not ErrorEvent are skipped, and a detail that does not parse is dropped.
  return R"JS((function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.atelierConsole;
  if (!handler) return;
  var channel = 'atelier-console-' + Math.random().toString(36).slice(2) + Date.now().toString(36);
  document.addEventListener(channel, function (event) {
    event.stopImmediatePropagation();
    try { handler.postMessage(JSON.parse(String(event.detail))); } catch (e) {}
  }, true);
  var hook = function (channel) {
    var send = function (record) {
      try { document.dispatchEvent(new CustomEvent(channel, { detail: JSON.stringify(record) })); } catch (e) {}
    };
    var describe = function (value) {
      if (typeof value === 'string') return value;
      if (value instanceof Error) return String(value) + (value.stack ? '\n' + value.stack : '');
      try {
        var json = JSON.stringify(value);
        return json === undefined ? String(value) : json;
      } catch (e) {
        return String(value);
      }
    };
    var frame = function (line) {
      var match = /^(?:.*@)?(.*):(\d+):(\d+)$/.exec(line);
      return match && match[1].indexOf('[native code]') < 0
        ? { file: match[1], line: Number(match[2]), column: Number(match[3]) } : null;
    };
    // The page's own call: the first frame past this hook.
    var caller = function (skip) {
      var lines = String(new Error().stack || '').split('\n');
      for (var i = skip; i < lines.length; i++) {
        var found = frame(lines[i]);
        if (found) return found;
      }
      return {};
    };
    ['log', 'info', 'warn', 'error', 'debug'].forEach(function (level) {
      var original = console[level];
      console[level] = function () {
        var where = caller(2);
        send({ kind: 'console', level: level, text: Array.prototype.map.call(arguments, describe).join(' '),
               file: where.file, line: where.line, column: where.column });
        return original.apply(this, arguments);
      };
    });
    window.addEventListener('error', function (event) {
      if (!(event instanceof ErrorEvent)) return;
      send({ kind: 'error', level: 'error', text: String(event.message), file: event.filename,
             line: event.lineno, column: event.colno });
    });
    window.addEventListener('unhandledrejection', function (event) {
      var reason = event.reason;
      var where = reason instanceof Error && reason.stack ? frame(String(reason.stack).split('\n')[0]) || {} : {};
      send({ kind: 'rejection', level: 'error', text: describe(reason), file: where.file, line: where.line,
             column: where.column });
    });
  };
  var script = document.createElement('script');
  script.textContent = '(' + hook.toString() + ')(' + JSON.stringify(channel) + ');';
  (document.head || document.documentElement || document).appendChild(script);
  script.remove();
})();
)JS";
}

}  // namespace atelier
