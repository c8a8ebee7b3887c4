// The relay of the page bridge, in the program's own script world of the top frame only. Page
// scripts cannot run in this world, so only this script reaches the native message handler; it
// takes the page-side entry's calls from events on the top document, in the order they are
// dispatched, and hands each reply back the same way. Its listener is the first on the window,
// and no page listener ever sees a call.
(function () {
  'use strict';
  if (window.top !== window) return;
  const handler = window.webkit.messageHandlers.tavrinIpc;
  const page = document;

  function reply(number, text) {
    page.dispatchEvent(new CustomEvent('tavrin-ipc-reply', { detail: number + '\n' + text }));
  }

  window.addEventListener('tavrin-ipc-call', (event) => {
    event.stopImmediatePropagation();
    const message = event.detail;
    if (typeof message !== 'string') return;
    event.preventDefault();
    const number = message.slice(1, message.indexOf(','));
    handler.postMessage(message).then(
      (text) => reply(number, typeof text === 'string' ? text : 'einvalid IPC reply'),
      (error) => reply(number, 'e' + String((error && error.message) || error)),
    );
  }, true);
})();
