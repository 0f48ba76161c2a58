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
  var asked = false;

  function invoke(command, args) {
    return bridge.invoke('plugin:notification|' + command, args);
  }

  // Asked when the page first uses the interface, not at load: a page that
  // never calls the bridge never needs, and never gets, its invoke key.
  function askPermission() {
    if (asked) {
      return;
    }
    asked = true;
    invoke('is_permission_granted').then(
      function (granted) {
        permission = granted === true ? 'granted' : granted === false ? 'denied' : 'default';
      },
      function () {
        // Refused: the permission stays "default".
      }
    );
  }

  function Notification(title, options) {
    askPermission();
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
      askPermission();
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

})();
