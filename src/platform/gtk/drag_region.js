// The drag region: a press of the primary button on an element that carries the attribute below,
// or on anything inside one, lets the window follow the pointer (the native side starts the move
// once the pointer leaves the drag threshold); the second press of a double click toggles
// maximise instead, which the native side refuses for a window that cannot be maximised.
// Controls stay the page's: a press on one, or one the page has already handled, drags nothing.
// Injected after the IPC entry, into the top frame only.
(function () {
  'use strict';
  if (window.top !== window) return;
  const ipc = window.__TAVRIN_SHELL_IPC__;
  if (!ipc || typeof ipc.invoke !== 'function') return;
  const invoke = ipc.invoke;
  const call = Function.prototype.call.bind(Function.prototype.call);
  const ElementType = Element;
  const closest = Element.prototype.closest;
  const parentNode = Object.getOwnPropertyDescriptor(Node.prototype, 'parentNode').get;
  const preventDefault = Event.prototype.preventDefault;
  const promiseThen = Promise.prototype.then;
  const addListener = EventTarget.prototype.addEventListener;

  const REGION = '[data-tavrin-drag-region]';
  // Elements that take presses or clicks themselves, as far as markup tells.
  const CONTROLS = [
    'a[href]', 'area[href]', 'button', 'input', 'select', 'textarea', 'label', 'summary',
    'option', 'iframe', 'embed', 'object', 'audio[controls]', 'video[controls]',
    '[contenteditable]:not([contenteditable="false"])', '[tabindex]:not([tabindex^="-"])',
    '[onclick]', '[onmousedown]', '[onpointerdown]', '[onmouseup]', '[onpointerup]',
    '[role="button"]', '[role="link"]', '[role="checkbox"]', '[role="radio"]',
    '[role="switch"]', '[role="tab"]', '[role="menuitem"]', '[role="menuitemcheckbox"]',
    '[role="menuitemradio"]', '[role="option"]', '[role="slider"]', '[role="spinbutton"]',
    '[role="textbox"]', '[role="combobox"]', '[role="searchbox"]', '[role="scrollbar"]',
  ].join(',');

  // Handlers set as properties leave no attribute behind.
  function handledByScript(from, region) {
    for (let node = from; node; node = call(parentNode, node)) {
      if (node.onclick || node.onmousedown || node.onpointerdown || node.onmouseup) return true;
      if (node === region) return false;
    }
    return false;
  }

  function send(command) {
    call(promiseThen, invoke(command, {}), undefined, () => {});
  }

  // On the window in the bubbling phase, after the handlers of the page's own elements: one that
  // took the press (stopped it, or prevented its default) keeps it.
  call(addListener, window, 'mousedown', (event) => {
    if (event.button !== 0 || event.defaultPrevented) return;
    const target = event.target;
    if (!(target instanceof ElementType)) return;
    const region = call(closest, target, REGION);
    if (!region || call(closest, target, CONTROLS) || handledByScript(target, region)) return;
    // No focus change and no text selection: the press belongs to the window now.
    call(preventDefault, event);
    send(event.detail === 2 ? 'plugin:window|internal_toggle_maximize'
                            : 'plugin:window|start_dragging');
  });
})();
