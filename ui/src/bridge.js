// The only module that touches the window shell's page bridge. Everything
// else in the UI talks to the back end through these functions.

const shell = () => window.__QUENDARO__;

// Read synchronously at start, before the first render.
export function windowLabel() {
  return shell()?.label ?? 'main';
}

export function appVersion() {
  return shell()?.version ?? '';
}

// The user's home folder as the back end sees it ("" when unknown).
export function homeDir() {
  return shell()?.home ?? '';
}

export function invoke(cmd, args = {}) {
  return shell().invoke(cmd, args);
}

// Resolves with a function that stops listening.
export function listen(event, handler) {
  return shell().listen(event, handler);
}

export function closeWindow() {
  return shell().closeWindow();
}

let clipimgBase = null;

function clipimg() {
  if (clipimgBase === null) {
    const base = shell().convertFileSrc('', 'clipimg');
    clipimgBase = base.endsWith('/') ? base : `${base}/`;
  }
  return clipimgBase;
}

// kind is "thumb", "full" or "link".
export function clipImageUrl(kind, id) {
  return `${clipimg()}${kind}/${id}`;
}

export function sourceIconUrl(key) {
  return `${clipimg()}icon/${encodeURIComponent(key)}`;
}

// A rejected command carries the back end's text; show it as it stands.
export function errorText(err) {
  if (err instanceof Error) return err.message;
  return String(err);
}
