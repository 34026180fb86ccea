// The panel view in WebKitGTK against a fake back end.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { clip, mixedHistory } from './clips.mjs';
import { openBrowser, settle, sleep } from './harness.mjs';
import { KEYS } from './webdriver.mjs';

let b;
let s;
before(async () => {
  b = await openBrowser();
  s = b.s;
});
after(async () => {
  await b?.close();
});

const rowTexts = () => s.exec("return [...document.querySelectorAll('.clip .clip-title')].map(e => e.textContent);");
const activeIndex = () => s.exec("const a = document.querySelector('.clip.active'); return a ? +a.dataset.index : -1;");
const text = (css) => s.exec('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', css);
const count = (css) => s.exec('return document.querySelectorAll(arguments[0]).length;', css);
const filterOn = () => s.exec("return document.querySelector('.rail-button.on').dataset.filter;");

describe('panel', () => {
  test('mount asks for history, then settings, and focuses the search field', async () => {
    await b.open({ history: mixedHistory() });
    const calls = await s.exec('return window.__fake.calls.map(c => c.cmd);');
    assert.deepEqual(calls.slice(0, 2), ['get_history', 'get_settings']);
    assert.equal(await s.exec('return document.body.dataset.window;'), 'main');
    assert.equal(await s.exec("return document.activeElement.classList.contains('search');"), true);
    assert.equal(await text('.count'), '9 clips');
    assert.equal(await count('.clip'), 9);
    assert.equal(await s.exec('return getComputedStyle(document.body).backgroundColor;'), 'rgba(0, 0, 0, 0)');
    // Drag areas of the window shell; the drawings on them let presses through.
    assert.deepEqual(
      await s.exec("return [...document.querySelectorAll('[data-drag-region]')].map(e => e.tagName.toLowerCase() + '.' + e.className);"),
      ['nav.rail', 'div.rail-mark', 'div.rail-spacer', 'header.searchbar'],
    );
    assert.deepEqual(
      await s.exec("return ['.rail-mark svg', '.search-icon'].map(q => getComputedStyle(document.querySelector(q)).pointerEvents);"),
      ['none', 'none'],
    );
    const slots = await s.exec("return [...document.querySelectorAll('.slot')].map(e => e.textContent);");
    assert.deepEqual(slots, ['Ctrl+1', 'Ctrl+2', 'Ctrl+3', 'Ctrl+4', 'Ctrl+5', 'Ctrl+6', 'Ctrl+7', 'Ctrl+8', 'Ctrl+9']);
  });

  test('with nothing visible the preview and the status bar offer nothing to pick', async () => {
    const cases = [
      // history, query, empty title, hints in the status bar
      [[], '', 'Nothing copied yet', 0],
      [mixedHistory(), 'zzz', 'No matches', 0],
      [mixedHistory(), '', null, 2],
    ];
    for (const [history, query, title, hints] of cases) {
      await b.open({ history });
      if (query) await s.type(query);
      await settle(s);
      assert.equal(await text('.empty-title'), title, query);
      assert.equal(await count('.statusbar .hint'), hints, query);
      if (title) assert.equal(await text('.preview.placeholder'), 'Nothing to preview');
      else assert.equal(await count('.preview.placeholder'), 0);
    }
  });

  test('a window label other than main or settings shows the panel', async () => {
    await b.open({ label: 'other', history: [] });
    assert.equal(await count('.panel'), 1);
    assert.equal(await text('.empty-title'), 'Nothing copied yet');
    assert.equal(await s.exec("return document.querySelector('.rail-button.clear').disabled;"), true);
    await s.keys([KEYS.Control, KEYS.Shift, KEYS.Delete]);
    await settle(s);
    assert.equal(await count('.rail-button.clear.confirming'), 0);
  });

  test('typing filters the list and selects the first row', async () => {
    await b.open({ history: mixedHistory() });
    await s.keys(KEYS.ArrowDown, KEYS.ArrowDown);
    assert.equal(await activeIndex(), 2);
    await s.type('REPORT');
    await settle(s);
    // Matches the text of clip 9 and the file names of clip 6.
    assert.equal(await count('.clip'), 2);
    assert.equal(await activeIndex(), 0);
    assert.equal(await text('.count'), '2 clips');
    await s.type('zzz');
    await settle(s);
    assert.equal(await text('.empty-title'), 'No matches');
    assert.equal(await text('.preview.placeholder'), 'Nothing to preview');
    await s.exec("const i = document.querySelector('.search'); i.value = '   '; i.dispatchEvent(new Event('input', {bubbles: true}));");
    await settle(s);
    assert.equal(await count('.clip'), 9, 'a query of spaces matches every clip');
    // Search looks at the source application, ignoring case.
    await s.exec("const i = document.querySelector('.search'); i.value = ''; i.dispatchEvent(new Event('input', {bubbles: true}));");
    await s.type('terminal');
    await settle(s);
    assert.equal(await count('.clip'), 1);
  });

  test('arrows stop at the ends; Tab and Shift+Tab step through the filters', async () => {
    await b.open({ history: mixedHistory() });
    await s.keys(KEYS.ArrowUp);
    assert.equal(await activeIndex(), 0);
    for (let i = 0; i < 12; i++) await s.keys(KEYS.ArrowDown);
    assert.equal(await activeIndex(), 8);
    await s.keys(KEYS.Tab);
    await settle(s);
    assert.equal(await filterOn(), 'text');
    assert.equal(await activeIndex(), 0);
    assert.equal(await text('.token'), 'Text ×');
    // Text passes plain texts and e-mail addresses, not rich text.
    assert.equal(await count('.clip'), 4);
    assert.equal(await s.exec("return document.activeElement.classList.contains('search');"), true);
    await s.keys([KEYS.Shift, KEYS.Tab], [KEYS.Shift, KEYS.Tab]);
    assert.equal(await filterOn(), 'color');
    assert.equal(await count('.clip'), 1);
    await s.keys(KEYS.Tab);
    assert.equal(await filterOn(), 'all');
    assert.equal(await count('.token'), 0);
    // Backspace in an empty field leaves a filter; with text it edits the text.
    await s.keys(KEYS.Tab, KEYS.Tab, KEYS.Tab);
    assert.equal(await filterOn(), 'image');
    await s.type('ab');
    await s.keys(KEYS.Backspace);
    assert.equal(await s.exec("return document.querySelector('.search').value;"), 'a');
    assert.equal(await filterOn(), 'image');
    await s.keys(KEYS.Backspace, KEYS.Backspace);
    assert.equal(await filterOn(), 'all');
    // A click on a filter sets it and focuses the search field.
    await s.click('.rail-button[data-filter="link"]');
    assert.equal(await filterOn(), 'link');
    assert.equal(await s.exec("return document.activeElement.classList.contains('search');"), true);
    await s.click('.token');
    assert.equal(await filterOn(), 'all');
  });

  test('Enter, Shift+Enter and Alt+Enter pick; Ctrl+Enter does not', async () => {
    await b.open({ history: mixedHistory() });
    await s.keys(KEYS.ArrowDown, KEYS.Enter);
    await s.keys([KEYS.Shift, KEYS.Enter], [KEYS.Alt, KEYS.Enter], [KEYS.Control, KEYS.Enter]);
    await settle(s);
    assert.deepEqual(await b.calls('paste_clip'), [
      { id: 8, action: 'default' },
      { id: 8, action: 'plain' },
      { id: 8, action: 'default' },
    ]);
    // Auto paste on and not pinned: the panel goes away, no toast.
    assert.equal(await count('.toast'), 0);
  });

  test('Ctrl+1 to Ctrl+9 pick by position, Shift allowed, Alt not', async () => {
    await b.open({ history: mixedHistory() });
    await s.keys([KEYS.Control, '2'], [KEYS.Control, '9']);
    await s.type('report');
    await s.keys([KEYS.Control, '3'], [KEYS.Control, KEYS.Alt, '2'], [KEYS.Control, KEYS.Shift, '2']);
    await settle(s);
    assert.deepEqual(await b.calls('paste_clip'), [
      { id: 8, action: 'default' },
      { id: 1, action: 'default' },
      { id: 6, action: 'default' },
    ]);
  });

  test('Ctrl+C copies the selected clip unless text is selected', async () => {
    await b.open({ history: mixedHistory() });
    await s.keys([KEYS.Control, 'c']);
    await settle(s);
    assert.deepEqual(await b.calls('paste_clip'), [{ id: 9, action: 'copy' }]);
    await s.waitFor("window.__toasts.filter((t) => t === 'Copied').length === 1");
    await s.type('report');
    await s.exec("document.querySelector('.search').select();");
    await s.keys([KEYS.Control, 'c']);
    await settle(s);
    assert.equal((await b.calls('paste_clip')).length, 1);
  });

  test('pinned picks show "Copied"; auto paste off picks too', async () => {
    await b.open({ history: mixedHistory(), settings: { autoPaste: false } });
    assert.equal(await text('.mode .on'), 'Copy');
    assert.equal(await text('.actions .primary'), 'Copy Enter');
    assert.equal(await count('.actions .action'), 1);
    await s.keys(KEYS.Enter);
    await s.waitFor("window.__toasts.filter((t) => t === 'Copied').length === 1");
    // The mode switch writes the whole record with one change.
    await s.click('.mode button:first-child');
    await s.waitFor("document.querySelector('.mode .on')?.textContent === 'Paste'");
    const saved = await b.calls('update_settings');
    assert.equal(saved.length, 1);
    assert.equal(saved[0].settings.autoPaste, true);
    assert.equal(Object.keys(saved[0].settings).length, 11);
    // A change made in the settings window reaches the mode switch.
    await b.emit('settings-changed', { ...(await s.exec('return window.__fake.settings;')), autoPaste: false });
    await settle(s);
    assert.equal(await text('.mode .on'), 'Copy');
    assert.equal(await text('.statusbar .hint'), 'Enter copy');
    await b.emit('settings-changed', { ...(await s.exec('return window.__fake.settings;')), autoPaste: true });
    await settle(s);
    assert.equal(await text('.statusbar .hint'), 'Enter paste');
    await s.keys([KEYS.Control, 'p']);
    await settle(s);
    assert.deepEqual(await b.calls('set_pinned'), [{ pinned: true }]);
    assert.equal(await count('.rail-button.pin.on'), 1);
    await s.waitFor("!document.querySelector('.toast')", { timeout: 8000 });
    await s.keys(KEYS.Enter);
    await s.waitFor("window.__toasts.filter((t) => t === 'Copied').length === 2");
  });

  test('a failed pick shows the error text for 1600 ms', async () => {
    await b.open({ history: mixedHistory(), errors: { paste_clip: 'clip not found' } });
    await s.exec(`
      window.__toastLog = [];
      new MutationObserver(() => {
        const t = document.querySelector('.toast');
        const v = t ? t.textContent : null;
        const last = window.__toastLog[window.__toastLog.length - 1];
        if (!last || last.v !== v) window.__toastLog.push({ v, at: performance.now() });
      }).observe(document.querySelector('.panel'), { childList: true, subtree: true, characterData: true });
    `);
    await s.keys(KEYS.Enter);
    await s.waitFor('window.__toastLog.length >= 2', { timeout: 8000 });
    const log = await s.exec('return window.__toastLog;');
    assert.equal(log[0].v, 'clip not found');
    assert.equal(log[1].v, null);
    const shown = log[1].at - log[0].at;
    assert.ok(shown >= 1590 && shown < 2500, `toast shown ${shown} ms`);
  });

  test('the same toast text again does not prolong it; another text restarts it', async () => {
    await b.open({ history: [clip({ id: 1, text: 'one', ocrText: 'scan' })], errors: { paste_clip: 'clip not found' } });
    await s.exec(`
      window.__toastLog = [];
      new MutationObserver(() => {
        const t = document.querySelector('.toast');
        const v = t ? t.textContent : null;
        const last = window.__toastLog[window.__toastLog.length - 1];
        if (!last || last.v !== v) window.__toastLog.push({ v, at: performance.now() });
      }).observe(document.querySelector('.panel'), { childList: true, subtree: true, characterData: true });
    `);
    await s.keys(KEYS.Enter);
    await sleep(800);
    await s.keys(KEYS.Enter);
    await s.waitFor('window.__toastLog.length >= 2', { timeout: 8000 });
    let log = await s.exec('return window.__toastLog;');
    const shown = log[1].at - log[0].at;
    assert.ok(shown < 2300, `same text kept ${shown} ms`);
    // A different text replaces the shown one and runs its own 1600 ms.
    await s.keys(KEYS.Enter);
    await sleep(600);
    await s.click('.actions .action:last-child');
    await s.waitFor('window.__toastLog.length >= 5', { timeout: 8000 });
    log = await s.exec('return window.__toastLog;');
    assert.deepEqual(log.slice(2).map((e) => e.v), ['clip not found', 'Copied text from image', null]);
    const second = log[4].at - log[3].at;
    assert.ok(second >= 1590 && second < 2500, `replacement shown ${second} ms`);
    assert.deepEqual(await b.calls('copy_image_text'), [{ id: 1 }]);
  });

  test('Ctrl+, and the settings button open the settings without a tab', async () => {
    await b.open({ history: mixedHistory() });
    await s.keys([KEYS.Control, ',']);
    await s.click('.rail-button.settings-button');
    await s.click('.rail-button.pin');
    await settle(s);
    assert.deepEqual(await b.calls('open_settings'), [{}, {}]);
    assert.deepEqual(await b.calls('set_pinned'), [{ pinned: true }]);
    assert.equal(await s.exec("return document.querySelector('.rail-button.pin').getAttribute('aria-pressed');"), 'true');
  });

  test('Escape closes the popover first, then hides the panel', async () => {
    await b.open({ history: mixedHistory() });
    await s.click('.help .icon-button');
    assert.equal(await text('.menu .menu-title'), 'Keyboard');
    const rows = await s.exec("return [...document.querySelectorAll('.shortcut-row')].map(r => r.textContent);");
    assert.deepEqual(rows, [
      'Move↑↓', 'Paste or copyEnter', 'Paste as plain textShiftEnter', 'Quick pasteCtrl1–9', 'Copy onlyCtrlC',
      'DeleteCtrlDel', 'Delete allCtrlShiftDel', 'Next filterTab', 'Keep on topCtrlP', 'SettingsCtrl,', 'CloseEsc',
    ]);
    await s.keys(KEYS.Escape);
    await settle(s);
    assert.equal(await count('.menu'), 0);
    assert.equal((await b.calls('hide_panel')).length, 0);
    await s.keys(KEYS.Escape);
    await settle(s);
    assert.deepEqual(await b.calls('hide_panel'), [{}]);
    // A press outside the popover closes it; one inside does not.
    await s.click('.help .icon-button');
    await s.click('.menu .shortcut-row');
    assert.equal(await count('.menu'), 1);
    await s.click('.clip[data-index="3"] .clip-title');
    assert.equal(await count('.menu'), 0);
  });

  test('delete all needs a second press within 3000 ms', async () => {
    await b.open({ history: mixedHistory() });
    const t0 = Date.now();
    await s.keys([KEYS.Control, KEYS.Shift, KEYS.Delete]);
    await settle(s);
    assert.equal(
      await s.exec("return document.querySelector('.rail-button.clear').title;"),
      'Click again to delete all clips',
    );
    await s.waitFor("!document.querySelector('.rail-button.clear.confirming')", { timeout: 5000 });
    const armed = Date.now() - t0;
    assert.ok(armed >= 2900 && armed < 4300, `armed for ${armed} ms`);
    assert.equal(await s.exec("return document.querySelector('.rail-button.clear').title;"), 'Delete all (Ctrl+Shift+Del)');
    assert.equal((await b.calls('clear_history')).length, 0);
    await s.click('.rail-button.clear');
    await s.keys([KEYS.Control, KEYS.Shift, KEYS.Delete]);
    await s.waitFor("window.__toasts.includes('History cleared')");
    assert.equal((await b.calls('clear_history')).length, 1);
    assert.equal(await text('.empty-title'), 'Nothing copied yet');
  });

  test('Ctrl+Delete and the preview button delete the selected clip', async () => {
    await b.open({ history: mixedHistory() });
    await s.keys(KEYS.ArrowDown, [KEYS.Control, KEYS.Delete]);
    await s.waitFor("document.querySelectorAll('.clip').length === 8");
    await s.click('.preview-head .danger');
    await s.waitFor("document.querySelectorAll('.clip').length === 7");
    assert.deepEqual(await b.calls('delete_clip'), [{ id: 8 }, { id: 7 }]);
    assert.equal(await count('.toast'), 0);
  });

  test('masked rows show the masked text until revealed', async () => {
    const history = [clip({ id: 2, text: 'hunter2-secret-value', masked: '••••••••', ocrText: 'hidden ocr' }), clip({ id: 1, text: 'plain' })];
    await b.open({ history });
    assert.equal(await text('.clip[data-index="0"] .clip-title'), '••••••••');
    assert.equal(await s.exec("return document.querySelector('.clip[data-index=\"0\"] .reveal').title;"), 'Show');
    assert.equal(await count('.clip[data-index="1"] .reveal'), 0);
    assert.equal(await count('.preview .secret-badge'), 1);
    assert.equal(await text('.preview-center .mono'), '••••••••');
    assert.equal(await count('.ocr'), 0);
    assert.equal(await text('.preview-facts'), '20 characters · 1 word · 1 line');
    await s.click('.clip[data-index="0"] .reveal');
    assert.equal(await text('.clip[data-index="0"] .clip-title'), 'hunter2-secret-value');
    assert.equal(await s.exec("return document.querySelector('.clip[data-index=\"0\"] .reveal').title;"), 'Hide');
    assert.equal(await count('.clip[data-index="0"] .clip-icon svg'), 1);
    assert.equal(await text('.preview-text'), 'hunter2-secret-value');
    assert.equal(await text('.ocr p'), 'hidden ocr');
    assert.equal((await b.calls('paste_clip')).length, 0, 'the reveal button does not pick');
    await s.click('.clip[data-index="0"] .reveal');
    await s.click('.ghost-button');
    assert.equal(await text('.preview-text'), 'hunter2-secret-value');
    // With masking off the real text shows, with the type icon and no button.
    await b.emit('settings-changed', { ...(await s.exec('return window.__fake.settings;')), maskSensitive: false });
    await b.emit('panel-shown', null);
    await settle(s);
    assert.equal(await text('.clip[data-index="0"] .clip-title'), 'hunter2-secret-value');
    assert.equal(await count('.reveal'), 0);
  });

  test('panel-shown resets query, filter, selection, popover and reveals', async () => {
    const history = mixedHistory();
    await b.open({ history });
    await s.keys(KEYS.Tab);
    await s.type('a');
    await s.click('.help .icon-button');
    await s.exec("document.querySelector('.rail-button.pin').focus();");
    await b.emit('panel-shown', null);
    await settle(s);
    assert.equal(await s.exec("return document.querySelector('.search').value;"), '');
    assert.equal(await filterOn(), 'all');
    assert.equal(await activeIndex(), 0);
    assert.equal(await count('.menu'), 0);
    assert.equal(await s.exec("return document.activeElement.classList.contains('search');"), true);
    // Typing while another element has the focus goes to the search field.
    await s.exec("document.querySelector('.rail-button.pin').focus();");
    await s.type('q');
    assert.equal(await s.exec("return document.querySelector('.search').value;"), 'q');
    assert.equal(await s.exec("return document.activeElement.classList.contains('search');"), true);
  });

  test('list updates replace the list and clamp the selection', async () => {
    const history = mixedHistory();
    await b.open({ history });
    for (let i = 0; i < 6; i++) await s.keys(KEYS.ArrowDown);
    assert.equal(await activeIndex(), 6);
    await b.emit('clipboard-updated', history.slice(0, 3));
    await settle(s);
    assert.equal(await count('.clip'), 3);
    assert.equal(await activeIndex(), 2);
    await b.emit('update-ready', '1.0.31');
    await settle(s);
    assert.equal(await text('.statusbar .update'), 'Update ready · Restart');
    assert.equal(await s.exec("return document.querySelector('.update').title;"), 'Quendaro 1.0.31 is installed');
    await s.click('.statusbar .update');
    await settle(s);
    assert.equal((await b.calls('restart_app')).length, 1);
  });

  test('the first mouse move does not select; later moves do', async () => {
    await b.open({ history: mixedHistory() });
    await s.mouseMove('.clip[data-index="3"]', 0, 0);
    await settle(s);
    assert.equal(await activeIndex(), 0);
    await s.mouseMove('.clip[data-index="3"]', 5, 2);
    await settle(s);
    assert.equal(await activeIndex(), 3);
    await s.click('.clip[data-index="4"] .clip-title');
    await settle(s);
    assert.deepEqual(await b.calls('paste_clip'), [{ id: 5, action: 'default' }]);
  });

  test('rows: titles, details, icons and source icons', async () => {
    await b.open({ history: mixedHistory() });
    await s.waitFor("document.querySelectorAll('.source-icon').length === 5", { message: 'missing icon removed' });
    const rows = await s.exec(`return [...document.querySelectorAll('.clip')].map(r => ({
      title: r.querySelector('.clip-title').textContent,
      two: r.querySelector('.clip-title').classList.contains('two-lines'),
      meta: r.querySelector('.clip-meta').textContent,
      box: r.querySelector('.clip-icon').className,
      icon: !!r.querySelector('.source-icon'),
    }));`);
    assert.deepEqual(rows[0], { title: 'Quarterly report draft — please review before Friday.', two: true, meta: 'Firefox · Just now', box: 'clip-icon text', icon: true });
    assert.deepEqual(rows[1], { title: '<p>Shipping <b>notes</b></p>', two: true, meta: 'Code · 5m ago', box: 'clip-icon rich', icon: true });
    assert.deepEqual(rows[2], { title: 'Image (800×600)', two: false, meta: 'Screenshot · 800×600, 1.2 MB · 2h ago', box: 'clip-icon thumb', icon: false });
    assert.deepEqual(rows[3], { title: 'report.pdf + 2 more', two: false, meta: 'Files · 51 KB · 1d ago', box: 'clip-icon file', icon: false });
    assert.deepEqual(rows[4], { title: 'https://example.com/articles/clipboard', two: false, meta: 'Firefox · Example article · 3d ago', box: 'clip-icon link', icon: true });
    assert.deepEqual(rows[5], { title: 'ada@example.org', two: true, meta: '4d ago', box: 'clip-icon email', icon: false });
    assert.deepEqual(rows[6], { title: '#ff6b2c', two: true, meta: 'Code · 5d ago', box: 'clip-icon color', icon: true });
    assert.equal(rows[7].box, 'clip-icon text');
    assert.equal(rows[8].title, 'function add(a, b) { ↩ return a + b; ↩ }');
    assert.equal(
      await s.exec("return getComputedStyle(document.querySelector('.clip .swatch')).backgroundColor;"),
      'rgb(255, 107, 44)',
    );
    assert.ok((await s.exec("return document.querySelector('.thumb img').src;")).endsWith('/clipimg/thumb/7'));
    assert.ok(
      (await s.exec("return [...document.querySelectorAll('.source-icon')].map(i => i.src);")).every((u) => /\/clipimg\/icon\/(firefox|code)$/.test(u)),
    );
  });

  test('a source key that needs escaping is sent percent-encoded and its icon goes away', async () => {
    const at = Date.now();
    await b.open({ history: [clip({ id: 1, text: 'x', sourceApp: 'Odd', sourceBundle: 'odd app/1', copiedAt: at })] });
    await s.waitFor("document.querySelectorAll('.source-icon').length === 0");
    assert.ok(b.server.requests.includes('/clipimg/icon/odd%20app%2F1'));
    await b.emit('clipboard-updated', [clip({ id: 1, text: 'x again', sourceApp: 'Odd', sourceBundle: 'odd app/1', copiedAt: at })]);
    await settle(s);
    assert.equal(await count('.source-icon'), 0, 'the removal follows the clip through updates');
    assert.equal(await text('.clip-meta'), 'Odd · Just now');
  });

  test('the engine decides what counts as a colour', async () => {
    await b.open({
      history: [
        clip({ id: 4, text: 'rgb(a, b, c)' }),
        clip({ id: 3, text: '#abcde' }),
        clip({ id: 2, text: 'rgb(1, 2, 3)' }),
        clip({ id: 1, text: 'hsl(120deg 50% 50%)' }),
      ],
    });
    const boxes = await s.exec("return [...document.querySelectorAll('.clip-icon')].map(e => e.className);");
    assert.deepEqual(boxes, ['clip-icon text', 'clip-icon text', 'clip-icon color', 'clip-icon color']);
  });
});

