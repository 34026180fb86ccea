// Clip records as the back end's clip list carries them.
export const NOW = Date.now();

let nextId = 1000;

export function clip(over = {}) {
  return {
    id: nextId++,
    kind: 'text',
    text: '',
    truncated: false,
    rich: false,
    width: null,
    height: null,
    byteSize: null,
    filePaths: [],
    sourceApp: null,
    sourceBundle: null,
    copiedAt: Date.now() - 30_000,
    masked: null,
    linkTitle: null,
    linkImage: false,
    ocrText: null,
    ...over,
  };
}

// One clip of every display type, newest first.
export function mixedHistory(NOW = Date.now()) {
  return [
    clip({ id: 9, text: 'Quarterly report draft — please review before Friday.', sourceApp: 'Firefox', sourceBundle: 'firefox', copiedAt: NOW - 20_000 }),
    clip({ id: 8, text: '<p>Shipping <b>notes</b></p>', rich: true, sourceApp: 'Code', sourceBundle: 'code', copiedAt: NOW - 5 * 60_000 }),
    clip({ id: 7, kind: 'image', text: 'Image (800×600)', width: 800, height: 600, byteSize: 1_258_291, sourceApp: 'Screenshot', copiedAt: NOW - 2 * 3600_000, ocrText: 'INVOICE 2291\nTotal 42.00' }),
    clip({ id: 6, kind: 'file', text: 'report.pdf\nbudget.xlsx\nnotes.txt', filePaths: ['/Users/ada/report.pdf', '/home/ada/budget.xlsx', '/tmp/notes.txt'], byteSize: 52_000, sourceApp: 'Files', sourceBundle: 'nautilus', copiedAt: NOW - 26 * 3600_000 }),
    clip({ id: 5, text: 'https://example.com/articles/clipboard', linkTitle: 'Example article', linkImage: true, sourceApp: 'Firefox', sourceBundle: 'firefox', copiedAt: NOW - 3 * 86400_000 }),
    clip({ id: 4, text: 'ada@example.org', copiedAt: NOW - 4 * 86400_000 }),
    clip({ id: 3, text: '#ff6b2c', sourceApp: 'Code', sourceBundle: 'code', copiedAt: NOW - 5 * 86400_000 }),
    clip({ id: 2, text: 'sk_live_51HxQabcdefghijklmnop', masked: '••••••••', sourceApp: 'Terminal', copiedAt: NOW - 6 * 86400_000 }),
    clip({ id: 1, text: 'function add(a, b) {\n  return a + b;\n}', sourceApp: 'Code', sourceBundle: 'code', copiedAt: NOW - 7 * 86400_000 }),
  ];
}
