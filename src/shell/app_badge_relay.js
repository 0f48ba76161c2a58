// The badge's relay. It runs in a script world of the shell's own, which the
// page's scripts cannot reach: the message handler exists only in that
// world. It passes on the page's setAppBadge calls and, for as long as the
// document has made none, the document's title, which it reads itself.
(function (liveOrigin) {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  if (self.origin !== liveOrigin || !handlers || !handlers.orvaneBadge) {
    return;
  }
  var handler = handlers.orvaneBadge;
  var called = false;
  var sent = null;

  document.addEventListener('__orvaneBadge', function (event) {
    if (typeof event.detail !== 'string') {
      return;
    }
    called = true;
    handler.postMessage('api\n' + event.detail);
  }, true);

  function title() {
    var text = document.title;
    if (called || text === sent) {
      return;
    }
    sent = text;
    handler.postMessage('title\n' + text);
  }

  // The title once the document is parsed, then each change of it: the
  // title lives in the head, where little else changes.
  document.addEventListener('DOMContentLoaded', function () {
    title();
    var root = document.head || document.documentElement;
    if (root) {
      new MutationObserver(title).observe(root, { childList: true, subtree: true, characterData: true });
    }
  });
})(ORVANE_LIVE_ORIGIN);
