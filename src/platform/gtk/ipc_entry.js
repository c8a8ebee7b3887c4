// The page-side IPC entry. Injected into the top frame only, at document start, before any page
// script, so the built-ins captured here are the engine's own. The invoke key lives in this closure
// and in objects without a prototype, so no page getter or global ever sees it.
(function () {
  'use strict';
  if (window.top !== window) return;
  const KEY = '@INVOKE_KEY@';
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

  function request(command, payload) {
    const headers = create(null);
    headers['X-Tavrin-Invoke-Key'] = KEY;
    const init = create(null);
    init.method = 'POST';
    init.credentials = 'omit';
    init.cache = 'no-store';
    init.headers = headers;
    if (payload instanceof ArrayBufferType || isView(payload)) {
      headers['X-Tavrin-Payload'] = 'bytes';
      init.body = payload;
    } else {
      headers['X-Tavrin-Payload'] = 'json';
      init.body = payload === undefined ? '{}' : stringify(payload);
    }
    return call(fetchOriginal, window, 'tavrin-ipc://localhost/' + encode(String(command)), init);
  }

  function answer(response) {
    if (!call(responseOk, response)) {
      return call(promiseThen, call(responseText, response), (text) => {
        throw text;
      });
    }
    const type = call(headersGet, call(responseHeaders, response), 'content-type') || '';
    if (type.startsWith('application/octet-stream')) return call(responseArrayBuffer, response);
    return call(promiseThen, call(responseText, response), (text) => parse(text));
  }

  function invoke(command, payload) {
    return new PromiseType((resolve, reject) => {
      let sent;
      try {
        sent = request(command, payload);
      } catch (error) {
        reject(String(error));
        return;
      }
      call(promiseThen, call(promiseThen, sent, answer), resolve, (error) =>
        reject(typeof error === 'string' ? error : String(error)));
    });
  }

  Object.defineProperty(window, '__TAVRIN_SHELL_IPC__', {
    value: freeze({ invoke }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
