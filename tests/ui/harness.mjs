// Shared set-up of the browser tests: one WebKitWebDriver, one MiniBrowser
// session and the fixture server per test file.
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Session, startDriver } from './webdriver.mjs';
import { startFixtureServer } from './fixture-server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const ARTIFACTS = process.env.QUENDARO_TEST_ARTIFACTS ?? path.resolve(here, '../../test-artifacts/ui');

export async function openBrowser({ dark = false, env = {} } = {}) {
  const server = await startFixtureServer();
  const driver = await startDriver(env);
  let session;
  try {
    session = await Session.create(driver, { args: dark ? ['--dark-mode'] : [] });
  } catch (err) {
    await driver.stop();
    await server.close();
    throw err;
  }
  await session.setTimeouts({ script: 10000 });
  let chrome = null;
  const b = {
    s: session,
    server,
    // Loads the page with a fake back end and a viewport of the given size.
    async open(config = {}, { hash = '', width = 820, height = 540 } = {}) {
      if (chrome === null) {
        await session.setRect({ width, height });
        const [iw, ih] = await session.exec('return [innerWidth, innerHeight]');
        chrome = { w: width - iw, h: height - ih };
      }
      await session.setRect({ width: width + chrome.w, height: height + chrome.h });
      await session.go(server.page(config, hash));
      await session.waitFor("document.body.dataset.window && document.getElementById('root').children.length > 0");
      await session.waitFor("window.__fake.calls.some(c => c.cmd === 'get_settings')");
      // Every toast shown is logged, so a test under load cannot miss one
      // that came and went between two polls.
      await session.exec(`
        window.__toasts = [];
        let shown = null;
        new MutationObserver(() => {
          const t = document.querySelector('.toast');
          const v = t ? t.textContent : null;
          if (v !== shown && v !== null) window.__toasts.push(v);
          shown = v;
        }).observe(document.body, { childList: true, subtree: true, characterData: true });`);
      // Let the replies of the mount's commands land.
      await session.execAsync('const done = arguments[0]; setTimeout(done, 30);');
      return session;
    },
    calls(cmd) {
      return session.exec('return window.__fake.callsOf(arguments[0]);', cmd);
    },
    emit(event, payload) {
      return session.exec('window.__fake.emit(arguments[0], arguments[1]);', event, payload);
    },
    async screenshot(name) {
      await mkdir(ARTIFACTS, { recursive: true });
      const file = path.join(ARTIFACTS, name);
      await writeFile(file, await session.screenshot());
      return file;
    },
    async close() {
      await session.close();
      await driver.stop();
      await server.close();
    },
  };
  return b;
}

// Gives the page a moment to apply a state change (one timer turn and a frame).
export function settle(s) {
  return s.execAsync('const done = arguments[0]; setTimeout(() => requestAnimationFrame(() => done()), 0);');
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
