// The page side of the permission gate, in every document. The engine does
// not tell the shell which document asks for a permission, so a document of
// the live site announces each call after which the engine may ask, in its
// own document, where the shell's own script world notes it with the
// document's own origin (web/page_evidence.js); the shell grants a request
// only to such a call. A document of any other origin (a frame of another
// site, a document the live site serves sandboxed, any page the window
// passed through) is refused here before the engine would ask, and the shell
// notes the refusal in its log. A document that escapes this script (a fresh
// child document the engine runs no script of ours in) announces nothing,
// and the shell refuses what the engine then asks for it.
(function (liveOrigin) {
  'use strict';
  var define = Object.defineProperty;
  function replace(proto, name, make) {
    if (proto && typeof proto[name] === 'function') {
      define(proto, name, { configurable: false, writable: false, value: make(proto[name]) });
    }
  }
  var calls = [
    [typeof MediaDevices === 'function' && MediaDevices.prototype, 'getUserMedia', 'user-media'],
    [typeof MediaDevices === 'function' && MediaDevices.prototype, 'getDisplayMedia', 'display-media'],
    [typeof Geolocation === 'function' && Geolocation.prototype, 'getCurrentPosition', 'geolocation'],
    [typeof Geolocation === 'function' && Geolocation.prototype, 'watchPosition', 'geolocation'],
    [Element.prototype, 'requestPointerLock', 'pointer-lock'],
    [typeof Clipboard === 'function' && Clipboard.prototype, 'read', 'clipboard-read'],
    [typeof Clipboard === 'function' && Clipboard.prototype, 'readText', 'clipboard-read'],
    [Document.prototype, 'execCommand', 'clipboard-read'],
    [Navigator.prototype, 'requestMediaKeySystemAccess', 'media-keys']
  ];
  // Of the editing commands, only a paste asks.
  function asks(name, args) {
    return name !== 'execCommand' || /^paste$/i.test(String(args[0]));
  }
  // Puts asking(call, name, original, self, args) in the place of each call
  // that may ask; the others go to the engine's own function.
  function replaceAll(asking) {
    calls.forEach(function (entry) {
      var call = entry[2];
      var name = entry[1];
      replace(entry[0], name, function (original) {
        return function () {
          if (!asks(name, arguments)) {
            return original.apply(this, arguments);
          }
          return asking(call, name, original, this, arguments);
        };
      });
    });
  }

  if (self.origin === liveOrigin) {
    var dispatch = EventTarget.prototype.dispatchEvent;
    var Custom = CustomEvent;
    var then = Promise.prototype.then;
    var isPromise = function (value) {
      return value instanceof Promise;
    };
    var next = 0;
    var announce = function (text) {
      dispatch.call(document, new Custom('__orvanePermissionCall', { detail: text }));
    };
    replaceAll(function (call, name, original, self, args) {
      var id = next++;
      announce('asked\n' + call + '\n' + id);
      var result;
      try {
        result = original.apply(self, args);
      } finally {
        announce('returned\n' + id);
      }
      var settled = function () {
        announce('settled\n' + id);
      };
      if (isPromise(result)) {
        then.call(result, settled, settled);
      } else {
        settled();
      }
      return result;
    });
    return;
  }

  var handlers = window.webkit && window.webkit.messageHandlers;
  var noteHandler = handlers && handlers.orvanePermissionRefused;
  var origin = self.origin;
  function note(kinds) {
    try {
      if (noteHandler) {
        noteHandler.postMessage(JSON.stringify({ origin: origin, kinds: kinds }));
      }
    } catch (e) {
      // The note is for the log only; the refusal stands without it.
    }
  }
  function refused() {
    return new DOMException('Permission denied', 'NotAllowedError');
  }
  var kindsOf = {
    'user-media': function (c) {
      c = c || {};
      return (c.video ? ['camera'] : []).concat(c.audio ? ['microphone'] : []);
    },
    'display-media': function () { return ['display-capture']; },
    'geolocation': function () { return ['geolocation']; },
    'pointer-lock': function () { return ['pointer-lock']; },
    'clipboard-read': function () { return ['clipboard-read']; },
    'media-keys': function () { return ['media-keys']; }
  };
  replaceAll(function (call, name, original, self, args) {
    note(kindsOf[call](args[0]));
    if (call === 'geolocation') {
      var failed = args[1];
      if (typeof failed === 'function') {
        setTimeout(function () {
          failed({ code: 1, message: 'User denied Geolocation', PERMISSION_DENIED: 1,
                   POSITION_UNAVAILABLE: 2, TIMEOUT: 3 });
        }, 0);
      }
      return name === 'watchPosition' ? 0 : undefined;
    }
    if (name === 'execCommand') {
      return false;
    }
    return Promise.reject(refused());
  });
})(ORVANE_LIVE_ORIGIN);
