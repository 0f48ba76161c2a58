// navigator.setAppBadge and clearAppBadge, which the engine lacks here, for
// the live site's top-level documents. Each call is checked as the web's own
// interface checks its argument and goes to the shell's script world as the
// text of a DOM event, which the relay there (app_badge_relay.js) passes on.
(function () {
  'use strict';
  var EVENT = '__orvaneBadge';
  var doc = document;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var Custom = CustomEvent;
  var MAX = 9007199254740991; // the web's largest integer

  function send(text) {
    dispatch.call(doc, new Custom(EVENT, { detail: text }));
  }

  // An unsigned long long with [EnforceRange], as the interface takes it.
  function count(value) {
    if (typeof value === 'bigint') {
      throw new TypeError('Failed to convert a BigInt to a number');
    }
    var n = Number(value);
    if (!isFinite(n)) {
      throw new TypeError('The badge value is not a finite number');
    }
    n = Math.trunc(n);
    if (n < 0 || n > MAX) {
      throw new TypeError('The badge value is outside the range of an unsigned long long');
    }
    return n;
  }

  var methods = {
    setAppBadge: function setAppBadge() {
      try {
        var contents = arguments[0];
        send(contents === undefined ? 'flag' : String(count(contents)));
        return Promise.resolve();
      } catch (e) {
        return Promise.reject(e);
      }
    },
    clearAppBadge: function clearAppBadge() {
      send('0');
      return Promise.resolve();
    }
  };
  Object.keys(methods).forEach(function (name) {
    Object.defineProperty(Navigator.prototype, name, {
      configurable: true,
      enumerable: true,
      writable: true,
      value: methods[name]
    });
  });
})();
