// The page-side IPC entry. Injected into the top frame only, at document start, before any page
// script, so the built-ins captured here are the engine's own. The invoke key lives in this closure
// and in objects without a prototype, so no page getter or global ever sees it.
//
// A short JSON call goes straight to native code over the channel that the program's web process
// extension gives this top frame alone (taken here, before any page script runs, and deleted from
// the window), and its reply comes back to this closure; so do a call with a bytes payload and a
// longer JSON call, over the channel's twin for bytes; a raw-bytes reply comes back beside the
// channel's reply. What that twin cannot send goes to the relay of the program's own script
// world, which alone reaches the IPC scheme, out of the page's Content-Security-Policy; without
// the channel every call goes to the relay, which also fetches a raw-bytes reply parked for it.
// Calls are numbered here, per document, and native code serves them in that order.
//
// This entry and the relay talk through a detached element of the relay's, handed over once while
// the two start under an event name made of a per-launch secret: no page script can listen for
// that name or send it, nor reach the element, so none sees a call or its key, forges one or
// settles one. Listeners of a detached element outlive document.open(), so the line holds through
// a reopened document, as this closure does. No page script runs while an event of the line is
// dispatched (a reply settles its call only once the relay's dispatch is over), so none finds the
// line as `window.event`; and should one ever hold it, each side's listener runs first and stops
// the event, and each message carries the same secret, so it reads nothing and forges nothing.
(function () {
  'use strict';
  if (window.top !== window) return;
  const NAME = '__TAVRIN_SHELL_IPC__';
  const CHANNEL = '__tavrinIpcChannel';
  const BYTES = '__tavrinIpcBytes';
  const own = Object.getOwnPropertyDescriptor;
  // The extension's channels, taken away from the window at once. A document the page reopens gets
  // new ones, which are dropped: the first stay this entry's.
  const given = own(window, CHANNEL);
  if (given) delete window[CHANNEL];
  const givenBytes = own(window, BYTES);
  if (givenBytes) delete window[BYTES];
  // The engine runs this script again when the page reopens its document (document.open()), and
  // that drops every listener of the window and the document. The first run's entry stays the
  // page's: it puts its listeners back.
  const earlier = own(window, NAME);
  if (earlier) {
    const reattach = earlier.value && own(earlier.value, 'reattach');
    if (reattach && typeof reattach.value === 'function') reattach.value();
    return;
  }
  const KEY = '@INVOKE_KEY@';
  const SECRET = '@LINK_KEY@';
  // The line's two start-up events: the relay offers its element, or is asked to.
  const LINK = 'tavrin-ipc-link-@LINK_KEY@';
  const ASK = 'tavrin-ipc-ask-@LINK_KEY@';
  const channel = given && typeof given.value === 'function' ? given.value : null;
  const bytesChannel =
      channel && givenBytes && typeof givenBytes.value === 'function' ? givenBytes.value : null;
  const page = document;
  const call = Function.prototype.call.bind(Function.prototype.call);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const isView = ArrayBuffer.isView;
  const isArray = Array.isArray;
  const ArrayBufferType = ArrayBuffer;
  const bufferLength = own(ArrayBuffer.prototype, 'byteLength').get;
  const later = queueMicrotask;
  const PromiseType = Promise;
  const create = Object.create;
  const freeze = Object.freeze;
  const addListener = EventTarget.prototype.addEventListener;
  const removeListener = EventTarget.prototype.removeEventListener;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const CustomEventType = CustomEvent;
  const EventType = Event;
  const createElement = Document.prototype.createElement;
  const attachShadow = Element.prototype.attachShadow;
  const appendChild = Node.prototype.appendChild;
  const eventDetail = own(CustomEvent.prototype, 'detail').get;
  const relatedTarget = own(FocusEvent.prototype, 'relatedTarget').get;
  const persisted = own(PageTransitionEvent.prototype, 'persisted').get;
  const stopEvent = Event.prototype.stopImmediatePropagation;
  const preventDefault = Event.prototype.preventDefault;
  const indexOf = String.prototype.indexOf;
  const slice = String.prototype.slice;
  const wellFormed = String.prototype.toWellFormed;
  const numberText = Number.prototype.toString;
  const randomValues = Crypto.prototype.getRandomValues;
  const UintArray = Uint32Array;
  const MapType = Map;
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const mapDelete = Map.prototype.delete;
  const mapForEach = Map.prototype.forEach;
  const mapClear = Map.prototype.clear;
  const CALL = 'tavrin-ipc-call';
  // The channel takes JSON calls up to this length: its strings cost more on the main thread than
  // a script message's, so a longer call (a save chunk) goes as UTF-8 in a file, as bytes do.
  const SMALL = 64 * 1024;
  const encoder = new TextEncoder();
  const encode = TextEncoder.prototype.encode;
  const REPLY = 'tavrin-ipc-reply';
  // The engine runs the page's promise reactions only when a task of its own ends, and a reply of
  // the channel arrives outside any: the caller's `await` would wait for whatever task comes next.
  // An event dispatched to a listener of this element, which no page script can reach, ends as
  // such a task does, so the reactions run at once. The element is in a closed shadow tree, for
  // which the engine leaves `window.event` as it was: the reactions never see the event.
  const WAKE = 'tavrin-ipc-wake';
  const wake = call(createElement, page, 'i');
  const shadow = create(null);
  shadow.mode = 'closed';
  call(appendChild, call(attachShadow, call(createElement, page, 'span'), shadow), wake);
  function awake() {}

  // 128 random bits; a document restored from the back-forward cache starts a new one.
  function documentId() {
    const words = call(randomValues, crypto, new UintArray(4));
    let id = '';
    for (let i = 0; i < 4; i++) id += (i ? '-' : '') + call(numberText, words[i], 16);
    return id;
  }

  let DOCUMENT = '';
  let next = 0;
  let gone = false;
  const waiting = new MapType();
  // The relay's element, once it has been handed over; messages for the relay wait for it, in
  // order, until then (or until the page has loaded without a relay).
  let line = null;
  let ready = false;
  const queue = new MapType();
  let queued = 0;
  let sent = 0;

  // Sends a message, or keeps it until the relay is there; `failed` runs when no relay takes it.
  function send(message, failed) {
    if (!ready) {
      call(mapSet, queue, queued++, [message, failed]);
    } else if (!relay(message)) {
      failed();
    }
  }

  // The relay has started (or the page has loaded without one): what waited goes, in order.
  function flush() {
    ready = true;
    while (sent < queued) {
      const item = call(mapGet, queue, sent);
      call(mapDelete, queue, sent++);
      if (!relay(item[0])) item[1]();
    }
  }

  // [number, document, key, command or null], built by hand: stringify would hand an array holding
  // the key to any toJSON a page puts on Array.prototype. Strings stringify without asking one.
  function head(number, command) {
    const name = command === null ? 'null' : stringify(command);
    return '[' + number + ',"' + DOCUMENT + '","' + KEY + '",' + name + ']';
  }

  // An ArrayBuffer of this world, told without asking the page's own `instanceof`.
  function isBuffer(value) {
    if (value === null || typeof value !== 'object') return false;
    try {
      call(bufferLength, value);
      return true;
    } catch (error) {
      return false;
    }
  }

  // Hands a message to the relay, behind the secret; false when no relay took it.
  function relay(message) {
    if (!line) return false;
    const init = create(null);
    init.detail = typeof message === 'string' ? SECRET + message : [SECRET + message[0], message[1]];
    init.cancelable = true;
    return !call(dispatch, line, new CustomEventType(CALL, init));
  }

  // The relay hands its element over, once.
  function onLink(event) {
    call(stopEvent, event);
    const target = call(relatedTarget, event);
    if (line || !target) return;
    call(preventDefault, event);
    line = target;
    call(removeListener, window, LINK, onLink, true);
    // Before any page script could listen on the line, and capturing, so this runs first.
    call(addListener, line, REPLY, onReply, true);
    flush();
  }

  function nothing() {}

  // Call 0 of a document opens it, before any page script of the document can call.
  function open() {
    DOCUMENT = documentId();
    next = 1;
    if (channel) {
      channel(head(0, null), nothing);
    } else {
      send(head(0, null), nothing);
    }
  }

  // A call's reply over the channel: "j<json>", "e<error>", "r" with the raw bytes beside it, or
  // "x" for a message native code dropped, which settles nothing.
  function onChannelReply(tag, text, bytes) {
    const entry = call(mapGet, waiting, tag);
    if (!entry || typeof text !== 'string') return;
    const kind = text[0];
    if (kind === 'x') return;
    call(mapDelete, waiting, tag);
    if (kind !== 'r') {
      settle(entry, kind, call(slice, text, 1));
    } else if (isBuffer(bytes)) {
      entry.resolve(bytes);
    } else {
      entry.reject('invalid IPC reply');
    }
    call(dispatch, wake, new EventType(WAKE));
  }

  // Settles a call with its reply: "j" and its JSON text, "b" and an ArrayBuffer, else an error.
  function settle(entry, kind, rest) {
    if (kind === 'j') {
      let value;
      try {
        value = parse(rest);
      } catch (error) {
        entry.reject(String(error));
        return;
      }
      entry.resolve(value);
    } else if (kind === 'b') {
      entry.resolve(rest);
    } else {
      entry.reject(rest);
    }
  }

  // Whether a message of the line starts with the secret.
  function secret(text) {
    return typeof text === 'string' && call(slice, text, 0, SECRET.length) === SECRET;
  }

  // The relay's replies, behind the secret: "<document> <number>\n" and one of "j<json>",
  // "e<error>"; or, for raw bytes, ["<document> <number>", ArrayBuffer]. Only built-ins taken
  // before any page script run here: settling a call can run page code (a `then` getter), so it
  // waits for a microtask, which runs once the relay's dispatch of the reply is over.
  function onReply(event) {
    call(stopEvent, event);
    const detail = call(eventDetail, event);
    let tag;
    let kind;
    let rest;
    if (secret(detail)) {
      const at = call(indexOf, detail, '\n');
      if (at < 0) return;
      tag = call(slice, detail, SECRET.length, at);
      kind = detail[at + 1];
      rest = call(slice, detail, at + 2);
    } else if (isArray(detail) && detail.length === 2 && secret(detail[0]) && isBuffer(detail[1])) {
      tag = call(slice, detail[0], SECRET.length);
      kind = 'b';
      rest = detail[1];
    } else {
      return;
    }
    const entry = call(mapGet, waiting, tag);
    if (!entry) return;
    call(mapDelete, waiting, tag);
    call(later, window, () => settle(entry, kind, rest));
  }

  // A page that leaves for good answers what it still waits for; one kept in the back-forward
  // cache keeps waiting, and comes back as a new document. Only the engine's own events count.
  function onHide(event) {
    if (!event.isTrusted || call(persisted, event)) return;
    gone = true;
    call(mapForEach, waiting, (entry) => entry.reject('the page has gone'));
    call(mapClear, waiting);
  }

  function onShow(event) {
    if (event.isTrusted && call(persisted, event)) open();
  }

  function onLoad(event) {
    if (event.isTrusted && !ready) flush();
  }

  function attach() {
    call(addListener, window, 'load', onLoad, true);
    call(addListener, window, 'pagehide', onHide, true);
    call(addListener, window, 'pageshow', onShow, true);
    call(addListener, wake, WAKE, awake);
  }

  function invoke(command, payload) {
    return new PromiseType((resolve, reject) => {
      if (gone) {
        reject('the page has gone');
        return;
      }
      // Native code cannot read a head with half a surrogate pair in it, and would drop the call;
      // no command has one in its name, so that half goes as U+FFFD and the call is answered.
      const name = call(wellFormed, String(command));
      const bytes = payload instanceof ArrayBufferType || isView(payload);
      let text = '';
      if (!bytes) {
        try {
          text = payload === undefined ? '{}' : stringify(payload);
        } catch (error) {
          reject(String(error));
          return;
        }
        if (text === undefined) text = '';
      }
      // Numbered only now: stringify may have run page code that called in the meantime.
      const number = next++;
      const tag = DOCUMENT + ' ' + number;
      const entry = create(null);
      entry.resolve = resolve;
      entry.reject = reject;
      call(mapSet, waiting, tag, entry);
      const first = head(number, name);
      const message = bytes ? [first, payload] : first + '\n' + text;
      const answer = (reply, buffer) => onChannelReply(tag, reply, buffer);
      if (channel && !bytes && message.length <= SMALL) {
        channel(message, answer);
        return;
      }
      if (bytesChannel && bytes && bytesChannel(first, payload, answer) === true) return;
      if (bytesChannel && !bytes) {
        // A text too long to encode goes on to the relay, which answers whatever happens to it.
        let encoded = null;
        try {
          encoded = call(encode, encoder, text);
        } catch (error) {}
        if (encoded && bytesChannel(first + '\njson', encoded, answer) === true) return;
      }
      send(message, () => {
        call(mapDelete, waiting, tag);
        // Its turn is given up, so that the page's later calls go on.
        if (channel) channel(head(number, null), nothing);
        reject('the IPC channel is not available');
      });
    });
  }

  attach();
  // A relay that started first hands its element over as soon as it is asked.
  call(addListener, window, LINK, onLink, true);
  call(dispatch, window, new EventType(ASK));
  open();
  Object.defineProperty(window, NAME, {
    value: freeze({ invoke, reattach: attach }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
