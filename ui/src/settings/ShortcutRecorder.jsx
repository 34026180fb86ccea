import { useLayoutEffect, useState } from 'preact/hooks';
import { formatAccelerator, recordAccelerator } from '../accelerator.js';

export function ShortcutRecorder({ value, onChange }) {
  const [recording, setRecording] = useState(false);

  useLayoutEffect(() => {
    if (!recording) return undefined;
    // Attached in the commit itself, so a key pressed right after the click
    // is caught. Capturing phase on the window: the recorder sees every key
    // first and nothing else on the page (such as the close key) sees it.
    const onKey = (e) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      if (e.key === 'Escape') {
        setRecording(false);
        return;
      }
      const accel = recordAccelerator(e);
      if (accel !== null) {
        setRecording(false);
        onChange(accel);
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [recording, onChange]);

  return (
    <button
      class={recording ? 'recorder recording' : 'recorder'}
      onClick={() => setRecording(!recording)}
      onBlur={() => setRecording(false)}
    >
      {recording ? (
        <span class="recorder-hint">Press shortcut…</span>
      ) : (
        formatAccelerator(value).map((k, i) => <kbd key={i}>{k}</kbd>)
      )}
    </button>
  );
}
