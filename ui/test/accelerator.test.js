import assert from 'node:assert/strict';
import { test } from 'node:test';
import { formatAccelerator, isSuperKey, recordAccelerator } from '../src/accelerator.js';

const press = (key, code, mods = {}) => ({
  key,
  code,
  metaKey: false,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

test('recordAccelerator', () => {
  const cases = [
    [press('V', 'KeyV', { ctrlKey: true, shiftKey: true }), 'Control+Shift+KeyV'],
    [press('Shift', 'ShiftLeft', { shiftKey: true }), null],
    [press('Control', 'ControlLeft', { ctrlKey: true }), null],
    [press('Meta', 'MetaLeft', { metaKey: true }), null],
    [press('v', 'KeyV'), null],
    [press('F5', 'F5'), 'F5'],
    [press('F12', 'F12'), 'F12'],
    [press('1', 'Digit1', { metaKey: true }), 'Super+Digit1'],
    [press('1', 'Numpad1', { ctrlKey: true }), 'Control+Numpad1'],
    [press('w', 'KeyW', { metaKey: true }), 'Super+KeyW'],
    [
      press('x', 'KeyX', { metaKey: true, ctrlKey: true, altKey: true, shiftKey: true }),
      'Super+Control+Alt+Shift+KeyX',
    ],
    [press(' ', 'Space', { altKey: true }), 'Alt+Space'],
    [press('Enter', 'Enter'), null],
  ];
  for (const [e, want] of cases) assert.equal(recordAccelerator(e), want, `${e.code}`);
});

// As WebKitGTK reports keys on X11: Super is key "Super" / code "OSLeft" and
// the next key carries metaKey false; Super counts from its own key events.
test('recordAccelerator with Super held as its own key', () => {
  const cases = [
    [press('Super', 'OSLeft'), false, null],
    [press('Super', 'OSRight', { ctrlKey: true }), false, null],
    [press('Super', 'OSLeft'), true, null],
    [press('Meta', 'MetaLeft'), true, null],
    [press('1', 'Digit1'), true, 'Super+Digit1'],
    [press('w', 'KeyW'), true, 'Super+KeyW'],
    [press('k', 'KeyK', { ctrlKey: true, shiftKey: true }), true, 'Super+Control+Shift+KeyK'],
    [press('F3', 'F3'), true, 'Super+F3'],
    [press('1', 'Digit1'), false, null],
  ];
  for (const [e, superHeld, want] of cases) {
    assert.equal(recordAccelerator(e, superHeld), want, `${e.key}/${e.code} super=${superHeld}`);
  }
  const superKeys = [
    [press('Super', 'OSLeft'), true],
    [press('Super', 'OSRight'), true],
    [press('Meta', 'MetaLeft'), true],
    [press('OS', 'OSLeft'), true],
    [press('Control', 'ControlLeft'), false],
    [press('w', 'KeyW', { metaKey: true }), false],
  ];
  for (const [e, want] of superKeys) assert.equal(isSuperKey(e), want, `${e.key}/${e.code}`);
});

test('formatAccelerator', () => {
  const cases = [
    ['CommandOrControl+Shift+V', ['Ctrl', 'Shift', 'V']],
    ['Control+Shift+KeyV', ['Ctrl', 'Shift', 'V']],
    ['ctrl+shift+v', ['Ctrl', 'Shift', 'V']],
    ['Super+Digit1', ['Super', '1']],
    ['Control+Numpad1', ['Ctrl', '1']],
    ['Control+Shift+ArrowUp', ['Ctrl', 'Shift', '\u2191']],
    ['Alt+Space', ['Alt', 'Space']],
    ['F9', ['F9']],
    ['Shift+Super+Alt+CmdOrCtrl+KeyK', ['Ctrl', 'Alt', 'Shift', 'Super', 'K']],
    ['Option+Cmd+Backquote', ['Alt', 'Super', '`']],
    ['Command+Minus', ['Super', '-']],
    ['Ctrl+Equal', ['Ctrl', '=']],
    ['Ctrl+Comma', ['Ctrl', ',']],
    ['Ctrl+Period', ['Ctrl', '.']],
    ['Ctrl+Slash', ['Ctrl', '/']],
    ['Ctrl+Semicolon', ['Ctrl', ';']],
    ['Ctrl+Quote', ['Ctrl', "'"]],
    ['Ctrl+BracketLeft', ['Ctrl', '[']],
    ['Ctrl+BracketRight', ['Ctrl', ']']],
    ['Ctrl+Backslash', ['Ctrl', '\\']],
    ['Ctrl+Backspace', ['Ctrl', 'Backspace']],
    ['Ctrl+Tab', ['Ctrl', 'Tab']],
    ['Ctrl+NumpadEnter', ['Ctrl', 'Enter']],
    ['Ctrl+a+b', ['Ctrl', 'B']],
  ];
  for (const [text, want] of cases) assert.deepEqual(formatAccelerator(text), want, text);
});

test('recording and showing agree', () => {
  const e = press('V', 'KeyV', { ctrlKey: true, shiftKey: true });
  assert.deepEqual(formatAccelerator(recordAccelerator(e)), ['Ctrl', 'Shift', 'V']);
});
