// The toolbar update module on its own, under Node: it touches no document or global, so it
// imports and runs here unchanged.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import * as module from '../../desktop/shell/toolbar-update.mjs';
import {
  checkInstallCase,
  checkPresentationCase,
  installCases,
  presentationCases,
} from './toolbar_update_cases.mjs';

test('exports exactly the two functions', () => {
  assert.deepEqual(Object.keys(module).sort(), ['desktopUpdatePresentation', 'installDesktopUpdate']);
});

for (const c of presentationCases) {
  test(`presentation: ${c.name}`, () => assert.equal(checkPresentationCase(module, c), null));
}

for (const c of installCases) {
  test(`install: ${c.name}`, async () => assert.equal(await checkInstallCase(module, c), null));
}

test('a presentation is a new object each time', () => {
  const state = { available: true, version: '0.2.0' };
  const first = module.desktopUpdatePresentation(state);
  assert.notEqual(first, module.desktopUpdatePresentation(state));
  assert.deepEqual(state, { available: true, version: '0.2.0' }, 'the state is left as it was');
});
