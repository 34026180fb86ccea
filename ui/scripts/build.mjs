// Bundles the UI into dist/: one ES module and one stylesheet with
// content-hashed names under assets/, the page that references them, and the
// mark.
import * as esbuild from 'esbuild';
import { copyFile, mkdir, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const dist = path.join(root, 'dist');

await rm(dist, { recursive: true, force: true });
await mkdir(path.join(dist, 'assets'), { recursive: true });

const result = await esbuild.build({
  absWorkingDir: root,
  entryPoints: { index: 'src/main.jsx' },
  bundle: true,
  format: 'esm',
  target: ['es2020'],
  minify: true,
  jsx: 'automatic',
  jsxImportSource: 'preact',
  outdir: path.join(dist, 'assets'),
  entryNames: 'index-[hash]',
  assetNames: 'index-[hash]',
  metafile: true,
  legalComments: 'none',
  logLevel: 'warning',
});

const outputs = Object.keys(result.metafile.outputs).map((f) => path.relative(dist, path.resolve(root, f)));
const js = outputs.filter((f) => f.endsWith('.js'));
const css = outputs.filter((f) => f.endsWith('.css'));
if (js.length !== 1 || css.length !== 1) {
  throw new Error(`expected one script and one stylesheet, got ${outputs.join(', ')}`);
}

const html = `<!doctype html>
<html lang="en">
  <head>
    <meta charset="UTF-8" />
    <link rel="icon" type="image/svg+xml" href="/quendaro-mark.svg" />
    <meta name="viewport" content="width=device-width, initial-scale=1.0" />
    <title>Quendaro</title>
    <script type="module" crossorigin src="/${js[0]}"></script>
    <link rel="stylesheet" crossorigin href="/${css[0]}">
  </head>
  <body>
    <div id="root"></div>
  </body>
</html>
`;
await writeFile(path.join(dist, 'index.html'), html);
await copyFile(path.join(root, 'public', 'quendaro-mark.svg'), path.join(dist, 'quendaro-mark.svg'));
console.log(`ui: built dist/index.html, dist/${js[0]}, dist/${css[0]}`);
