// Screenshots of the panel and the settings tabs in light and dark, kept in
// test-artifacts/ui for a person to look at. The checks here are only that
// the theme took effect.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { clip, mixedHistory } from './clips.mjs';
import { openBrowser, settle, sleep } from './harness.mjs';
import { KEYS } from './webdriver.mjs';

for (const theme of ['light', 'dark']) {
  test(`screenshots, ${theme}`, async () => {
    const b = await openBrowser({ dark: theme === 'dark' });
    const s = b.s;
    try {
      const history = mixedHistory();
      history.splice(2, 0, clip({ id: 20, text: 'Shopping list:\nmilk\neggs\nbread', sourceApp: 'Notes', copiedAt: Date.now() - 40 * 60_000 }));
      await b.open({ history });
      assert.equal(await s.exec("return matchMedia('(prefers-color-scheme: dark)').matches;"), theme === 'dark');
      const panelBg = await s.exec("return getComputedStyle(document.querySelector('.panel')).backgroundColor;");
      assert.equal(panelBg, theme === 'dark' ? 'rgb(28, 26, 24)' : 'rgb(255, 255, 255)');
      await b.screenshot(`panel-${theme}.png`);
      await s.keys(KEYS.ArrowDown, KEYS.ArrowDown, KEYS.ArrowDown);
      await settle(s);
      await b.screenshot(`panel-${theme}-image.png`);
      await s.keys(KEYS.ArrowDown, KEYS.ArrowDown);
      await s.click('.help .icon-button');
      await settle(s);
      await b.screenshot(`panel-${theme}-link-shortcuts.png`);
      await s.keys(KEYS.Escape, KEYS.ArrowDown, KEYS.ArrowDown, KEYS.ArrowDown);
      await s.keys([KEYS.Control, KEYS.Shift, KEYS.Delete]);
      await settle(s);
      await b.screenshot(`panel-${theme}-secret.png`);
      await s.keys(KEYS.Tab, KEYS.Tab, KEYS.Tab, KEYS.Tab);
      await b.open({ history: mixedHistory(), errors: { paste_clip: "Couldn't write to the clipboard." } }, { width: 480 });
      await b.emit('settings-changed', { ...(await s.exec('return window.__fake.settings;')), showPreview: false });
      await b.emit('update-ready', '1.0.31');
      await s.type('re');
      await s.keys(KEYS.Enter);
      await s.waitFor("document.querySelector('.toast')");
      await settle(s);
      await b.screenshot(`panel-${theme}-narrow-toast.png`);
      await b.open({ history: [] });
      // Past the rail buttons' colour transition and the first paint.
      await sleep(300);
      await settle(s);
      await b.screenshot(`panel-${theme}-empty.png`);

      await b.open({ label: 'settings', limits: ['Wayland example limit: shortcuts need your desktop settings.'] }, { hash: '#settings/general', width: 680, height: 600 });
      await s.waitFor("document.querySelectorAll('.group').length === 3");
      await b.screenshot(`settings-${theme}-general.png`);
      await b.open({ label: 'settings', errors: { update_settings: 'That shortcut is already used by another app.' } }, { hash: '#settings/clipboard', width: 680, height: 600 });
      await s.click('.switch[data-setting="linkPreviews"]');
      await s.waitFor("document.querySelector('.inline-error')");
      await s.click('.group:last-of-type .button');
      await settle(s);
      await b.screenshot(`settings-${theme}-clipboard.png`);
      await b.open({ label: 'settings' }, { hash: '#settings/general', width: 680, height: 600 });
      await s.click('.recorder');
      await settle(s);
      await b.screenshot(`settings-${theme}-recording.png`);
    } finally {
      await b.close();
    }
  });
}
