// Links that would open a new window (target "_blank", or a ctrl- or
// shift-click) go to the desktop's handler instead of the window.
(function () {
  const bridge = window.__orvaneBridge;
  if (!bridge || window.__ORVANE_LINKS_INSTALLED__) return;
  Object.defineProperty(window, "__ORVANE_LINKS_INSTALLED__", { value: true });
  const protocols = ["http:", "https:", "mailto:", "tel:"];
  window.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = event.composedPath().find(function (node) {
      return node instanceof HTMLAnchorElement;
    });
    if (!anchor || !anchor.href) return;
    if (!(anchor.target === "_blank" || event.ctrlKey || event.shiftKey)) return;
    let url;
    try {
      url = new URL(anchor.href);
    } catch (e) {
      return;
    }
    if (!protocols.includes(url.protocol)) return;
    event.preventDefault();
    // Not awaited: a refusal shows in the console and the link does nothing.
    bridge.invoke("plugin:opener|open_url", { url: anchor.href });
  });
})();
