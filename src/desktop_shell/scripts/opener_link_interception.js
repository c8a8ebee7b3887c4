// Sends qualifying link clicks to the system opener instead of a new web-view window. Runs after
// the page's own handlers and leaves clicks the page already cancelled alone.
(function () {
  'use strict';
  if (window.top !== window) return;
  var schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  function linkOf(node) {
    while (node && node.nodeType === 1) {
      if ((node.tagName === 'A' || node.tagName === 'AREA') && node.href) return node;
      node = node.parentNode;
    }
    return null;
  }
  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var link = linkOf(event.target);
    if (!link) return;
    var wantsWindow = link.target === '_blank' || event.ctrlKey || event.shiftKey;
    if (!wantsWindow) return;
    var url;
    try {
      url = new URL(link.href);
    } catch (error) {
      return;
    }
    if (schemes.indexOf(url.protocol) < 0) return;
    var ipc = window.__TAVRIN_SHELL_IPC__;
    if (!ipc) return;
    event.preventDefault();
    ipc.invoke('plugin:opener|open_url', { url: url.href }).catch(function (error) {
      console.warn('[Tavrin Desktop] could not open link:', error);
    });
  });
})();
