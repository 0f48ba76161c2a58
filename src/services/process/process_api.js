// orvane.process: exit and restart of the shell.
(function () {
  'use strict';
  var orvane = window.orvane;
  if (!orvane) {
    return;
  }
  orvane.process = Object.freeze({
    exit: function (code) {
      return orvane.invoke('plugin:process|exit', { code: code === undefined ? 0 : code });
    },
    restart: function () {
      return orvane.invoke('plugin:process|restart', {});
    }
  });
})();
