import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { formatAccelerator, recordAccelerator } from '../accelerator.js';
import { superHeld } from '../superkey.js';

export const SHORTCUT_TAKEN = 'That shortcut is already used by another app.';

// onTaken: called when a combination being pressed was taken by another
// application's key grab before it reached the page.
export function ShortcutRecorder({ value, onChange, onTaken }) {
  const [recording, setRecording] = useState(false);
  // Keys pressed while recording and not released yet.
  const down = useRef(new Set());

  useLayoutEffect(() => {
    if (!recording) return undefined;
    // Attached in the commit itself, so a key pressed right after the click
    // is caught. Capturing phase on the window: the recorder sees every key
    // first and nothing else on the page (such as the close key) sees it.
    const onKey = (e) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      down.current.add(e.code);
      if (e.key === 'Escape') {
        setRecording(false);
        return;
      }
      const accel = recordAccelerator(e, superHeld());
      if (accel !== null) {
        setRecording(false);
        onChange(accel);
      }
    };
    const onKeyUp = (e) => down.current.delete(e.code);
    // Another application's grab of the combination takes the keyboard away
    // from this window in the middle of it: the window loses the focus
    // while keys are still down, and the final key never arrives.
    const onWindowBlur = () => {
      if (down.current.size > 0 && onTaken) onTaken(SHORTCUT_TAKEN);
      down.current.clear();
      setRecording(false);
    };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('keyup', onKeyUp, true);
    window.addEventListener('blur', onWindowBlur);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('keyup', onKeyUp, true);
      window.removeEventListener('blur', onWindowBlur);
    };
  }, [recording, onChange, onTaken]);

  return (
    <button
      class={recording ? 'recorder recording' : 'recorder'}
      onClick={() => {
        down.current.clear();
        setRecording(!recording);
      }}
      onBlur={() => {
        // A window that loses the focus blurs the button too; its own
        // handler above decides what that means.
        if (document.hasFocus()) setRecording(false);
      }}
    >
      {recording ? (
        <span class="recorder-hint">Press shortcut…</span>
      ) : (
        formatAccelerator(value).map((k, i) => <kbd key={i}>{k}</kbd>)
      )}
    </button>
  );
}
