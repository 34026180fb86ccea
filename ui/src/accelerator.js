// Accelerator text as the back end's global-shortcut facility reads it, and
// the key names shown for it.

const MODIFIER_KEYS = new Set(['Meta', 'Control', 'Alt', 'Shift']);

// WebKitGTK on X11 names the Super key "Super" (code "OSLeft"), and the key
// pressed together with it arrives with metaKey false: Super counts as held
// only from its own keydown to its keyup.
const SUPER_KEYS = new Set(['Meta', 'Super', 'OS']);
const SUPER_CODES = new Set(['MetaLeft', 'MetaRight', 'OSLeft', 'OSRight']);

export function isSuperKey(e) {
  return SUPER_KEYS.has(e.key) || SUPER_CODES.has(e.code);
}

// A key press (KeyboardEvent-like) to accelerator text, or null while the
// press is not a complete shortcut yet. superHeld: Super is down, as seen
// from its own key events.
export function recordAccelerator(e, superHeld = false) {
  if (MODIFIER_KEYS.has(e.key) || isSuperKey(e)) return null;
  const parts = [];
  if (e.metaKey || superHeld) parts.push('Super');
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
