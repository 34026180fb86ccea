import { FILTERS } from '../rules.js';

const QUICK_SLOT_RE = /^(?:Digit|Numpad)([1-9])$/;

function hasTextSelection() {
  const el = /** @type {HTMLInputElement | null} */ (document.activeElement);
  if (el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA') && typeof el.selectionStart === 'number') {
    return el.selectionStart !== el.selectionEnd;
  }
  const sel = window.getSelection();
  return !!sel && sel.rangeCount > 0 && !sel.isCollapsed;
}

// One key press on the panel window. `p` holds the panel's current values
// and operations.
export function handlePanelKey(e, p) {
  if (e.isComposing || e.keyCode === 229) return;

  if (p.popover && e.key === 'Escape') {
    e.preventDefault();
    p.closePopover();
    return;
  }

  const ctrlChord = e.ctrlKey && !e.metaKey;
  const slot = QUICK_SLOT_RE.exec(e.code ?? '');
  if (slot && ctrlChord && !e.altKey) {
    e.preventDefault();
    const clip = p.visible[Number(slot[1]) - 1];
    if (clip) p.pickClip(clip, 'default');
    return;
  }

  if (ctrlChord) {
    const key = (e.key ?? '').toLowerCase();
    if (key === ',') {
      e.preventDefault();
      p.openSettings();
    } else if (key === 'p') {
      e.preventDefault();
      p.togglePin();
    } else if (key === 'c' && !hasTextSelection()) {
      e.preventDefault();
      p.pickClip(p.selectedClip, 'copy');
    } else if (key === 'delete' && e.shiftKey) {
      e.preventDefault();
      p.deleteAll();
    } else if (key === 'delete' && p.selectedClip) {
      e.preventDefault();
      p.deleteClip(p.selectedClip);
    }
    return;
  }

  // WebKitGTK reports Shift+Tab (ISO_Left_Tab) with an unidentified key name.
  const key = e.key === 'Unidentified' && e.code === 'Tab' ? 'Tab' : e.key;
  switch (key) {
    case 'ArrowDown':
      e.preventDefault();
      p.setSelected(Math.min(p.selectedIndex + 1, Math.max(p.visible.length - 1, 0)));
      return;
    case 'ArrowUp':
      e.preventDefault();
      p.setSelected(Math.max(p.selectedIndex - 1, 0));
      return;
    case 'Tab': {
      e.preventDefault();
      const i = FILTERS.findIndex((f) => f.id === p.filter);
      const step = e.shiftKey ? FILTERS.length - 1 : 1;
      p.setFilter(FILTERS[(i + step) % FILTERS.length].id);
      return;
    }
    case 'Backspace':
      if (p.query === '' && p.filter !== 'all') {
        e.preventDefault();
        p.setFilter('all');
      }
      return;
    case 'Enter':
      e.preventDefault();
      p.pickClip(p.selectedClip, e.shiftKey ? 'plain' : 'default');
      return;
    case 'Escape':
      e.preventDefault();
      p.hidePanel();
      return;
    default:
      if (
        typeof key === 'string' &&
        [...key].length === 1 &&
        !e.ctrlKey &&
        !e.altKey &&
        document.activeElement !== p.searchInput
      ) {
        e.preventDefault();
        p.appendToQuery(key);
      }
  }
}
