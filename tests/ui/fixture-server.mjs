// Serves the built UI (ui/dist) on 127.0.0.1 with the fake bridge injected
// into its page, and images in place of the clipimg scheme.
import { readFile } from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const DIST = process.env.QUENDARO_UI_DIST ?? path.resolve(here, '../../ui/dist');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
};

function picture(label, w, h, hue) {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}" viewBox="0 0 ${w} ${h}">
<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="hsl(${hue} 80% 62%)"/><stop offset="1" stop-color="hsl(${hue + 60} 70% 42%)"/></linearGradient></defs>
<rect width="${w}" height="${h}" fill="url(#g)"/><circle cx="${w * 0.72}" cy="${h * 0.3}" r="${h * 0.12}" fill="#fff8"/>
<path d="M0 ${h} L${w * 0.35} ${h * 0.45} L${w * 0.6} ${h * 0.75} L${w * 0.8} ${h * 0.55} L${w} ${h} Z" fill="#0004"/>
<text x="12" y="${h - 12}" font-family="sans-serif" font-size="${Math.round(h / 10)}" fill="#fff">${label}</text></svg>`;
}

const ICON = `<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><circle cx="8" cy="8" r="7" fill="#2e90fa"/></svg>`;

export async function startFixtureServer() {
  const fixtures = new Map();
  let nextId = 1;
  const page = await readFile(path.join(DIST, 'index.html'), 'utf8').catch(() => {
    throw new Error(`${DIST}/index.html is missing: build the UI first (bash scripts/build-ui.sh)`);
  });
  const fakeShell = await readFile(path.join(here, 'fake-shell.js'), 'utf8');
  const requests = [];

  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    requests.push(url.pathname);
    const send = (status, type, body) => {
      res.writeHead(status, type ? { 'Content-Type': type, 'Cache-Control': 'no-store' } : {});
      res.end(body);
    };
    if (url.pathname === '/index.html') {
      const config = fixtures.get(url.searchParams.get('fx')) ?? {};
      // The fake must exist before the module runs: inject it first in <head>.
      const inject = `<script>window.__FAKE_CONFIG__ = ${JSON.stringify(config).replace(/</g, '\\u003c')};</script>\n<script>${fakeShell}</script>`;
      return send(200, TYPES['.html'], page.replace('<head>', `<head>\n${inject}`));
    }
    const m = /^\/clipimg\/(thumb|full|link|icon)\/(.+)$/.exec(url.pathname);
    if (m) {
      const [, kind, rest] = m;
      if (kind === 'icon') {
        return rest === 'firefox' || rest === 'code' ? send(200, TYPES['.svg'], ICON) : send(404, null, '');
      }
      const id = Number(rest);
      if (kind === 'thumb') return send(200, TYPES['.svg'], picture(`#${id}`, 240, 128, (id * 47) % 360));
      if (kind === 'full') return send(200, TYPES['.svg'], picture(`clip ${id}`, 800, 600, (id * 47) % 360));
      return send(200, TYPES['.svg'], picture('preview', 800, 420, 200));
    }
    const file = path.normalize(path.join(DIST, url.pathname));
    if (!file.startsWith(DIST + path.sep)) return send(404, null, '');
    try {
      const body = await readFile(file);
      return send(200, TYPES[path.extname(file)] ?? 'application/octet-stream', body);
    } catch {
      return send(404, null, '');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    requests,
    // Registers a fake back end's start state; returns the page URL.
    page(config, hash = '') {
      const id = String(nextId++);
      fixtures.set(id, config);
      return `${origin}/index.html?fx=${id}${hash}`;
    },
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
