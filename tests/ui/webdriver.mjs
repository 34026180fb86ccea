// A small W3C WebDriver client for WebKitWebDriver, plus the start of the
// driver and a session on WebKitGTK's MiniBrowser.
import { spawn } from 'node:child_process';
import net from 'node:net';

export const MINIBROWSER =
  process.env.QUENDARO_MINIBROWSER ?? '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

export const KEYS = {
  Backspace: '\uE003',
  Tab: '\uE004',
  Enter: '\uE007',
  Shift: '\uE008',
  Control: '\uE009',
  Alt: '\uE00A',
  Escape: '\uE00C',
  ArrowUp: '\uE013',
  ArrowDown: '\uE015',
  Delete: '\uE017',
  F5: '\uE035',
  Meta: '\uE03D',
};

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

async function request(base, method, path, body) {
  const res = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    // A driver that stops answering fails the test instead of hanging it.
    signal: AbortSignal.timeout(60000),
  });
  const json = await res.json().catch(() => ({}));
  if (!res.ok) {
    const v = json.value ?? {};
    throw new Error(`${method} ${path}: ${v.error ?? res.status}: ${v.message ?? ''}`);
  }
  return json.value;
}

export async function startDriver(extraEnv = {}) {
  // An English locale makes number formats (digit grouping) predictable.
  const env = { ...process.env, LANG: 'en_US.UTF-8', ...extraEnv };
  // Another test may take the free port before the driver binds it; the
  // driver then ends at once, and a new port is tried.
  for (let attempt = 1; ; attempt++) {
    const port = await freePort();
    const proc = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: ['ignore', 'ignore', 'inherit'], env });
    const base = `http://127.0.0.1:${port}`;
    const deadline = Date.now() + 10000;
    let error = null;
    for (;;) {
      if (proc.exitCode !== null) {
        error = new Error(`WebKitWebDriver ended with ${proc.exitCode}`);
        break;
      }
      try {
        await request(base, 'GET', '/status');
        break;
      } catch (err) {
        if (Date.now() > deadline) {
          error = err;
          break;
        }
        await new Promise((r) => setTimeout(r, 50));
      }
    }
    if (!error && proc.exitCode === null) return driverHandle(base, proc);
    proc.kill();
    if (attempt >= 5) throw new Error(`WebKitWebDriver did not start: ${error?.message}`);
  }
}

function driverHandle(base, proc) {
  return {
    base,
    stop: () =>
      new Promise((resolve) => {
        if (proc.exitCode !== null) return resolve();
        proc.once('exit', () => resolve());
        proc.kill('SIGTERM');
      }),
  };
}

export class Session {
  static async create(driver, { args = [] } = {}) {
    const value = await request(driver.base, 'POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation', ...args] },
        },
      },
    });
    return new Session(driver.base, value.sessionId);
  }

  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  cmd(method, path, body) {
    return request(this.base, method, `/session/${this.id}${path}`, body);
  }

  close() {
    return this.cmd('DELETE', '').catch(() => {});
  }

  go(url) {
    return this.cmd('POST', '/url', { url });
  }

  // Runs a function body in the page; `arguments` holds args.
  exec(script, ...args) {
    return this.cmd('POST', '/execute/sync', { script, args });
  }

  execAsync(script, ...args) {
    return this.cmd('POST', '/execute/async', { script, args });
  }

  async find(css) {
    const v = await this.cmd('POST', '/element', { using: 'css selector', value: css });
    return v[ELEMENT];
  }

  async click(css) {
    const el = await this.find(css);
    await this.cmd('POST', `/element/${el}/click`, {});
  }

  setTimeouts(t) {
    return this.cmd('POST', '/timeouts', t);
  }

  setRect(rect) {
    return this.cmd('POST', '/window/rect', rect);
  }

  // A minimised window's page is hidden, as the panel's page is while the
  // panel is not shown; setting a rect brings the window back.
  minimize() {
    return this.cmd('POST', '/window/minimize', {});
  }

  async screenshot() {
    return Buffer.from(await this.cmd('GET', '/screenshot'), 'base64');
  }

  // Presses keys: each entry is a key or an array of keys held together.
  async keys(...chords) {
    const actions = [];
    for (const chord of chords) {
      const keys = Array.isArray(chord) ? chord : [chord];
      for (const k of keys) actions.push({ type: 'keyDown', value: k });
      for (const k of [...keys].reverse()) actions.push({ type: 'keyUp', value: k });
    }
    await this.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  }

  async type(text) {
    await this.keys(...[...text]);
  }

  async mouseMove(css, x = 0, y = 0) {
    const el = await this.find(css);
    await this.cmd('POST', '/actions', {
      actions: [
        {
          type: 'pointer',
          id: 'mouse',
          parameters: { pointerType: 'mouse' },
          actions: [{ type: 'pointerMove', duration: 0, origin: { [ELEMENT]: el }, x, y }],
        },
      ],
    });
  }

  // Waits until the page expression is truthy; returns its value.
  async waitFor(expr, { timeout = 10000, message } = {}) {
    const deadline = Date.now() + timeout;
    let last;
    for (;;) {
      last = await this.exec(`return (${expr});`);
      if (last) return last;
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${message ?? expr} (last: ${JSON.stringify(last)})`);
      await new Promise((r) => setTimeout(r, 20));
    }
  }
}
