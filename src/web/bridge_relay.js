// The fallback road's relay. It runs in a script world of the shell's own,
// which the page's scripts cannot reach: the message handler exists only in
// that world, so every script message the shell reads was posted from here.
// The bridge hands each call over as the text of a DOM event; the relay reads
// the sending document's own origin itself (self.origin: "null" for a
// sandboxed document, whatever its address) and puts it before the call.
(function () {
  'use strict';
  var PAGE_ORIGIN = __ORVANE_PAGE_ORIGIN__;
  if (self.origin !== PAGE_ORIGIN) {
    return;
  }
  var CALL_EVENT = '__orvaneIpcCall';
  var REPLY_EVENT = '__orvaneIpcReply';
  var KEY_REQUEST_EVENT = '__orvaneIpcKeyRequest';
  var KEY_EVENT = '__orvaneIpcKey';
  var HANDLER = 'orvaneIpc';
  var KEY_HANDLER = 'orvaneKey';

  // The page's key, asked for by the bridge's first call: the shell answers
  // this web process alone, and only for a page that may hold it.
  document.addEventListener(KEY_REQUEST_EVENT, function (event) {
    var handlers = window.webkit && window.webkit.messageHandlers;
    if (!handlers || !handlers[KEY_HANDLER]) {
      return;
    }
    event.preventDefault();
    handlers[KEY_HANDLER].postMessage(self.origin).then(function (key) {
      if (typeof key === 'string') {
        document.dispatchEvent(new CustomEvent(KEY_EVENT, { detail: key }));
      }
    }, function () {});
  }, true);

  document.addEventListener(CALL_EVENT, function (event) {
    var text = event.detail;
    var handlers = window.webkit && window.webkit.messageHandlers;
    if (typeof text !== 'string' || !handlers || !handlers[HANDLER]) {
      return;
    }
    // Taken: the bridge learns it from dispatchEvent's answer.
    event.preventDefault();
    var newline = text.indexOf('\n');
    var id = text.slice(0, newline);
    handlers[HANDLER].postMessage(self.origin + '\n' + text.slice(newline + 1)).then(function (reply) {
      // No reply: the shell dropped the call (a wrong key).
      if (reply === undefined || reply === null) {
        return;
      }
      document.dispatchEvent(new CustomEvent(REPLY_EVENT, { detail: id + '\n' + String(reply) }));
    }, function () {});
  }, true);
})();
