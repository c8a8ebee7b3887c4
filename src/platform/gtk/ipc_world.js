// The relay of the page bridge, in the program's own script world of the top frame only. Page
// scripts cannot run in this world, so only this script reaches the native message handler and the
// IPC scheme, and the page's Content-Security-Policy does not hold its requests back. It takes the
// calls that the page-side entry's channel cannot send (a DataView payload, a text too long to
// encode; where the page has no channel of the extension, every call) from events on the top
// document, in the order they are dispatched, fetches their raw-bytes replies, and hands each
// reply back the same way, tagged "<document> <number>". Its listener is the first on
// the window, and no page listener ever sees a call.
(function () {
  'use strict';
  if (window.top !== window) return;
  const page = document;
  // The engine runs this script again when the page reopens its document, which drops every
  // listener: the listener of the first run goes back, so that exactly one relay serves the page.
  if (window.__tavrinRelay) {
    window.addEventListener('tavrin-ipc-call', window.__tavrinRelay, true);
    return;
  }
  const handler = window.webkit.messageHandlers.tavrinIpc;
  // JSON calls longer than this go to the IPC scheme: native code takes a message in one piece.
  const LARGE = 1 << 20;

  function reply(detail) {
    page.dispatchEvent(new CustomEvent('tavrin-ipc-reply', { detail }));
  }

  function errorText(error) {
    return String((error && error.message) || error);
  }

  function scheme(path, key, headers, body) {
    headers['X-Tavrin-Invoke-Key'] = key;
    return fetch('tavrin-ipc://localhost/' + path, {
      method: 'POST',
      credentials: 'omit',
      cache: 'no-store',
      headers,
      body,
    });
  }

  // A raw-bytes reply parked by native code under `name`, fetched once.
  function fetchParked(tag, key, name) {
    scheme('', key, { 'X-Tavrin-Reply': name }, '').then(
      (response) => (response.ok ? response.arrayBuffer() : response.text().then((t) => {
        throw t;
      })),
    ).then((buffer) => reply([tag, buffer]), (error) => reply(tag + '\ne' + errorText(error)));
  }

  // Native code answers "j<json>", "e<error>", "b<parked reply>", or "x" for a message it
  // dropped, which gets no reply.
  function answer(tag, key, text) {
    if (typeof text !== 'string') {
      reply(tag + '\neinvalid IPC reply');
    } else if (text[0] === 'b') {
      fetchParked(tag, key, text.slice(1));
    } else if (text !== 'x') {
      reply(tag + '\n' + text);
    }
  }

  function post(message) {
    return handler.postMessage(message);
  }

  // [number, document, key, command or null] of a head, or null.
  function readHead(head) {
    let parts;
    try {
      parts = JSON.parse(head);
    } catch (error) {
      return null;
    }
    return Array.isArray(parts) && parts.length === 4 ? parts : null;
  }

  // A call with a bytes payload, or a large JSON one, is a POST of its body to the IPC scheme,
  // which native code reads a piece at a time.
  function sendBody(head, payload, kind) {
    const parts = readHead(head);
    if (!parts || typeof parts[3] !== 'string') return;
    const [number, id, key, command] = parts;
    const tag = id + ' ' + number;
    const headers = { 'X-Tavrin-Payload': kind, 'X-Tavrin-Call': id + ' ' + number };
    scheme(encodeURIComponent(command), key, headers, payload).then(
      (response) => {
        if (response.status === 403) return;  // dropped: no reply
        const type = response.headers.get('content-type') || '';
        if (!response.ok) {
          response.text().then((t) => reply(tag + '\ne' + t), (e) => reply(tag + '\ne' + errorText(e)));
        } else if (type.startsWith('application/octet-stream')) {
          response.arrayBuffer().then((b) => reply([tag, b]), (e) => reply(tag + '\ne' + errorText(e)));
        } else {
          response.text().then((t) => reply(tag + '\nj' + t), (e) => reply(tag + '\ne' + errorText(e)));
        }
      },
      (error) => {
        // A request that never left would hold back every later call: its turn is given up.
        post(JSON.stringify([number, id, key, null])).catch(() => {});
        reply(tag + '\ne' + errorText(error));
      },
    );
  }

  function onCall(event) {
    event.stopImmediatePropagation();
    const message = event.detail;
    if (Array.isArray(message) && message.length === 2 && typeof message[0] === 'string' &&
        (message[1] instanceof ArrayBuffer || ArrayBuffer.isView(message[1]))) {
      event.preventDefault();
      sendBody(message[0], message[1], 'bytes');
      return;
    }
    if (typeof message !== 'string') return;
    event.preventDefault();
    if (message.length > LARGE) {
      const end = message.indexOf('\n');
      sendBody(message.slice(0, end), message.slice(end + 1), 'json');
      return;
    }
    // "[number,"document","key",...": the tag and the key are read off the head.
    const first = message.indexOf(',');
    const second = message.indexOf('"', first + 2);
    const tag = message.slice(first + 2, second) + ' ' + message.slice(1, first);
    const key = message.slice(second + 3, message.indexOf('"', second + 3));
    post(message).then(
      (text) => answer(tag, key, text),
      (error) => reply(tag + '\ne' + errorText(error)),
    );
  }

  Object.defineProperty(window, '__tavrinRelay', { value: onCall });
  window.addEventListener('tavrin-ipc-call', onCall, true);
  // The entry may have run first and kept its messages for this moment.
  page.dispatchEvent(new CustomEvent('tavrin-ipc-ready'));
})();
