// The settings view in WebKitGTK against a fake back end.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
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

const SIZE = { width: 680, height: 600 };
const open = (config = {}, hash = '#settings/general') => b.open({ label: 'settings', ...config }, { hash, ...SIZE });
const text = (css) => s.exec('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', css);
const count = (css) => s.exec('return document.querySelectorAll(arguments[0]).length;', css);
const switchOn = (name) => s.exec('return document.querySelector(`.switch[data-setting="${arguments[0]}"]`).classList.contains("on");', name);
const recorderKeys = () => s.exec("return [...document.querySelectorAll('.recorder kbd')].map(k => k.textContent);");

describe('settings', () => {
  test('the tab comes from the address; unknown names fall back to General', async () => {
    const cases = [
      ['#settings/clipboard', 'Clipboard'],
      ['#settings/general', 'General'],
      ['#settings/abc', 'General'],
      ['', 'General'],
    ];
    for (const [hash, heading] of cases) {
      await open({}, hash);
      assert.equal(await text('.content h1'), heading, hash);
      assert.equal(await text('.nav-item.on'), heading);
    }
    assert.equal(await s.exec('return document.body.dataset.window;'), 'settings');
    assert.equal(await s.exec('return getComputedStyle(document.body).backgroundColor;'), 'rgb(251, 250, 248)');
    assert.equal(await text('.sidebar-foot'), 'Quendaro 1.0.30');
  });

  test('General: rows, hints and exactly two groups without desktop limits', async () => {
    await open();
    assert.equal(await count('.group'), 2);
    const labels = await s.exec("return [...document.querySelectorAll('.row-label')].map(r => r.textContent);");
    assert.deepEqual(labels, [
      'Open QuendaroShows the clipboard panel from any app.',
      'Launch at loginStart Quendaro automatically when you log in.',
      'Paste automaticallyWhen off, choosing a clip only copies it.',
      'Show previewShow the full clip beside the list.',
    ]);
    assert.deepEqual(await recorderKeys(), ['Ctrl', 'Shift', 'V']);
    assert.deepEqual(await b.calls('desktop_limits'), [{}]);
  });

  test('desktop limits add a group with one row per message', async () => {
    await open({ limits: ['first limit', 'second limit'] });
    await s.waitFor("document.querySelectorAll('.group').length === 3");
    const rows = await s.exec("return [...document.querySelectorAll('.group:nth-of-type(3) .row-label')].map(r => r.textContent);");
    assert.deepEqual(rows, ['On this desktopfirst limit', 'On this desktopsecond limit']);
  });

  test('a switch writes the whole record with its one change', async () => {
    await open();
    assert.equal(await switchOn('autoPaste'), true);
    await s.click('.switch[data-setting="autoPaste"]');
    await s.waitFor('!document.querySelector(\'.switch[data-setting="autoPaste"]\').classList.contains("on")');
    const [call] = await b.calls('update_settings');
    assert.deepEqual(call.settings, {
      shortcut: 'CommandOrControl+Shift+V',
      launchAtLogin: false,
      autoPaste: false,
      captureImages: true,
      showPreview: true,
      historyLimit: 1000,
      copyScreenshots: false,
      linkPreviews: false,
      recognizeText: true,
      maskSensitive: true,
      showInScreenSharing: false,
    });
    // A change made elsewhere arrives as "settings-changed".
    await b.emit('settings-changed', { ...call.settings, autoPaste: true, showPreview: false });
    await settle(s);
    assert.equal(await switchOn('autoPaste'), true);
    assert.equal(await switchOn('showPreview'), false);
  });

  test('a failed change shows its text until the next success, across tabs', async () => {
    await open({ errors: { update_settings: "Couldn't change the login item: no autostart folder" } });
    await s.click('.switch[data-setting="launchAtLogin"]');
    await s.waitFor("document.querySelector('.inline-error')");
    assert.equal(await text('.inline-error'), " Couldn't change the login item: no autostart folder");
    assert.equal(await switchOn('launchAtLogin'), false);
    await s.click('.nav-item[data-tab="clipboard"]');
    assert.equal(await text('.content h1'), 'Clipboard');
    assert.equal(await count('.inline-error'), 1);
    await s.exec('delete window.__fake.errors.update_settings;');
    await s.click('.switch[data-setting="linkPreviews"]');
    await s.waitFor("!document.querySelector('.inline-error')");
    assert.equal(await switchOn('linkPreviews'), true);
  });

  test('"settings-tab" switches the tab; Meta+W closes the window', async () => {
    await open();
    await b.emit('settings-tab', 'clipboard');
    await settle(s);
    assert.equal(await text('.content h1'), 'Clipboard');
    await s.keys([KEYS.Meta, 'w']);
    await settle(s);
    assert.equal(await s.exec('return window.__fake.closed;'), 1);
  });

  test('Clipboard: rows, history sizes and the stored size merged in', async () => {
    await open({ settings: { historyLimit: 300 } }, '#settings/clipboard');
    assert.equal(await count('.group'), 3);
    const labels = await s.exec("return [...document.querySelectorAll('.row-label > span')].map(r => r.textContent);");
    assert.deepEqual(labels, [
      'Save images', 'Copy screenshots automatically', 'Recognize text in images', 'Link previews', 'History size',
      'Hide passwords & API keys', 'Show during screen sharing', 'Clear history',
    ]);
    assert.equal(
      await text('.group:first-of-type .row-setting:nth-child(3) small'),
      'Search images by the text in them and copy it out. Runs on your computer. Needs Tesseract installed.',
    );
    assert.equal(
      await text('.group:nth-of-type(2) .row-setting:nth-child(2) small'),
      "X11 can't hide a window from screen shares and recordings, so the panel shows in them either way.",
    );
    const options = await s.exec("return [...document.querySelectorAll('.select option')].map(o => o.textContent);");
    assert.deepEqual(options, ['200 clips', '300 clips', '500 clips', '1,000 clips', '2,000 clips', '5,000 clips', '10,000 clips']);
    assert.equal(await s.exec("return document.querySelector('.select').value;"), '300');
    await s.exec("const e = document.querySelector('.select'); e.value = '5000'; e.dispatchEvent(new Event('change', {bubbles: true}));");
    await s.waitFor("document.querySelectorAll('.select option').length === 6");
    const [call] = await b.calls('update_settings');
    assert.equal(call.settings.historyLimit, 5000);
  });

  test('clear history needs a second click within 4000 ms', async () => {
    await open({}, '#settings/clipboard');
    await s.click('.group:last-of-type .button');
    assert.equal(await text('.group:last-of-type .button'), 'Click again to clear');
    assert.equal(await count('.button.danger'), 1);
    await s.click('.group:last-of-type .button');
    await settle(s);
    assert.equal((await b.calls('clear_history')).length, 1);
    assert.equal(await text('.group:last-of-type .button'), 'Clear history…');
    const t0 = Date.now();
    await s.click('.group:last-of-type .button');
    await s.waitFor("document.querySelector('.group:last-of-type .button').textContent === 'Clear history…'", { timeout: 6000 });
    const armed = Date.now() - t0;
    assert.ok(armed >= 3900 && armed < 5300, `armed for ${armed} ms`);
    assert.equal((await b.calls('clear_history')).length, 1);
  });

  test('a change before the settings arrived is not sent', async () => {
    await open({ errors: { get_settings: 'not yet' } });
    assert.equal(await count('.group'), 0);
    assert.equal(await text('.content h1'), 'General');
    assert.equal((await b.calls('update_settings')).length, 0);
  });
});

