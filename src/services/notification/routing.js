// Routes the page's standard Notification interface to the native
// notification commands, so a web application written for browsers shows
// desktop notifications unchanged.
(function () {
  'use strict';
  var bridge = window.__orvaneBridge;
  if (!bridge || window.__ORVANE_NOTIFICATION_ROUTED__) {
    return;
  }
  Object.defineProperty(window, '__ORVANE_NOTIFICATION_ROUTED__', { value: true });

  var permission = 'default';

  function invoke(command, args) {
    return bridge.invoke('plugin:notification|' + command, args);
  }

  function Notification(title, options) {
    var data = options || {};
    data.title = title;
    Object.freeze(data);
    // Not awaited and not reported to the page.
    invoke('notify', { options: data });
  }

  Notification.requestPermission = function () {
    return invoke('request_permission').then(function (answer) {
      permission = answer === 'prompt' || answer === 'prompt-with-rationale' ? 'default' : answer;
      return answer;
    });
  };

  Object.defineProperty(Notification, 'permission', {
    enumerable: true,
    get: function () {
      return permission;
    },
    set: function () {
      throw new Error('Readonly property');
    }
  });

  Object.defineProperty(window, 'Notification', {
    value: Notification,
    enumerable: false,
    writable: true,
    configurable: true
  });

  if (permission === 'default') {
    invoke('is_permission_granted').then(
      function (granted) {
        permission = granted === true ? 'granted' : granted === false ? 'denied' : 'default';
      },
      function () {
        // Refused (on the live site): the permission stays "default".
      }
    );
  }
})();
