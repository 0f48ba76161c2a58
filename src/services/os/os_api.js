// orvane.os: the operating system's facts, answered from the frozen global
// that every page receives; hostname and locale ask the shell.
(function () {
  'use strict';
  var orvane = window.orvane;
  if (!orvane) {
    return;
  }
  function fact(name) {
    return function () {
      var facts = window.__ORVANE_OS_FACTS__;
      return facts ? facts[name] : undefined;
    };
  }
  orvane.os = Object.freeze({
    platform: fact('platform'),
    arch: fact('arch'),
    version: fact('version'),
    type: fact('os_type'),
    family: fact('family'),
    eol: fact('eol'),
    exeExtension: fact('exe_extension'),
    hostname: function () {
      return orvane.invoke('plugin:os|hostname', {});
    },
    locale: function () {
      return orvane.invoke('plugin:os|locale', {});
    }
  });
})();