describe('shortcut recorder', () => {
  test('records modifiers and a key; bare modifiers and keys keep recording', async () => {
    await open();
    await s.click('.recorder');
    assert.equal(await text('.recorder'), 'Press shortcut…');
    assert.equal(await count('.recorder.recording'), 1);
    await s.keys(KEYS.Shift, 'v');
    await settle(s);
    assert.equal(await count('.recorder.recording'), 1);
    await s.keys([KEYS.Control, KEYS.Shift, 'k']);
    await s.waitFor("!document.querySelector('.recorder.recording')");
    assert.deepEqual((await b.calls('update_settings')).map((c) => c.settings.shortcut), ['Control+Shift+KeyK']);
    await s.waitFor("document.querySelector('.recorder').textContent === 'CtrlShiftK'");
    // A function key alone counts.
    await s.click('.recorder');
    await s.keys(KEYS.F5);
    await s.waitFor("document.querySelector('.recorder').textContent === 'F5'");
    // Super with a digit.
    await s.click('.recorder');
    await s.keys([KEYS.Meta, '1']);
    await s.waitFor("document.querySelector('.recorder').textContent === 'Super1'");
    assert.deepEqual((await b.calls('update_settings')).map((c) => c.settings.shortcut), [
      'Control+Shift+KeyK',
      'F5',
      'Super+Digit1',
    ]);
  });

  test('Escape and losing the focus end recording without saving', async () => {
    await open();
    await s.click('.recorder');
    await s.keys(KEYS.Escape);
    await settle(s);
    assert.equal(await count('.recorder.recording'), 0);
    assert.deepEqual(await recorderKeys(), ['Ctrl', 'Shift', 'V']);
    await s.click('.recorder');
    await s.click('.content h1');
    await settle(s);
    assert.equal(await count('.recorder.recording'), 0);
    await s.keys([KEYS.Control, 'j']);
    await settle(s);
    assert.equal((await b.calls('update_settings')).length, 0);
  });

  test('while recording no key reaches the page: Meta+W is recorded, not closing', async () => {
    await open();
    await s.click('.recorder');
    await s.keys([KEYS.Meta, 'w']);
    await s.waitFor("document.querySelector('.recorder').textContent === 'SuperW'");
    assert.equal(await s.exec('return window.__fake.closed;'), 0);
    assert.deepEqual((await b.calls('update_settings')).map((c) => c.settings.shortcut), ['Super+KeyW']);
  });

  // Key events as WebKitGTK delivers them on X11: Super is its own key
  // ("Super", "OSLeft") and the key pressed with it has metaKey false.
  const x11Keys = (events) =>
    s.exec(
      `for (const [type, key, code, mods] of arguments[0]) {
         document.body.dispatchEvent(new KeyboardEvent(type, { key, code, bubbles: true, cancelable: true, ...mods }));
       }`,
      events,
    );
  const down = (key, code, mods = {}) => ['keydown', key, code, mods];
  const up = (key, code, mods = {}) => ['keyup', key, code, mods];

  test('Super counts as held from its own key events', async () => {
    const cases = [
      // events while recording, stored shortcut (null: nothing, still recording)
      [[down('Super', 'OSLeft'), down('1', 'Digit1'), up('1', 'Digit1'), up('Super', 'OSLeft')], 'Super+Digit1'],
      [[down('Super', 'OSRight'), down('k', 'KeyK', { ctrlKey: true })], 'Super+Control+KeyK'],
      [[down('Control', 'ControlLeft', { ctrlKey: true }), down('Super', 'OSLeft', { ctrlKey: true })], null],
      [[down('Super', 'OSLeft'), up('Super', 'OSLeft'), down('1', 'Digit1')], null],
      [[down('Meta', 'MetaLeft', { metaKey: true }), down('F2', 'F2')], 'Super+F2'],
    ];
    for (const [events, want] of cases) {
      await open();
      await s.click('.recorder');
      await x11Keys(events);
      await settle(s);
      const stored = (await b.calls('update_settings')).map((c) => c.settings.shortcut);
      assert.deepEqual(stored, want ? [want] : [], JSON.stringify(events));
      assert.equal(await count('.recorder.recording'), want ? 0 : 1, JSON.stringify(events));
      await x11Keys([up('Super', 'OSLeft'), up('Meta', 'MetaLeft')]);
    }
    // Outside recording Super with W closes the window; W alone and Super released do not.
    await open();
    await x11Keys([down('w', 'KeyW'), up('w', 'KeyW'), down('Super', 'OSLeft'), up('Super', 'OSLeft'), down('w', 'KeyW')]);
    assert.equal(await s.exec('return window.__fake.closed;'), 0);
    await x11Keys([down('Super', 'OSLeft'), down('w', 'KeyW')]);
    assert.equal(await s.exec('return window.__fake.closed;'), 1);
  });

  test('the window losing the focus mid-combination says the shortcut is taken', async () => {
    const cases = [
      // keys down when the window loses the focus, error line
      [[down('Control', 'ControlLeft', { ctrlKey: true }), down('Shift', 'ShiftLeft', { ctrlKey: true, shiftKey: true })],
        ' That shortcut is already used by another app.'],
      [[], null],
      [[down('Shift', 'ShiftLeft', { shiftKey: true }), up('Shift', 'ShiftLeft')], null],
    ];
    for (const [events, error] of cases) {
      await open();
      await s.click('.recorder');
      await x11Keys(events);
      await s.exec("window.dispatchEvent(new FocusEvent('blur'));");
      await settle(s);
      assert.equal(await count('.recorder.recording'), 0);
      assert.equal(await text('.inline-error'), error);
      assert.deepEqual(await recorderKeys(), ['Ctrl', 'Shift', 'V']);
      assert.equal((await b.calls('update_settings')).length, 0);
    }
  });

  test('a refused shortcut shows the error and the old shortcut stays', async () => {
    await open({ errors: { update_settings: 'That shortcut is already used by another app.' } });
    await s.click('.recorder');
    await s.keys([KEYS.Control, KEYS.Alt, 'v']);
    await s.waitFor("document.querySelector('.inline-error')");
    assert.equal(await text('.inline-error'), ' That shortcut is already used by another app.');
    assert.deepEqual(await recorderKeys(), ['Ctrl', 'Shift', 'V']);
    await sleep(0);
  });
});
