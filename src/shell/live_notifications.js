// The live site's permission for notifications is granted by the shell, but
// the engine answers a request made without a click with "denied" all the
// same. A request while the permission is granted answers what it is.
(function () {
  'use strict';
  var N = window.Notification;
  if (typeof N !== 'function' || typeof N.requestPermission !== 'function') {
    return;
  }
  var request = N.requestPermission;
  Object.defineProperty(N, 'requestPermission', {
    configurable: true,
    writable: true,
    value: function requestPermission(callback) {
      if (N.permission !== 'granted') {
        return request.apply(N, arguments);
      }
      if (typeof callback === 'function') {
        setTimeout(function () { callback('granted'); }, 0);
      }
      return Promise.resolve('granted');
    }
  });
})();
