// What a document is and what its user does, told to the shell. This runs in
// a script world of the shell's own, in every frame: the page's scripts can
// neither reach the handler nor change what this world reads (its own
// globals, the document's own origin, whether it is the top-level document),
// so every note the shell reads was written here about this document.
(function (LIVE_ORIGIN) {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.orvaneEvidence;
  if (!handler) {
    return;
  }
  var ancestors = [];
  var list = location.ancestorOrigins;
  for (var i = 0; list && i < list.length; i++) {
    ancestors.push(String(list[i]));
  }
  var top = window === window.top;
  var bytes = crypto.getRandomValues(new Uint32Array(4));
  var token = Array.prototype.map.call(bytes, function (n) { return n.toString(16); }).join('-');
  function note(what, extra) {
    var out = { what: what, document: token, origin: self.origin, top: top, ancestors: ancestors };
    for (var key in extra) {
      out[key] = extra[key];
    }
    handler.postMessage(JSON.stringify(out));
  }
  // Only the live site's top-level document is asked about as a whole (its
  // downloads, its permission queries); others speak when they act. So a
  // page of the shell that is only shown posts nothing, and the window's
  // process never builds a script context for it.
  if (top && self.origin === LIVE_ORIGIN) {
    note('shown', {});
  }

  // The page side of a call that may make the engine ask for a permission
  // (shell/permissions.js) announces it before it calls, says when the call
  // returned and when its answer came: "asked\n<call>\n<id>",
  // "returned\n<id>", "settled\n<id>".
  document.addEventListener('__orvanePermissionCall', function (event) {
    var text = event.detail;
    if (typeof text !== 'string') {
      return;
    }
    var parts = text.split('\n');
    var id = Number(parts[parts.length - 1]);
    if (!Number.isSafeInteger(id) || id < 0) {
      return;
    }
    if (parts[0] === 'asked' && parts.length === 3) {
      note('asked', { call: parts[1], id: id });
    } else if ((parts[0] === 'returned' || parts[0] === 'settled') && parts.length === 2) {
      note(parts[0], { id: id });
    }
  }, true);
  window.addEventListener('pagehide', function (event) {
    if (event.isTrusted) {
      note('gone', {});
    }
  }, true);

  if (!top) {
    return;
  }
  // A press that reaches this document; one that goes to a frame never
  // reaches it.
  ['mousedown', 'pointerdown', 'keydown', 'touchstart'].forEach(function (type) {
    window.addEventListener(type, function (event) {
      if (event.isTrusted) {
        note('pressed', {});
      }
    }, true);
  });
  // The focus leaving for a frame, or the pointer entering one: the next
  // press goes there, and the frame can keep the focus from coming back.
  window.addEventListener('blur', function (event) {
    if (event.isTrusted && event.target === window) {
      note('away', {});
    }
  }, true);
  var FRAMES = { IFRAME: true, FRAME: true, OBJECT: true, EMBED: true };
  ['mouseover', 'pointerover'].forEach(function (type) {
    document.addEventListener(type, function (event) {
      var target = event.target;
      if (event.isTrusted && target && target.nodeType === 1 && FRAMES[String(target.tagName).toUpperCase()] === true) {
        note('away', {});
      }
    }, true);
  });
})(ORVANE_LIVE_ORIGIN);
