// Records what the shell delivers so the WebDriver test can read it back.
window.__received = [];
window.__mainModuleLoaded = true;
document.getElementById('label').textContent = window.__QUENDARO__.label;
document.body.dataset.window = window.__QUENDARO__.label;
window.__QUENDARO__.listen('ping', (e) => window.__received.push(e)).then((un) => { window.__unlistenPing = un; });
window.__QUENDARO__.listen('big', (e) => {
  window.__bigAt = performance.now();
  window.__bigCount = Array.isArray(e.payload) ? e.payload.length : -1;
  window.__received.push({ event: 'big', payload: window.__bigCount });
});
window.__QUENDARO__.listen('window-event', (e) => window.__received.push(e));
window.__QUENDARO__.listen('order', (e) => window.__received.push(e));
// A module runs before DOMContentLoaded; the page's policy lets no inline script run.
document.addEventListener('DOMContentLoaded', () => window.__QUENDARO__.invoke('dom_ready'));
