import { listen } from './bridge.js';

// Registers bridge listeners and returns a function that removes them, also
// when the registration promises have not settled yet.
export function listenAll(entries) {
  let stopped = false;
  const unlisteners = [];
  for (const [event, handler] of entries) {
    Promise.resolve(listen(event, handler))
      .then((unlisten) => {
        if (stopped) unlisten();
        else unlisteners.push(unlisten);
      })
      .catch(() => {});
  }
  return () => {
    stopped = true;
    for (const unlisten of unlisteners.splice(0)) unlisten();
  };
}
