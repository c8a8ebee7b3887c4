// The page-side IPC entry. Injected into the top frame only, at document start, before any page
// script, so the built-ins captured here are the engine's own. The invoke key lives in this closure
// and in objects without a prototype, so no page getter or global ever sees it.
//
// Calls are numbered here, per document, and native code serves them in that order. A JSON call
// goes as an event on this document to the relay of the program's own script world, which alone
// can post to the native message handler; a cross-origin frame cannot dispatch on this document.
// A call with a bytes payload is a POST to the IPC scheme. Raw-bytes replies are fetched from the
// scheme too, since a message reply cannot carry an ArrayBuffer.
(function () {
  'use strict';
  if (window.top !== window) return;
  const KEY = '@INVOKE_KEY@';
  const page = document;
  const fetchOriginal = window.fetch;
  const call = Function.prototype.call.bind(Function.prototype.call);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const encode = encodeURIComponent;
  const isView = ArrayBuffer.isView;
  const ArrayBufferType = ArrayBuffer;
  const PromiseType = Promise;
  const promiseThen = Promise.prototype.then;
  const responseText = Response.prototype.text;
  const responseArrayBuffer = Response.prototype.arrayBuffer;
  const responseOk = Object.getOwnPropertyDescriptor(Response.prototype, 'ok').get;
  const responseHeaders = Object.getOwnPropertyDescriptor(Response.prototype, 'headers').get;
  const headersGet = Headers.prototype.get;
  const create = Object.create;
  const freeze = Object.freeze;
  const addListener = EventTarget.prototype.addEventListener;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const CustomEventType = CustomEvent;
  const eventDetail = Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get;
  const stopEvent = Event.prototype.stopImmediatePropagation;
  const indexOf = String.prototype.indexOf;
  const slice = String.prototype.slice;
  const startsWith = String.prototype.startsWith;
  const numberText = Number.prototype.toString;
  const randomValues = Crypto.prototype.getRandomValues;
  const MapType = Map;
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const mapDelete = Map.prototype.delete;

  const words = call(randomValues, crypto, new Uint32Array(2));
  const DOCUMENT = call(numberText, words[0], 16) + '-' + call(numberText, words[1], 16);
  const CALL = 'tavrin-ipc-call';
  const REPLY = 'tavrin-ipc-reply';
  let next = 0;
  const waiting = new MapType();

  function scheme(path, headers, body) {
    headers['X-Tavrin-Invoke-Key'] = KEY;
    const init = create(null);
    init.method = 'POST';
    init.credentials = 'omit';
    init.cache = 'no-store';
    init.headers = headers;
    init.body = body;
    return call(fetchOriginal, window, 'tavrin-ipc://localhost/' + path, init);
  }

  function answer(response) {
    if (!call(responseOk, response)) {
      return call(promiseThen, call(responseText, response), (text) => {
        throw text;
      });
    }
    const type = call(headersGet, call(responseHeaders, response), 'content-type') || '';
    if (call(startsWith, type, 'application/octet-stream')) {
      return call(responseArrayBuffer, response);
    }
    return call(promiseThen, call(responseText, response), (text) => parse(text));
  }

  function settle(promise, resolve, reject) {
    call(promiseThen, call(promiseThen, promise, answer), resolve, (error) =>
      reject(typeof error === 'string' ? error : String(error)));
  }

  // Hands a message to the relay; false when no relay took it.
  function relay(message) {
    const init = create(null);
    init.detail = message;
    init.cancelable = true;
    return !call(dispatch, page, new CustomEventType(CALL, init));
  }

  // Replies come back as "<number>\n" and one of "j<json>", "e<error>", "b<parked reply>".
  call(addListener, window, REPLY, (event) => {
    call(stopEvent, event);
    const text = call(eventDetail, event);
    if (typeof text !== 'string') return;
    const at = call(indexOf, text, '\n');
    const number = +call(slice, text, 0, at);
    const entry = call(mapGet, waiting, number);
    if (!entry) return;
    call(mapDelete, waiting, number);
    const kind = text[at + 1];
    const rest = call(slice, text, at + 2);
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
      const headers = create(null);
      headers['X-Tavrin-Reply'] = rest;
      settle(scheme('', headers, ''), entry.resolve, entry.reject);
    } else {
      entry.reject(rest);
    }
  }, true);

  // [number, document, key, command or null], built by hand: stringify would hand an array holding
  // the key to any toJSON a page puts on Array.prototype. Strings stringify without asking one.
  function head(number, command) {
    const name = command === null ? 'null' : stringify(command);
    return '[' + number + ',"' + DOCUMENT + '","' + KEY + '",' + name + ']\n';
  }

  function sendBytes(command, payload, resolve, reject) {
    const number = next++;
    const headers = create(null);
    headers['X-Tavrin-Payload'] = 'bytes';
    headers['X-Tavrin-Call'] = DOCUMENT + ' ' + number;
    let sent;
    try {
      sent = scheme(encode(command), headers, payload);
    } catch (error) {
      sent = PromiseType.reject(error);
    }
    // A request that never left would hold back every later call: give its turn up.
    const failed = (error) => {
      relay(head(number, null));
      throw error;
    };
    settle(call(promiseThen, sent, undefined, failed), resolve, reject);
  }

  function invoke(command, payload) {
    return new PromiseType((resolve, reject) => {
      const name = String(command);
      if (payload instanceof ArrayBufferType || isView(payload)) {
        sendBytes(name, payload, resolve, reject);
        return;
      }
      let text;
      try {
        text = payload === undefined ? '{}' : stringify(payload);
      } catch (error) {
        reject(String(error));
        return;
      }
      const number = next;
      const entry = create(null);
      entry.resolve = resolve;
      entry.reject = reject;
      call(mapSet, waiting, number, entry);
      if (!relay(head(number, name) + (text === undefined ? '' : text))) {
        call(mapDelete, waiting, number);
        reject('the IPC channel is not available');
        return;
      }
      next = number + 1;
    });
  }

  Object.defineProperty(window, '__TAVRIN_SHELL_IPC__', {
    value: freeze({ invoke }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
