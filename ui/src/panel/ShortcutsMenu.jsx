import { KEY_LABELS } from '../rules.js';

/** @type {Array<[string[], string]>} */
const ROWS = [
  [['\u2191', '\u2193'], 'Move'],
  [[KEY_LABELS.enter], 'Paste or copy'],
  [[KEY_LABELS.shift, KEY_LABELS.enter], 'Paste as plain text'],
  [[KEY_LABELS.mod, '1\u20139'], 'Quick paste'],
  [[KEY_LABELS.mod, 'C'], 'Copy only'],
  [[KEY_LABELS.mod, KEY_LABELS.del], 'Delete'],
  [[KEY_LABELS.mod, KEY_LABELS.shift, KEY_LABELS.del], 'Delete all'],
  [[KEY_LABELS.tab], 'Next filter'],
  [[KEY_LABELS.mod, 'P'], 'Keep on top'],
  [[KEY_LABELS.mod, ','], 'Settings'],
  [[KEY_LABELS.esc], 'Close'],
];

export function ShortcutsMenu() {
  return (
    <div class="menu">
      <div class="menu-title">Keyboard</div>
      {ROWS.map(([keys, label]) => (
        <div class="shortcut-row" key={label}>
          <span>{label}</span>
          <span class="keys">
            {keys.map((k) => (
              <kbd key={k}>{k}</kbd>
            ))}
          </span>
        </div>
      ))}
    </div>
  );
}
