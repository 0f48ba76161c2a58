// orvane.opener: links to the desktop's handler, files in the file manager.
(function () {
  'use strict';
  var orvane = window.orvane;
  if (!orvane) {
    return;
  }
  orvane.opener = Object.freeze({
    openUrl: function (url, openWith) {
      return orvane.invoke('plugin:opener|open_url', { url: url, with: openWith });
    },
    revealItemInDir: function (paths) {
      return orvane.invoke('plugin:opener|reveal_item_in_dir', {
        paths: Array.isArray(paths) ? paths : [paths]
      });
    }
  });
})();
