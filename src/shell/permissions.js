// Capture from a document of another origin than the live site's (a frame
// of another site, or any page the window passed through) is refused here,
// before the engine would ask the shell: the engine cannot tell the shell
// which frame asks, and only the live site is ever prompted for. The shell
// notes the refusal in its log.
(function (liveOrigin) {
  'use strict';
  if (self.origin === liveOrigin || typeof MediaDevices !== 'function') {
    return;
  }
  var handlers = window.webkit && window.webkit.messageHandlers;
  var note = handlers && handlers.orvanePermissionRefused;
  var origin = self.origin;
  function refuse(kindsOf) {
    return function (constraints) {
      try {
        if (note) {
          note.postMessage(JSON.stringify({ origin: origin, kinds: kindsOf(constraints || {}) }));
        }
      } catch (e) {
        // The note is for the log only; the refusal stands without it.
      }
      return Promise.reject(new DOMException('Permission denied', 'NotAllowedError'));
    };
  }
  var proto = MediaDevices.prototype;
  ['getUserMedia', 'getDisplayMedia'].forEach(function (name) {
    if (typeof proto[name] === 'function') {
      Object.defineProperty(proto, name, {
        configurable: false,
        writable: false,
        value: refuse(name === 'getUserMedia' ? function (c) {
          return (c.video ? ['camera'] : []).concat(c.audio ? ['microphone'] : []);
        } : function () {
          return ['display-capture'];
        })
      });
    }
  });
})(ORVANE_LIVE_ORIGIN);
