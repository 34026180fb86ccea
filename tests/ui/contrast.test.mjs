// Text on coloured fills stays readable (at least 4.5:1) in both themes,
// measured on the colours WebKit computes for the rendered elements.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { mixedHistory } from './clips.mjs';
import { openBrowser, settle, sleep } from './harness.mjs';
import { KEYS } from './webdriver.mjs';

const MIN_RATIO = 4.5;

// Contrast of each element's text against what lies under it: translucent
// fills are laid over the nearest opaque ancestor fill.
const MEASURE = `
  const parse = (c) => { const m = c.match(/[\\d.]+/g).map(Number); return [m[0], m[1], m[2], m.length > 3 ? m[3] : 1]; };
  const over = (top, under) => [0, 1, 2].map((i) => top[i] * top[3] + under[i] * (1 - top[3])).concat(1);
  const backdrop = (el) => {
    const layers = [];
    for (let e = el; e; e = e.parentElement) {
      const c = parse(getComputedStyle(e).backgroundColor);
      if (c[3] > 0) layers.push(c);
      if (c[3] >= 1) break;
    }
    return layers.reduceRight((acc, c) => over(c, acc), [255, 255, 255, 1]);
  };
  const lum = (c) => {
    const f = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
    return 0.2126 * f(c[0]) + 0.7152 * f(c[1]) + 0.0722 * f(c[2]);
  };
  return arguments[0].map((css) => {
    const el = document.querySelector(css);
    if (!el) return [css, null];
    const under = backdrop(el);
    const [hi, lo] = [lum(over(parse(getComputedStyle(el).color), under)), lum(under)].sort((a, b) => b - a);
    return [css, Math.round(((hi + 0.05) / (lo + 0.05)) * 100) / 100];
  });`;

for (const theme of ['light', 'dark']) {
  test(`text on coloured buttons, ${theme}`, async () => {
    const b = await openBrowser({ dark: theme === 'dark' });
    const s = b.s;
    const measure = (selectors) => s.exec(MEASURE, selectors);
    const results = [];
    try {
      await b.open({ history: mixedHistory(), errors: { paste_clip: "Couldn't write to the clipboard." } });
      await b.emit('update-ready', '1.0.31');
      await s.keys(KEYS.Tab);
      await settle(s);
      results.push(...(await measure(['.action.primary', '.action.primary kbd', '.token', '.update', '.mode .on'])));
      await s.mouseMove('.action.primary');
      await sleep(300);
      const [[, hover]] = await measure(['.action.primary']);
      results.push(['.action.primary:hover', hover]);
      await s.keys(KEYS.Enter);
      await s.waitFor("document.querySelector('.toast')");
      results.push(...(await measure(['.toast'])));

      await b.open(
        { label: 'settings', errors: { update_settings: 'That shortcut is already used by another app.' } },
        { hash: '#settings/clipboard', width: 680, height: 600 },
      );
      await s.click('.switch[data-setting="linkPreviews"]');
      await s.waitFor("document.querySelector('.inline-error')");
      await s.click('.group:last-of-type .button');
      await s.waitFor("document.querySelector('.button.danger')");
      await s.mouseMove('.button.danger');
      await sleep(300);
      results.push(...(await measure(['.button.danger', '.inline-error', '.nav-item.on'])));
    } finally {
      await b.close();
    }
    for (const [what, ratio] of results) {
      assert.ok(ratio !== null, `${what} is missing`);
      assert.ok(ratio >= MIN_RATIO, `${what}: ${ratio}:1 in ${theme}`);
    }
  });
}
