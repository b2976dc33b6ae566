// A scripted bridge for the page's modules under node: each call is
// recorded with its handlers, and the test answers as the container would.
const calls = [];
globalThis.__bridge = {};
globalThis._osx = new Proxy({}, {
  get: (target, object) => new Proxy({}, {
    get: (inner, fn) => (parameters, success, failure, extra) => {
      calls.push({ name: object + '.' + fn, parameters, success, failure, extra });
    },
  }),
});

module.exports = { calls };
