// The operating system's facts, the same for every page of the run. Read-only
// so that no page script can make another believe it runs elsewhere.
(function () {
  if (Object.prototype.hasOwnProperty.call(window, "__ORVANE_OS_FACTS__")) return;
  Object.defineProperty(window, "__ORVANE_OS_FACTS__", {
    value: Object.freeze(__ORVANE_OS_FACTS_JSON__),
    enumerable: false,
    writable: false,
    configurable: false,
  });
})();
