import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  FILTERS,
  KEY_LABELS,
  classifyClip,
  formatBytes,
  formatCount,
  formatRelativeTime,
  keyCombo,
  looksLikeCode,
  matchesFilter,
  matchesSearch,
  rowTitle,
  shortenHomePath,
} from '../src/rules.js';

// Node has no CSS parser; this stand-in rejects what the pattern lets
// through but a colour parser refuses (the WebKit tests use the real one).
globalThis.CSS = { supports: (prop, v) => prop === 'color' && !/rgb\(\s*[a-z]/i.test(v) };

const clip = (over) => ({
  id: 1,
  kind: 'text',
  text: '',
  truncated: false,
  rich: false,
  width: null,
  height: null,
  byteSize: null,
  filePaths: [],
  sourceApp: null,
  sourceBundle: null,
  copiedAt: 0,
  masked: null,
  linkTitle: null,
  linkImage: false,
  ocrText: null,
  ...over,
});

describe('classifyClip', () => {
  const cases = [
    [{ kind: 'image', text: 'https://x.y' }, 'image'],
    [{ kind: 'file', text: '#fff' }, 'file'],
    [{ text: 'https://example.com/a?b=c' }, 'link'],
    [{ text: '  \n https://example.com \n' }, 'link'],
    [{ text: 'HTTP://EXAMPLE.COM' }, 'link'],
    [{ text: 'https://exa mple.com' }, 'text'],
    [{ text: 'https://exa mple.com', rich: true }, 'rich'],
    [{ text: 'https://example.com', rich: true }, 'link'],
    [{ text: 'ftp://example.com' }, 'text'],
    [{ text: 'ada@example.org' }, 'email'],
    [{ text: 'ada@example.o' }, 'text'],
    [{ text: 'a b@example.org' }, 'text'],
    [{ text: '#abc' }, 'color'],
    [{ text: '#abcd' }, 'color'],
    [{ text: '#aabbcc' }, 'color'],
    [{ text: '#AABBCCDD' }, 'color'],
    [{ text: 'rgb(1, 2, 3)' }, 'color'],
    [{ text: ' oklch(70% 0.1 200) ' }, 'color'],
    [{ text: '#abcde' }, 'text'],
    [{ text: 'rgb(a, b, c)' }, 'text'],
    [{ text: 'rgb((1))' }, 'text'],
    [{ text: 'hello', rich: true }, 'rich'],
    [{ text: 'hello' }, 'text'],
  ];
  for (const [over, want] of cases) {
    test(`${JSON.stringify(over)} -> ${want}`, () => assert.equal(classifyClip(clip(over)), want));
  }

  test('only the list text takes part', () => {
    const long = `https://example.com/${'a'.repeat(1980)}`;
    assert.equal(classifyClip(clip({ text: long, truncated: true })), 'link');
  });
});

describe('matchesFilter', () => {
  const email = clip({ text: 'ada@example.org' });
  const rich = clip({ text: 'bold', rich: true });
  const plain = clip({ text: 'plain' });
  const image = clip({ kind: 'image', text: 'Image (1 KB)' });
  test('e-mail addresses pass Text; rich texts only Rich text', () => {
    assert.equal(matchesFilter(email, 'text'), true);
    assert.equal(matchesFilter(plain, 'text'), true);
    assert.equal(matchesFilter(rich, 'text'), false);
    assert.equal(matchesFilter(rich, 'rich'), true);
    assert.equal(matchesFilter(image, 'image'), true);
    assert.equal(matchesFilter(image, 'file'), false);
    for (const f of FILTERS) assert.equal(matchesFilter(image, 'all') || f.id !== 'all', true);
  });
  test('filters in their fixed order', () => {
    assert.deepEqual(
      FILTERS.map((f) => `${f.id}:${f.label}`),
      ['all:All', 'text:Text', 'rich:Rich text', 'image:Images', 'file:Files', 'link:Links', 'color:Colors'],
    );
  });
});

describe('matchesSearch', () => {
  const c = clip({
    text: 'Quarterly Report',
    linkTitle: null,
    ocrText: 'Invoice 42',
    sourceApp: 'firefox',
    filePaths: ['/home/ada/Notes.TXT'],
    masked: '••••••••',
  });
  const cases = [
    ['', true],
    ['report', true],
    ['invoice', true],
    ['firefox', true],
    ['notes.txt', true],
    ['••', false],
    ['missing', false],
    ['quarterly report', true],
  ];
  for (const [q, want] of cases) {
    test(`"${q}" -> ${want}`, () => assert.equal(matchesSearch(c, q), want));
  }
  test('a query never matches across two fields', () => {
    const two = clip({ text: 'alpha', sourceApp: 'beta' });
    assert.equal(matchesSearch(two, 'alpha\nbeta'), false);
    assert.equal(matchesSearch(two, 'alphabeta'), false);
    assert.equal(matchesSearch(clip({ text: 'one\ntwo' }), 'one\ntwo'), true);
  });
  test('a query in capitals matches a lower-case source after the panel lower-cases it', () => {
    assert.equal(matchesSearch(c, 'FIREFOX'.toLowerCase()), true);
    assert.equal(matchesSearch(clip({ sourceApp: 'FIREFOX' }), 'firefox'), true);
  });
});

test('formatBytes', () => {
  const cases = [
    [null, null],
    [undefined, null],
    [0, '0 B'],
    [512, '512 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '2 KB'],
    [1048575, '1024 KB'],
    [1048576, '1.0 MB'],
    [2621440, '2.5 MB'],
    [5 * 1024 ** 4, '5242880.0 MB'],
  ];
  for (const [n, want] of cases) assert.equal(formatBytes(n), want, `formatBytes(${n})`);
});

test('formatRelativeTime', () => {
  const now = 1_700_000_000_000;
  const cases = [
    [0, 'Just now'],
    [59, 'Just now'],
    [60, '1m ago'],
    [3599, '59m ago'],
    [3600, '1h ago'],
    [86399, '23h ago'],
    [86400, '1d ago'],
    [-500, 'Just now'],
  ];
  for (const [s, want] of cases) assert.equal(formatRelativeTime(now - s * 1000, now), want, `${s}s`);
  assert.equal(formatRelativeTime(now - 59_999, now), 'Just now');
});

test('formatCount', () => {
  const sep = new Intl.NumberFormat().format(1000).replace(/\d/g, '');
  assert.equal(formatCount(1, 'clip'), '1 clip');
  assert.equal(formatCount(0, 'clip'), '0 clips');
  assert.equal(formatCount(2, 'word'), '2 words');
  assert.equal(formatCount(10000, 'clip'), `10${sep}000 clips`);
});

test('rowTitle', () => {
  const cases = [
    [{ text: '  hello  ' }, false, 'hello'],
    [{ text: 'a\r\nb\r\nc' }, false, 'a \u21a9 b \u21a9 c'],
    [{ text: 'a\n\n\nb' }, false, 'a \u21a9 b'],
    [{ text: 'a\r\n\r\nb' }, false, 'a \u21a9 \u21a9 b'],
    [{ text: 'a \t  b' }, false, 'a b'],
    [{ text: 'secret', masked: '••••' }, true, '••••'],
    [{ text: 'secret', masked: '••••' }, false, 'secret'],
    [{ text: 'secret', masked: '' }, true, 'secret'],
  ];
  for (const [over, masked, want] of cases) assert.equal(rowTitle(clip(over), masked), want);
});

test('looksLikeCode', () => {
  const cases = [
    ['Just a sentence, nothing more.', false],
    ['two\nlines', true],
    ['x = 1', true],
    ['if (a) { b }', true],
    ['<div>', true],
    ['echo $ HOME', true],
    ['cost $5', false],
    ['a => b', true],
    ['   indented but trimmed', false],
    ['first\n    indented', true],
  ];
  for (const [t, want] of cases) assert.equal(looksLikeCode(t), want, JSON.stringify(t));
});

test('shortenHomePath', () => {
  const cases = [
    // path, home folder, shown
    ['/Users/ada/Documents/a.txt', '', '~/Documents/a.txt'],
    ['/Users/ada', '', '~'],
    ['/home/ada/a.txt', '', '/home/ada/a.txt'],
    ['/tmp/Users/ada', '', '/tmp/Users/ada'],
    ['/home/ada/a.txt', '/home/ada', '~/a.txt'],
    ['/home/ada/a.txt', '/home/ada/', '~/a.txt'],
    ['/home/ada', '/home/ada', '~'],
    ['/home/adam/a.txt', '/home/ada', '/home/adam/a.txt'],
    ['/home/bob/a.txt', '/home/ada', '/home/bob/a.txt'],
    ['/srv/home/ada/a.txt', '/home/ada', '/srv/home/ada/a.txt'],
    ['/Users/bob/a.txt', '/home/ada', '~/a.txt'],
    ['/etc/hosts', '/', '/etc/hosts'],
    ['/etc/hosts', null, '/etc/hosts'],
  ];
  for (const [path, home, want] of cases)
    assert.equal(shortenHomePath(path, home), want, `${path} in ${home}`);
});

test('keyCombo', () => {
  assert.equal(keyCombo(KEY_LABELS.mod, KEY_LABELS.shift, KEY_LABELS.del), 'Ctrl+Shift+Del');
  assert.equal(keyCombo(KEY_LABELS.mod, '1'), 'Ctrl+1');
});
