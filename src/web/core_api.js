// The core API bundle: defines the public global object `window.orvane`
// (invoke and Channel) over the bridge. Desktop services add their page
// functions to it after this script has run.
(function () {
  'use strict';
  var bridge = window.__orvaneBridge;
  if (!bridge || window.orvane) {
    return;
  }

  function Channel(onmessage) {
    var self = this;
    var handler = typeof onmessage === 'function' ? onmessage : function () {};
    var nextIndex = 0;
    var early = new Map();
    var endIndex = null;

    function finish() {
      bridge.unregisterCallback(self.id);
    }

    function deliver(message) {
      nextIndex += 1;
      handler(message);
    }

    // Messages reach the handler strictly in index order; one that arrives
    // early waits for those before it.
    this.id = bridge.registerCallback(function (raw) {
      if (raw && raw.end === true) {
        endIndex = raw.index;
        if (nextIndex >= endIndex) {
          finish();
        }
        return;
      }
      if (!raw || typeof raw.index !== 'number') {
        return;
      }
      if (raw.index !== nextIndex) {
        early.set(raw.index, raw.message);
        return;
      }
      deliver(raw.message);
      while (early.has(nextIndex)) {
        var message = early.get(nextIndex);
        early.delete(nextIndex);
        deliver(message);
      }
      if (endIndex !== null && nextIndex >= endIndex) {
        finish();
      }
    }, false);

    Object.defineProperty(this, 'onmessage', {
      get: function () {
        return handler;
      },
      set: function (value) {
        handler = value;
      }
    });
  }

  Channel.prototype[bridge.toIpcHook] = function () {
    return bridge.channelPrefix + this.id;
  };
  Channel.prototype.toJSON = function () {
    return this[bridge.toIpcHook]();
  };

  var orvane = {
    invoke: function (cmd, args, options) {
      return bridge.invoke(cmd, args, options);
    },
    Channel: Channel,
    transformCallback: function (callback, once) {
      return bridge.registerCallback(callback, once === true);
    }
  };
  Object.defineProperty(window, 'orvane', { value: orvane, enumerable: true, writable: false, configurable: false });
})();