describe('preview', () => {
  const previewOf = async (index) => {
    await s.exec("const i = document.querySelector('.search'); i.focus();");
    while ((await activeIndex()) < index) await s.keys(KEYS.ArrowDown);
    await settle(s);
    return s.exec(`const p = document.querySelector('.preview');
      return {
        kind: p.querySelector('.kind').textContent,
        head: p.querySelector('.muted').textContent,
        body: p.querySelector('.preview-body').firstElementChild.className,
        facts: p.querySelector('.preview-facts').textContent,
        actions: [...p.querySelectorAll('.actions .action')].map(a => a.textContent.trim()),
      };`);
  };

  test('each display type has its own body, facts and actions', async () => {
    await b.open({ history: mixedHistory() });
    assert.deepEqual(await previewOf(0), {
      kind: 'Text', head: 'from Firefox · Just now', body: 'preview-text prose',
      facts: '53 characters · 8 words · 1 line', actions: ['Paste Enter', 'Copy'],
    });
    assert.deepEqual(await previewOf(1), {
      kind: 'Rich text', head: 'from Code · 5m ago', body: 'preview-text',
      facts: '28 characters · 2 words · 1 line', actions: ['Paste Enter', 'Copy', 'Plain text'],
    });
    await s.click('.actions .action:nth-child(3)');
    const img = await previewOf(2);
    assert.deepEqual(img, {
      kind: 'Image', head: 'from Screenshot · 2h ago', body: 'preview-image',
      facts: '800 × 600 · 1.2 MB', actions: ['Paste Enter', 'Copy', 'Copy text'],
    });
    assert.equal(await text('.ocr-label'), ' Text in image');
    assert.equal(await text('.ocr p'), 'INVOICE 2291\nTotal 42.00');
    assert.ok((await s.exec("return document.querySelector('.preview-image img').src;")).endsWith('/clipimg/full/7'));
    await s.click('.actions .action:nth-child(2)');
    const file = await previewOf(3);
    assert.deepEqual(file, {
      kind: 'File', head: 'from Files · 1d ago', body: 'preview-files',
      facts: '3 files · 51 KB', actions: ['Paste Enter', 'Copy'],
    });
    assert.deepEqual(
      await s.exec("return [...document.querySelectorAll('.preview-files li')].map(l => l.textContent);"),
      ['~/report.pdf', '~/budget.xlsx', '/tmp/notes.txt'],
    );
    const link = await previewOf(4);
    assert.equal(link.kind, 'Link');
    assert.equal(link.body, 'preview-link');
    assert.equal(await text('.link-title'), 'Example article');
    assert.ok((await s.exec("return document.querySelector('.preview-link img').src;")).endsWith('/clipimg/link/5'));
    assert.equal((await previewOf(5)).kind, 'Email');
    const color = await previewOf(6);
    assert.equal(color.kind, 'Color');
    assert.equal(await s.exec("return getComputedStyle(document.querySelector('.big-swatch')).backgroundColor;"), 'rgb(255, 107, 44)');
    assert.equal(await text('.preview-center .mono'), '#ff6b2c');
    const code = await previewOf(8);
    assert.equal(code.body, 'preview-text');
    assert.equal(code.facts, '38 characters · 9 words · 3 lines');
    assert.deepEqual(await b.calls('paste_clip'), [{ id: 8, action: 'plain' }, { id: 7, action: 'copy' }]);
  });

  test('a link without an image shows its title and address only', async () => {
    await b.open({ history: [clip({ id: 1, text: 'https://a.example/x' })] });
    assert.equal(await count('.preview-link img'), 0);
    assert.equal(await count('.link-title'), 0);
    assert.equal(await text('.preview-link .mono'), 'https://a.example/x');
  });

  test('a truncated text is fetched whole once selected', async () => {
    const whole = `${'word '.repeat(500)}`;
    const long = clip({ id: 2, text: whole.slice(0, 2000), truncated: true });
    const huge = `${'x'.repeat(59_999)}\n`;
    await b.open({
      history: [clip({ id: 3, text: 'short' }), long, clip({ id: 1, text: huge.slice(0, 2000), truncated: true })],
      fullTexts: { 2: whole, 1: huge },
    });
    assert.equal((await b.calls('get_clip_text')).length, 0);
    await s.keys(KEYS.ArrowDown);
    await s.waitFor("document.querySelector('.preview-facts').textContent.startsWith('2,500 characters')");
    assert.deepEqual(await b.calls('get_clip_text'), [{ id: 2 }]);
    assert.equal(await s.exec("return document.querySelector('.preview-text').textContent.length;"), 2500);
    await s.keys(KEYS.ArrowDown);
    await s.waitFor("document.querySelector('.preview-facts').textContent.startsWith('60,000 characters')");
    const shown = await s.exec("return document.querySelector('.preview-text').textContent;");
    assert.equal(shown.length, 50_001);
    assert.ok(shown.endsWith('x…'));
    // Back to the first clip: its text was replaced by the other fetch.
    await s.keys(KEYS.ArrowUp);
    await s.waitFor("document.querySelector('.preview-facts').textContent.startsWith('2,500 characters')");
    assert.deepEqual(await b.calls('get_clip_text'), [{ id: 2 }, { id: 1 }, { id: 2 }]);
  });

  test('a gone clip (null reply) keeps the received text', async () => {
    await b.open({ history: [clip({ id: 1, text: 'y'.repeat(2000), truncated: true })] });
    await s.waitFor("window.__fake.callsOf('get_clip_text').length === 1");
    await settle(s);
    assert.equal(await text('.preview-facts'), '2,000 characters · 1 word · 1 line');
  });

  test('the whole text is asked for only while shown, once per selected clip', async () => {
    const whole = (n) => `${'z'.repeat(n - 1)}.`;
    const cut = (id, n) => clip({ id, text: whole(n).slice(0, 2000), truncated: true });
    const facts = () => text('.preview-facts');
    await b.open({ history: [cut(4, 3000)], fullTexts: { 4: whole(3000), 5: whole(4000) } });
    await s.waitFor("document.querySelector('.preview-facts').textContent.startsWith('3,000 characters')");
    // A list update that keeps the selected clip asks nothing again.
    await b.emit('clipboard-updated', [cut(4, 3000), clip({ id: 1, text: 'short' })]);
    await settle(s);
    assert.deepEqual(await b.calls('get_clip_text'), [{ id: 4 }]);

    await s.minimize();
    await s.waitFor("document.visibilityState === 'hidden'");
    // Hidden: the whole text is let go, and a new cut clip at the top is not fetched.
    await s.waitFor("document.querySelector('.preview-facts').textContent.startsWith('2,000 characters')");
    await b.emit('clipboard-updated', [cut(5, 4000), cut(4, 3000)]);
    await s.execAsync('const done = arguments[0]; setTimeout(done, 300);');
    assert.equal(await facts(), '2,000 characters · 1 word · 1 line');
    assert.deepEqual(await b.calls('get_clip_text'), [{ id: 4 }]);

    await s.setRect({ width: 900, height: 600 });
    await s.waitFor("document.visibilityState === 'visible'");
    await s.waitFor("document.querySelector('.preview-facts').textContent.startsWith('4,000 characters')");
    assert.deepEqual(await b.calls('get_clip_text'), [{ id: 4 }, { id: 5 }]);
  });

  test('a hidden page keeps list updates unrendered and shows the newest when shown', async () => {
    const list = (...ids) => ids.map((id) => clip({ id, text: `clip ${id}` }));
    const hiddenAndUnchanged = async (before) => {
      await s.execAsync('const done = arguments[0]; setTimeout(done, 300);');
      assert.equal(await s.exec('return document.visibilityState;'), 'hidden');
      assert.deepEqual(await rowTexts(), before);
    };
    await b.open({ history: list(1) });
    assert.deepEqual(await rowTexts(), ['clip 1']);
    // Shown by "panel-shown", which comes before the window maps.
    await s.minimize();
    await s.waitFor("document.visibilityState === 'hidden'");
    await b.emit('clipboard-updated', list(2, 1));
    await b.emit('clipboard-updated', list(3, 2, 1));
    await hiddenAndUnchanged(['clip 1']);
    await b.emit('panel-shown', null);
    await s.waitFor("document.querySelectorAll('.clip').length === 3");
    assert.deepEqual(await rowTexts(), ['clip 3', 'clip 2', 'clip 1']);
    await s.setRect({ width: 900, height: 600 });
    await s.waitFor("document.visibilityState === 'visible'");
    // Shown by the window alone.
    await s.minimize();
    await s.waitFor("document.visibilityState === 'hidden'");
    await b.emit('clipboard-updated', list(4, 3, 2, 1));
    await hiddenAndUnchanged(['clip 3', 'clip 2', 'clip 1']);
    await s.setRect({ width: 900, height: 600 });
    await s.waitFor("document.visibilityState === 'visible'");
    await s.waitFor("document.querySelectorAll('.clip').length === 4");
    assert.deepEqual(await rowTexts(), ['clip 4', 'clip 3', 'clip 2', 'clip 1']);
    // Shown, an update renders at once.
    await b.emit('clipboard-updated', list(5, 4, 3, 2, 1));
    await s.waitFor("document.querySelectorAll('.clip').length === 5");
  });

  test('without preview the list takes the whole width', async () => {
    await b.open({ history: mixedHistory(), settings: { showPreview: false } }, { width: 480 });
    assert.equal(await count('.preview'), 0);
    assert.equal(await count('.body.split'), 0);
  });
});

