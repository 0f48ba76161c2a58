// orvane.autostart: launch at login.
(function () {
  'use strict';
  var orvane = window.orvane;
  if (!orvane) {
    return;
  }
  function invoke(command) {
    return orvane.invoke('plugin:autostart|' + command, {});
  }
  orvane.autostart = Object.freeze({
    enable: function () {
      return invoke('enable');
    },
    disable: function () {
      return invoke('disable');
    },
    isEnabled: function () {
      return invoke('is_enabled');
    }
  });
})();
