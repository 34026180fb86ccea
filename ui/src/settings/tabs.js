// Tabs of the settings window and the history size choices.

export const SETTINGS_TABS = [
  { id: 'general', label: 'General', icon: 'sliders' },
  { id: 'clipboard', label: 'Clipboard', icon: 'clipboard' },
];

export const HISTORY_SIZES = [200, 500, 1000, 2000, 5000, 10000];

export function tabFromHash(hash) {
  const fragment = String(hash ?? '').replace(/^#/, '');
  const slash = fragment.indexOf('/');
  if (slash < 0) return 'general';
  const rest = fragment.slice(slash + 1);
  const end = rest.indexOf('/');
  const name = end < 0 ? rest : rest.slice(0, end);
  return SETTINGS_TABS.some((t) => t.id === name) ? name : 'general';
}

export function historySizeChoices(current) {
  const all = new Set(HISTORY_SIZES);
  if (typeof current === 'number') all.add(current);
  return [...all].sort((a, b) => a - b);
}
