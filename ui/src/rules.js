// Pure display rules shared by the panel's views. Nothing here talks to the
// back end; every rule is a function of a clip record as the list delivers it.

export const TYPE_LABELS = {
  text: 'Text',
  rich: 'Rich text',
  image: 'Image',
  file: 'File',
  link: 'Link',
  email: 'Email',
  color: 'Color',
};

// Glyph names of StrokeIcon per display type.
export const TYPE_ICONS = {
  text: 'text',
  rich: 'rich',
  image: 'image',
  file: 'file',
  link: 'link',
  email: 'email',
  color: 'color',
};

export const FILTERS = [
  { id: 'all', label: 'All', icon: 'all' },
  { id: 'text', label: 'Text', icon: 'text' },
  { id: 'rich', label: 'Rich text', icon: 'rich' },
  { id: 'image', label: 'Images', icon: 'image' },
  { id: 'file', label: 'Files', icon: 'file' },
  { id: 'link', label: 'Links', icon: 'link' },
  { id: 'color', label: 'Colors', icon: 'color' },
];

export const KEY_LABELS = {
  mod: 'Ctrl',
  shift: 'Shift',
  enter: 'Enter',
  tab: 'Tab',
  del: 'Del',
  esc: 'Esc',
};

export const keyCombo = (...names) => names.join('+');

const LINK_RE = /^https?:\/\/\S+$/i;
const EMAIL_RE = /^[^\s@]+@[^\s@]+\.[a-z]{2,}$/i;
const COLOR_RE =
  /^(#(?:[0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})|(?:rgba?|hsla?|hwb|lab|lch|oklab|oklch|color)\([^()]*\))$/i;

// The pattern alone admits values such as rgb(a, b, c); the engine's own CSS
// parser has the last word.
function cssAcceptsColor(t) {
  const css = globalThis.CSS;
  return !!(css && typeof css.supports === 'function' && css.supports('color', t));
}

function classifyUncached(clip) {
  if (clip.kind === 'image') return 'image';
  if (clip.kind === 'file') return 'file';
  const t = (clip.text ?? '').trim();
  if (LINK_RE.test(t)) return 'link';
  if (EMAIL_RE.test(t)) return 'email';
  if (COLOR_RE.test(t) && cssAcceptsColor(t)) return 'color';
  if (clip.rich) return 'rich';
  return 'text';
}

// Every list update brings new objects for the same clips, so results are
// cached by clip id and reused while the fields they depend on are equal.
// The caches are dropped whole when they outgrow any history the back end
// keeps (at most 10,000 clips).
const CACHE_LIMIT = 40000;
const typeCache = new Map();

export function classifyClip(clip) {
  const c = typeCache.get(clip.id);
  if (c !== undefined && c.kind === clip.kind && c.text === clip.text && c.rich === clip.rich) {
    c.text = clip.text; // equal content: hold the newest copy, let the old payload go
    return c.type;
  }
  const type = classifyUncached(clip);
  if (typeCache.size >= CACHE_LIMIT) typeCache.clear();
  typeCache.set(clip.id, { kind: clip.kind, text: clip.text, rich: clip.rich, type });
  return type;
}

export function matchesFilter(clip, filter) {
  if (filter === 'all') return true;
  const type = classifyClip(clip);
  if (filter === 'text') return type === 'text' || type === 'email';
  return type === filter;
}

const haystackCache = new Map();

function sameArray(a, b) {
  if (a === b) return true;
  if (!a || !b || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

function lowerFields(clip) {
  const fields = [];
  for (const f of [clip.text, clip.linkTitle, clip.ocrText, clip.sourceApp]) {
    if (f != null) fields.push(String(f).toLowerCase());
  }
  for (const p of clip.filePaths ?? []) fields.push(String(p).toLowerCase());
  return fields;
}

// The lower-cased fields a search looks at, joined by line feeds. A query
// from the single-line search field holds no line feed, so it cannot match
// across two fields; matchesSearch checks field by field when it does.
export function searchFields(clip) {
  const c = haystackCache.get(clip.id);
  if (
    c !== undefined &&
    c.text === clip.text &&
    c.linkTitle === clip.linkTitle &&
    c.ocrText === clip.ocrText &&
    c.sourceApp === clip.sourceApp &&
    sameArray(c.filePaths, clip.filePaths)
  ) {
    c.text = clip.text;
    c.linkTitle = clip.linkTitle;
    c.ocrText = clip.ocrText;
    c.sourceApp = clip.sourceApp;
    c.filePaths = clip.filePaths;
    return c.joined;
  }
  const joined = lowerFields(clip).join('\n');
  if (haystackCache.size >= CACHE_LIMIT) haystackCache.clear();
  haystackCache.set(clip.id, {
    text: clip.text,
    linkTitle: clip.linkTitle,
    ocrText: clip.ocrText,
    sourceApp: clip.sourceApp,
    filePaths: clip.filePaths,
    joined,
  });
  return joined;
}

export function matchesSearch(clip, q) {
  if (q === '') return true;
  if (q.includes('\n')) return lowerFields(clip).some((f) => f.includes(q));
  return searchFields(clip).includes(q);
}

export function formatBytes(n) {
  if (n == null) return null;
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${Math.round(n / 1024)} KB`;
  return `${(n / (1024 * 1024)).toFixed(1)} MB`;
}

export function formatRelativeTime(copied, now) {
  const s = Math.max(0, Math.floor((now - copied) / 1000));
  if (s < 60) return 'Just now';
  if (s < 3600) return `${Math.floor(s / 60)}m ago`;
  if (s < 86400) return `${Math.floor(s / 3600)}h ago`;
  return `${Math.floor(s / 86400)}d ago`;
}

let numberFormat = null;

// Digit grouping in the user's locale (1,000 in English).
export function formatNumber(n) {
  if (numberFormat === null) numberFormat = new Intl.NumberFormat();
  return numberFormat.format(n);
}

export function formatCount(n, word) {
  return `${formatNumber(n)} ${word}${n === 1 ? '' : 's'}`;
}

export function rowTitle(clip, shownMasked) {
  const source = shownMasked && clip.masked ? clip.masked : (clip.text ?? '');
  return source
    .trim()
    .replace(/\r?\n+/g, ' \u21a9 ')
    .replace(/[ \t]+/g, ' ');
}

export function looksLikeCode(text) {
  return /\n|^\s{2,}|[{};<>=]|\$ |=>/m.test(text.trim());
}

// home: the user's own home folder, shortened as well; "/" is never shortened.
export function shortenHomePath(path, home = '') {
  const h = String(home ?? '').replace(/\/+$/, '');
  if (h !== '' && (path === h || path.startsWith(`${h}/`))) return `~${path.slice(h.length)}`;
  return path.replace(/^\/Users\/[^/]+/, '~');
}
