// The relay of the page bridge, in the program's own script world of the top frame only. Page
// scripts cannot run in this world, so only this script reaches the native message handler and the
// IPC scheme, whose requests carry a key that only this world knows, and the page's
// Content-Security-Policy does not hold its requests back. It takes the calls that the page-side
// entry's channel cannot send (where the page has no channel of the extension, every call) from
// events on a detached element of its own, in the order they are dispatched, fetches their
// raw-bytes replies, and hands each reply back on the same element, tagged "<document> <number>".
// The element goes to the entry once, as the two start, under an event name made of a per-launch
// secret, so no page script ever holds it; should one, every message on it carries that secret,
// and this side's listener runs first and stops the event, so the page reads no call, and a call
// it sends there is neither served nor takes a turn.
(function () {
  'use strict';
  if (window.top !== window) return;
  // The engine runs this script again when the page reopens its document; the first run's element
  // and its listener are still there, and still serve the page.
  if (window.__tavrinRelay) return;
  Object.defineProperty(window, '__tavrinRelay', { value: true });
  const RELAY_KEY = '@RELAY_KEY@';
  const SECRET = '@LINK_KEY@';
  const LINK = 'tavrin-ipc-link-' + SECRET;
  const ASK = 'tavrin-ipc-ask-@LINK_KEY@';
  const handler = window.webkit.messageHandlers.tavrinIpc;
  const line = document.createElement('i');
  // JSON calls longer than this go to the IPC scheme: native code takes a message in one piece.
  const LARGE = 1 << 20;

  function reply(detail) {
    const sealed = typeof detail === 'string' ? SECRET + detail : [SECRET + detail[0], detail[1]];
    line.dispatchEvent(new CustomEvent('tavrin-ipc-reply', { detail: sealed }));
  }

  function errorText(error) {
    return String((error && error.message) || error);
  }

  function scheme(headers, body) {
    headers['X-Tavrin-Relay'] = RELAY_KEY;
    return fetch('tavrin-ipc://localhost/', {
      method: 'POST',
      credentials: 'omit',
      cache: 'no-store',
      headers,
      body,
    });
  }

  // A raw-bytes reply parked by native code under `name`, fetched once.
  function fetchParked(tag, name) {
    scheme({ 'X-Tavrin-Reply': name }, '').then(
      (response) => (response.ok ? response.arrayBuffer() : response.text().then((t) => {
        throw t;
      })),
    ).then((buffer) => reply([tag, buffer]), (error) => reply(tag + '\ne' + errorText(error)));
  }

  // Native code answers "j<json>", "e<error>", "b<parked reply>", or "x" for a message it
  // dropped, which gets no reply.
  function answer(tag, text) {
    if (typeof text !== 'string') {
      reply(tag + '\neinvalid IPC reply');
    } else if (text[0] === 'b') {
      fetchParked(tag, text.slice(1));
    } else if (text !== 'x') {
      reply(tag + '\n' + text);
    }
  }

  function post(message) {
    return handler.postMessage(message);
  }

  // "[number,"document","key",command]": its reply's tag, and the head that gives its turn up.
  function placeOf(head) {
    const first = head.indexOf(',');
    const second = head.indexOf('"', first + 2);
    const end = head.indexOf('"', second + 3);
    return {
      tag: head.slice(first + 2, second) + ' ' + head.slice(1, first),
      skip: head.slice(0, end + 1) + ',null]',
    };
  }

  // A call with a bytes payload, or a large JSON one, is a POST of its body to the IPC scheme,
  // which native code reads a piece at a time. Whatever becomes of it, it gets a reply.
  function sendBody(head, payload, kind) {
    const place = placeOf(head);
    const headers = { 'X-Tavrin-Head': encodeURIComponent(head), 'X-Tavrin-Payload': kind };
    const failed = (error) => reply(place.tag + '\ne' + errorText(error));
    scheme(headers, payload).then(
      (response) => {
        const type = response.headers.get('content-type') || '';
        if (!response.ok) {
          response.text().then((t) => reply(place.tag + '\ne' + t), failed);
        } else if (type.startsWith('application/octet-stream')) {
          response.arrayBuffer().then((b) => reply([place.tag, b]), failed);
        } else {
          response.text().then((t) => reply(place.tag + '\nj' + t), failed);
        }
      },
      (error) => {
        // A request that never left would hold back every later call: its turn is given up.
        post(place.skip).catch(() => {});
        failed(error);
      },
    );
  }

  const sealed = (text) => typeof text === 'string' && text.startsWith(SECRET);

  function onCall(event) {
    event.stopImmediatePropagation();
    const sent = event.detail;
    if (Array.isArray(sent) && sent.length === 2 && sealed(sent[0]) &&
        (sent[1] instanceof ArrayBuffer || ArrayBuffer.isView(sent[1]))) {
      event.preventDefault();
      sendBody(sent[0].slice(SECRET.length), sent[1], 'bytes');
      return;
    }
    if (!sealed(sent)) return;
    const message = sent.slice(SECRET.length);
    event.preventDefault();
    const end = message.indexOf('\n');
    if (message.length > LARGE) {
      sendBody(message.slice(0, end), message.slice(end + 1), 'json');
      return;
    }
    const tag = placeOf(message).tag;
    post(message).then(
      (text) => answer(tag, text),
      (error) => reply(tag + '\ne' + errorText(error)),
    );
  }

  // Before the element is handed over, and capturing, so this runs before any other listener.
  line.addEventListener('tavrin-ipc-call', onCall, true);
  // The entry takes the element at once if it is there; else it asks when it starts.
  const offer = () =>
    !window.dispatchEvent(new FocusEvent(LINK, { relatedTarget: line, cancelable: true }));
  if (!offer()) {
    const asked = (event) => {
      event.stopImmediatePropagation();
      if (offer()) window.removeEventListener(ASK, asked, true);
    };
    window.addEventListener(ASK, asked, true);
  }
})();
