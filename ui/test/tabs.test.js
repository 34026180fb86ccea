import assert from 'node:assert/strict';
import { test } from 'node:test';
import { historySizeChoices, tabFromHash } from '../src/settings/tabs.js';

test('tabFromHash', () => {
  const cases = [
    ['#settings/clipboard', 'clipboard'],
    ['#settings/general', 'general'],
    ['#settings/clipboard/extra', 'clipboard'],
    ['#settings/abc', 'general'],
    ['#settings/', 'general'],
    ['#settings', 'general'],
    ['', 'general'],
    ['#settings/Clipboard', 'general'],
  ];
  for (const [hash, want] of cases) assert.equal(tabFromHash(hash), want, hash);
});

test('historySizeChoices merges the stored value in order', () => {
  assert.deepEqual(historySizeChoices(1000), [200, 500, 1000, 2000, 5000, 10000]);
  assert.deepEqual(historySizeChoices(300), [200, 300, 500, 1000, 2000, 5000, 10000]);
  assert.deepEqual(historySizeChoices(20), [20, 200, 500, 1000, 2000, 5000, 10000]);
  assert.deepEqual(historySizeChoices(50000), [200, 500, 1000, 2000, 5000, 10000, 50000]);
});
