// Accelerator text as the back end's global-shortcut facility reads it, and
// the key names shown for it.

const MODIFIER_KEYS = new Set(['Meta', 'Control', 'Alt', 'Shift']);

// A key press (KeyboardEvent-like) to accelerator text, or null while the
// press is not a complete shortcut yet.
export function recordAccelerator(e) {
  if (MODIFIER_KEYS.has(e.key)) return null;
  const parts = [];
  if (e.metaKey) parts.push('Super');
  if (e.ctrlKey) parts.push('Control');
  if (e.altKey) parts.push('Alt');
  if (e.shiftKey) parts.push('Shift');
  if (parts.length === 0 && !/^F\d+$/.test(e.code)) return null;
  parts.push(e.code);
  return parts.join('+');
}

const MODIFIER_NAMES = {
  commandorcontrol: 'Ctrl',
  cmdorctrl: 'Ctrl',
  control: 'Ctrl',
  ctrl: 'Ctrl',
  alt: 'Alt',
  option: 'Alt',
  shift: 'Shift',
  super: 'Super',
  cmd: 'Super',
  command: 'Super',
};

const MODIFIER_ORDER = ['Ctrl', 'Alt', 'Shift', 'Super'];

const NAMED_KEYS = {
  space: 'Space',
  enter: 'Enter',
  backspace: 'Backspace',
  tab: 'Tab',
  arrowup: '\u2191',
  arrowdown: '\u2193',
  arrowleft: '\u2190',
  arrowright: '\u2192',
  backquote: '`',
  minus: '-',
  equal: '=',
  comma: ',',
  period: '.',
  slash: '/',
  semicolon: ';',
  quote: "'",
  bracketleft: '[',
  bracketright: ']',
  backslash: '\\',
};

export function formatAccelerator(text) {
  const mods = new Set();
  let key = '';
  for (const part of String(text).split('+')) {
    const mod = MODIFIER_NAMES[part.toLowerCase()];
    if (mod) mods.add(mod);
    else key = part;
  }
  const shown = MODIFIER_ORDER.filter((m) => mods.has(m));
  key = key.replace(/^(Key|Digit|Numpad)/, '');
  if (key !== '') shown.push(NAMED_KEYS[key.toLowerCase()] ?? key.toUpperCase());
  return shown;
}
