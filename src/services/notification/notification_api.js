// orvane.notification: desktop notifications.
(function () {
  'use strict';
  var orvane = window.orvane;
  if (!orvane) {
    return;
  }
  function invoke(command, args) {
    return orvane.invoke('plugin:notification|' + command, args || {});
  }
  orvane.notification = Object.freeze({
    isPermissionGranted: function () {
      return invoke('is_permission_granted');
    },
    requestPermission: function () {
      return invoke('request_permission');
    },
    // A title alone, or the options object (title, body, icon, sound, ...).
    sendNotification: function (options) {
      return invoke('notify', { options: typeof options === 'string' ? { title: options } : options || {} });
    }
  });
})();
