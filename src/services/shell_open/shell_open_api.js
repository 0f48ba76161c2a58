// orvane.shell: the shell service's open command (refused in this
// configuration).
(function () {
  'use strict';
  var orvane = window.orvane;
  if (!orvane) {
    return;
  }
  orvane.shell = Object.freeze({
    open: function (path, openWith) {
      return orvane.invoke('plugin:shell|open', { path: path, with: openWith });
    }
  });
})();
