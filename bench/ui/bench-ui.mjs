// UI benchmarks in WebKitGTK with 10,000 mixed clips: applying a
// "clipboard-updated" payload, one search keystroke, and the "panel-shown"
// reset. Run inside a desktop session (bench_ui does that).
import { openBrowser } from '../../tests/ui/harness.mjs';
import { KEYS } from '../../tests/ui/webdriver.mjs';

const ROUNDS = Number(process.env.QUENDARO_BENCH_ROUNDS ?? 15);

// Builds the list in the page: JSON text of the clip list, as the back end
// writes it, and a parse per payload so every update brings new objects.
const SETUP = `
  const now = Date.now();
  const words = ['alpha', 'report', 'invoice', 'meeting', 'deploy', 'lunch', 'token', 'budget', 'draft', 'notes'];
  window.__makeList = (salt) => {
    const list = [];
    for (let i = 0; i < 10000; i++) {
      const id = 10000 - i;
      const base = { id, kind: 'text', text: '', truncated: false, rich: false, width: null, height: null,
        byteSize: null, filePaths: [], sourceApp: ['Firefox', 'Code', 'Terminal', null][i % 4],
        sourceBundle: ['firefox', 'code', null, null][i % 4], copiedAt: now - i * 60000 - salt,
        masked: null, linkTitle: null, linkImage: false, ocrText: null };
      const w = words[i % words.length] + ' ' + words[(i * 7) % words.length];
      switch (i % 10) {
        case 0: base.kind = 'image'; base.text = 'Image (800\u00d7600)'; base.width = 800; base.height = 600; base.byteSize = 480000; base.ocrText = w; break;
        case 1: base.kind = 'file'; base.text = 'a.txt\\nb.txt'; base.filePaths = ['/home/u/a.txt', '/home/u/b.txt']; break;
        case 2: base.text = 'https://example.com/' + w.replace(' ', '/') + '/' + i; break;
        case 3: base.text = '#' + (i * 2654435761 >>> 8).toString(16).padStart(6, '0').slice(0, 6); break;
        case 4: base.text = 'user' + i + '@example.org'; break;
        case 5: base.text = (w + ' clip ' + i + ' ').repeat(120).slice(0, 2000); base.truncated = true; break;
        case 6: base.text = '<b>' + w + '</b> clip ' + i; base.rich = true; break;
        case 7: base.text = 'secret ' + i; base.masked = '\u2022'.repeat(8); break;
        default: base.text = w + ' clip number ' + i + (i % 3 ? '' : '\\nsecond line');
      }
      list.push(base);
    }
    return JSON.stringify(list);
  };
  // The view renders in a microtask queued by its state change; a microtask
  // queued after the change runs once that render has been committed. Forcing
  // a layout there gives the time until the new state is on the page (the
  // paint that follows is the engine's).
  window.__committed = () => Promise.resolve().then(() => {
    document.querySelector('.list').getBoundingClientRect();
    document.querySelector('.count').getBoundingClientRect();
    return performance.now();
  });
  // Resolves at the next task, after anything the engine did in between.
  window.__settled = () => new Promise((resolve) => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => resolve(performance.now());
    ch.port2.postMessage(0);
  });
`;

function stats(xs) {
  const v = [...xs].sort((a, b) => a - b);
  const pct = (p) => v[Math.min(v.length - 1, Math.floor((p / 100) * v.length))];
  return `min ${v[0].toFixed(1)} ms, median ${pct(50).toFixed(1)} ms, p90 ${pct(90).toFixed(1)} ms, max ${v[v.length - 1].toFixed(1)} ms (n=${v.length})`;
}

