import { useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';

// Rows are at least this tall; unmeasured rows are assumed to be.
const ESTIMATED_ROW = 52;
const OVERSCAN_PX = 260;
const LIST_PADDING = 8;

// Renders only the rows near the viewport of a long list, with spacers for
// the rest. Heights of rows that were on screen are measured and remembered
// by key, so offsets (and scrolling to any index) stay exact for them.
export function ClipList({ items, keyOf, selectedIndex, listRef, renderRow, empty }) {
  const heights = useRef(new Map());
  const pendingScroll = useRef(-1);
  const [view, setView] = useState({ top: 0, height: 700 });
  const [measured, setMeasured] = useState(0);

  const n = items.length;
  const offsets = useMemo(() => {
    const o = new Float64Array(n + 1);
    for (let i = 0; i < n; i++) o[i + 1] = o[i] + (heights.current.get(keyOf(items[i])) ?? ESTIMATED_ROW);
    return o;
  }, [items, measured]);

  const lo = Math.max(0, view.top - LIST_PADDING - OVERSCAN_PX);
  const hi = view.top - LIST_PADDING + view.height + OVERSCAN_PX;
  let start = upperBound(offsets, lo) - 1;
  let end = upperBound(offsets, hi);
  start = Math.max(0, Math.min(start, n));
  end = Math.max(start, Math.min(end, n));

  const syncView = () => {
    const el = listRef.current;
    if (el && (el.scrollTop !== view.top || el.clientHeight !== view.height)) {
      setView({ top: el.scrollTop, height: el.clientHeight });
    }
  };

  useLayoutEffect(() => {
    const el = listRef.current;
    if (!el || typeof ResizeObserver === 'undefined') return undefined;
    const ro = new ResizeObserver(() => setView({ top: el.scrollTop, height: el.clientHeight }));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  // Measure what was rendered; a changed height renders again with exact offsets.
  useLayoutEffect(() => {
    const el = listRef.current;
    if (!el) return;
    let changed = false;
    const rows = el.children;
    for (let i = 0; i < rows.length; i++) {
      const row = rows[i];
      const idx = row.dataset.index;
      if (idx === undefined) continue;
      const item = items[+idx];
      if (!item) continue;
      const h = row.offsetHeight;
      const key = keyOf(item);
      if (heights.current.get(key) !== h) {
        heights.current.set(key, h);
        changed = true;
      }
    }
    if (changed) setMeasured((m) => m + 1);
    // A shorter list may have clamped the scroll position without a scroll event.
    syncView();
    if (pendingScroll.current >= 0) {
      const row = el.querySelector(`[data-index="${pendingScroll.current}"]`);
      if (row) {
        pendingScroll.current = -1;
        row.scrollIntoView({ block: 'nearest' });
        syncView();
      }
    }
  });

  // Bring the selected row into view by the least movement. A row outside the
  // rendered window is first approached by its computed offset.
  useLayoutEffect(() => {
    const el = listRef.current;
    if (!el || selectedIndex >= n) return;
    const row = el.querySelector(`[data-index="${selectedIndex}"]`);
    if (row) {
      row.scrollIntoView({ block: 'nearest' });
      syncView();
      return;
    }
    const top = offsets[selectedIndex] + LIST_PADDING;
    const bottom = offsets[selectedIndex + 1] + LIST_PADDING;
    if (top < el.scrollTop) el.scrollTop = top;
    else el.scrollTop = bottom - el.clientHeight;
    pendingScroll.current = selectedIndex;
    setView({ top: el.scrollTop, height: el.clientHeight });
  }, [selectedIndex]);

  if (n === 0) {
    return (
      <div class="list" ref={listRef}>
        {empty}
      </div>
    );
  }
  const rows = [];
  for (let i = start; i < end; i++) rows.push(renderRow(items[i], i));
  return (
    <div class="list" ref={listRef} onScroll={syncView}>
      <div class="list-spacer" style={{ height: `${offsets[start]}px` }} />
      {rows}
      <div class="list-spacer" style={{ height: `${offsets[n] - offsets[end]}px` }} />
    </div>
  );
}

// First index i with a[i] > x.
function upperBound(a, x) {
  let l = 0;
  let h = a.length;
  while (l < h) {
    const m = (l + h) >> 1;
    if (a[m] > x) h = m;
    else l = m + 1;
  }
  return l;
}
