import { useEffect, useState } from 'preact/hooks';

// Whether the window showing the page is on screen. The engine reports a
// hidden (unmapped or minimised) window as a hidden document.
export const pageVisible = () => document.visibilityState === 'visible';

export function usePageVisible() {
  const [visible, setVisible] = useState(pageVisible);
  useEffect(() => {
    const update = () => setVisible(pageVisible());
    document.addEventListener('visibilitychange', update);
    update();
    return () => document.removeEventListener('visibilitychange', update);
  }, []);
  return visible;
}