// As the program does at start. (The tests leave it on: with it off,
// WebDriver screenshots of a resized window can hang.)
const b = await openBrowser({ env: { WEBKIT_DISABLE_DMABUF_RENDERER: '1' } });
const s = b.s;
try {
  await b.open({ history: [] });
  await s.exec(SETUP);
  const jsonBytes = await s.exec('return window.__makeList(0).length;');

  // 1. "clipboard-updated" with 10,000 clips: handler, render and layout.
  const apply = [];
  const parse = [];
  for (let r = 0; r < ROUNDS + 2; r++) {
    const [tp, ta] = await s.execAsync(`
      const done = arguments[arguments.length - 1];
      const text = window.__makeList(arguments[0]);
      const p0 = performance.now();
      const payload = JSON.parse(text);
      const p1 = performance.now();
      window.__fake.emit('clipboard-updated', payload);
      window.__committed().then((t1) => done([p1 - p0, t1 - p1]));`, r);
    if (r >= 2) {
      parse.push(tp);
      apply.push(ta);
    }
  }
  const rows = await s.exec("return document.querySelectorAll('.clip').length;");
  // Let the view finish preparing its caches for the new list.
  await new Promise((r) => setTimeout(r, 1500));

  // 2. One keystroke in the search field to the updated list.
  await s.exec(`
    window.__keys = [];
    window.__keysInPage = [];
    addEventListener('keydown', (e) => { window.__k0 = e.timeStamp; window.__k1 = performance.now(); }, true);
    new MutationObserver(() => {
      if (window.__k0 === undefined) return;
      const k0 = window.__k0; window.__k0 = undefined;
      document.querySelector('.list').getBoundingClientRect();
      const t = performance.now();
      window.__keys.push(t - k0);
      window.__keysInPage.push(t - window.__k1);
    }).observe(document.querySelector('.count'), { childList: true, characterData: true, subtree: true });`);
  const queries = ['clip 1', 'report', 'zzz', 'deploy', 'user4'];
  for (const q of queries) {
    await s.exec("document.querySelector('.search').focus();");
    await s.type(q);
    await s.execAsync('setTimeout(arguments[0], 50);');
    for (let i = 0; i < q.length; i++) await s.keys(KEYS.Backspace);
    await s.execAsync('setTimeout(arguments[0], 50);');
  }
  const keys = await s.exec('return window.__keys;');
  const keysInPage = await s.exec('return window.__keysInPage;');

  // 3. "panel-shown" reset to the focused search field with the full list.
  const reset = [];
  const resetTask = [];
  for (let r = 0; r < ROUNDS; r++) {
    await s.exec("document.querySelector('.rail-button.pin').focus();");
    await s.type('clip 9');
    await s.keys(KEYS.Tab, KEYS.ArrowDown, KEYS.ArrowDown);
    await s.exec("document.querySelector('.rail-button.pin').focus();");
    const t = await s.execAsync(`
      const done = arguments[0];
      const t0 = performance.now();
      window.__fake.emit('panel-shown', null);
      window.__committed().then((t1) => {
        const ok = document.activeElement === document.querySelector('.search') &&
          document.querySelector('.search').value === '' &&
          document.querySelector('.count').textContent === '10,000 clips';
        window.__settled().then((t2) => done(ok ? [t1 - t0, t2 - t0] : -1));
      });`);
    if (t === -1) throw new Error('panel-shown did not reset the view');
    reset.push(t[0]);
    resetTask.push(t[1]);
  }

  console.log(`ui: 10,000 mixed clips, clip list JSON ${(jsonBytes / 1e6).toFixed(1)} MB, ${rows} rows in the DOM`);
  console.log(`ui: JSON.parse of the payload (shell side):        ${stats(parse)}`);
  console.log(`ui: "clipboard-updated" applied and rendered:      ${stats(apply)}  (target <= 100 ms)`);
  console.log(`ui: search keystroke to updated list:              ${stats(keys)}  (target <= 30 ms)`);
  console.log(`ui:   of which in the page (keydown to laid out):  ${stats(keysInPage)}`);
  console.log(`ui: "panel-shown" reset to focused input:          ${stats(reset)}  (target <= 16 ms)`);
  console.log(`ui:   to the next task (incl. the engine's paint): ${stats(resetTask)}`);
} finally {
  await b.close();
}