describe('long lists', () => {
  test('10,000 clips render a window of rows and scroll exactly', async () => {
    const history = [];
    for (let i = 0; i < 10_000; i++) {
      history.push(clip({ id: 10_000 - i, text: i % 7 === 0 ? `long ${i} `.repeat(30) : `clip number ${i}`, copiedAt: Date.now() - i * 1000 }));
    }
    await b.open({ history });
    assert.equal(await text('.count'), '10,000 clips');
    assert.deepEqual(
      await s.exec("return ['8', '9', '10'].map(i => document.querySelector(`.clip[data-index=\"${i}\"] .slot`).textContent);"),
      ['Ctrl+9', '', ''],
    );
    const rendered = await count('.clip');
    assert.ok(rendered > 5 && rendered < 80, `${rendered} rows in the DOM`);
    for (let i = 0; i < 25; i++) await s.keys(KEYS.ArrowDown);
    await settle(s);
    const seen = await s.exec(`const l = document.querySelector('.list').getBoundingClientRect();
      const r = document.querySelector('.clip.active').getBoundingClientRect();
      return [+document.querySelector('.clip.active').dataset.index, r.top >= l.top - 0.5 && r.bottom <= l.bottom + 0.5];`);
    assert.deepEqual(seen, [25, true]);
    // Scroll far down by hand, then the keyboard brings the selection back into view.
    await s.exec("document.querySelector('.list').scrollTop = 300000;");
    await settle(s);
    await settle(s);
    assert.ok((await s.exec("return +document.querySelector('.clip').dataset.index;")) > 1000);
    await s.keys(KEYS.ArrowDown);
    await settle(s);
    await settle(s);
    const back = await s.exec(`const l = document.querySelector('.list').getBoundingClientRect();
      const a = document.querySelector('.clip.active'); const r = a.getBoundingClientRect();
      return [+a.dataset.index, r.top >= l.top - 0.5 && r.bottom <= l.bottom + 0.5];`);
    assert.deepEqual(back, [26, true]);
    await s.keys([KEYS.Control, '3']);
    await settle(s);
    assert.deepEqual(await b.calls('paste_clip'), [{ id: 9998, action: 'default' }]);
    // Far down the list, a search that leaves a few clips shows them.
    await s.exec("document.querySelector('.list').scrollTop = 400000;");
    await settle(s);
    await s.type('long 7000 ');
    await settle(s);
    await settle(s);
    assert.equal(await text('.count'), '1 clip');
    // Titles carry only what two lines can show.
    assert.deepEqual(await rowTexts(), [`long 7000 `.repeat(30).slice(0, 200)]);
  });
});
