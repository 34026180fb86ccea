import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge.js';
import { AppMark, StrokeIcon } from '../icons.jsx';
import { listenAll } from '../listen.js';
import { pageVisible } from '../visibility.js';
import {
  FILTERS,
  KEY_LABELS,
  classifyClip,
  formatCount,
  keyCombo,
  matchesFilter,
  matchesSearch,
  searchFields,
} from '../rules.js';
import { ClipList } from './ClipList.jsx';
import { ClipRow } from './ClipRow.jsx';
import { PreviewPane } from './PreviewPane.jsx';
import { ShortcutsMenu } from './ShortcutsMenu.jsx';
import { handlePanelKey } from './keyboard.js';

const TOAST_MS = 1600;
const DELETE_ARM_MS = 3000;
const WARM_SLICE = 500;

const clipKey = (clip) => clip.id;

export function PanelView() {
  const [clips, setClips] = useState([]);
  const [query, setQuery] = useState('');
  const [filter, setFilterState] = useState('all');
  const [selected, setSelected] = useState(0);
  const [settings, setSettings] = useState(null);
  const [now, setNow] = useState(() => Date.now());
  const [pinned, setPinned] = useState(false);
  const [revealed, setRevealed] = useState(() => new Set());
  const [popover, setPopover] = useState(null);
  const [toast, setToast] = useState(null);
  const [deleteArmed, setDeleteArmed] = useState(false);
  const [updateVersion, setUpdateVersion] = useState(null);
  const lastPointer = useRef(null);
  const searchRef = useRef(null);
  const listRef = useRef(null);
  const helpRef = useRef(null);

  const changeQuery = (q) => {
    setQuery(q);
    setSelected(0);
  };
  const setFilter = (f) => {
    setFilterState(f);
    setSelected(0);
  };

  // Typing on narrows the last result: a clip that matches the longer query
  // also matched the shorter one, so only the last result needs a look.
  const lastSearch = useRef({ clips: null, filter: null, q: '', result: [] });
  const visible = useMemo(() => {
    const q = query.trim().toLowerCase();
    if (filter === 'all' && q === '') return clips;
    const last = lastSearch.current;
    const source =
      last.clips === clips && last.filter === filter && last.q !== '' && q.startsWith(last.q)
        ? last.result
        : clips;
    const result = source.filter((c) => matchesFilter(c, filter) && matchesSearch(c, q));
    lastSearch.current = { clips, filter, q, result };
    return result;
  }, [clips, filter, query]);
  const selectedIndex = Math.min(selected, Math.max(visible.length - 1, 0));
  const selectedClip = visible.length ? visible[selectedIndex] : null;
  const showPreview = settings ? settings.showPreview : true;
  const autoPaste = settings ? settings.autoPaste : true;
  const maskOn = settings ? settings.maskSensitive : true;
  const isMaskable = (clip) => maskOn && typeof clip.masked === 'string' && clip.masked !== '';

  // Operations read the latest values through this ref, so the callbacks
  // handed to rows stay stable across renders.
  const cur = useRef(null);

  const showToast = (text) => setToast(text);

  const pickClip = (clip, action = 'default') => {
    if (!clip) return;
    const c = cur.current;
    const quiet = !(c.pinned || action === 'copy' || !c.autoPaste);
    invoke('paste_clip', { id: clip.id, action })
      .then(() => {
        if (!quiet) showToast('Copied');
      })
      .catch((err) => showToast(errorText(err)));
  };

  const copyImageText = (clip) => {
    if (!clip || !clip.ocrText) return;
    invoke('copy_image_text', { id: clip.id })
      .then(() => showToast('Copied text from image'))
      .catch((err) => showToast(errorText(err)));
  };

  const deleteClip = (clip) => {
    invoke('delete_clip', { id: clip.id }).catch(() => {});
  };

  const deleteAll = () => {
    const c = cur.current;
    if (c.clips.length === 0) return;
    if (!c.deleteArmed) {
      c.deleteArmed = true;
      setDeleteArmed(true);
      return;
    }
    c.deleteArmed = false;
    setDeleteArmed(false);
    invoke('clear_history')
      .then(() => showToast('History cleared'))
      .catch(() => {});
  };

  const togglePin = () => {
    const next = !cur.current.pinned;
    cur.current.pinned = next;
    setPinned(next);
    invoke('set_pinned', { pinned: next }).catch(() => {});
  };

  const openSettings = () => {
    invoke('open_settings').catch(() => {});
  };

  const saveSetting = (partial) => {
    const s = cur.current.settings;
    if (!s) return;
    invoke('update_settings', { settings: { ...s, ...partial } })
      .then((reply) => setSettings(reply))
      .catch(() => {});
  };

  const toggleReveal = useCallback((id) => {
    setRevealed((prev) => {
      const next = new Set(prev);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  }, []);

  const pointerMoved = (e) => {
    const pos = `${e.screenX},${e.screenY}`;
    const moved = lastPointer.current !== null && lastPointer.current !== pos;
    lastPointer.current = pos;
    return moved;
  };

  const onRowHover = useCallback((index, e) => {
    if (pointerMoved(e) && index !== cur.current.selectedIndex) setSelected(index);
  }, []);
  const onRowPick = useCallback((index) => {
    cur.current.pickClip(cur.current.visible[index], 'default');
  }, []);

  cur.current = {
    clips,
    visible,
    selectedIndex,
    selectedClip,
    query,
    filter,
    popover,
    pinned,
    autoPaste,
    settings,
    deleteArmed,
    searchInput: searchRef.current,
    pickClip,
    openSettings,
    togglePin,
    deleteAll,
    deleteClip,
    setSelected,
    setFilter,
    closePopover: () => setPopover(null),
    hidePanel: () => invoke('hide_panel').catch(() => {}),
    appendToQuery: (ch) => {
      changeQuery(cur.current.query + ch);
      cur.current.query += ch;
      searchRef.current?.focus();
    },
  };

  // While the page is hidden a new list is only kept, not rendered:
  // rebuilding a long list on every copy was most of a copy's cost. The
  // newest one is rendered when the panel is shown.
  const pendingClips = useRef(null);

  useEffect(() => {
    const receiveClips = (list) => {
      if (pageVisible()) {
        pendingClips.current = null;
        setClips(list);
      } else {
        pendingClips.current = list;
      }
    };
    const renderPendingClips = () => {
      if (pendingClips.current === null) return;
      setClips(pendingClips.current);
      pendingClips.current = null;
    };
    const onVisibility = () => {
      if (pageVisible()) renderPendingClips();
    };
    // Captured on the window, ahead of the views' own listeners: the preview
    // must see the newest list when it sees the page visible.
    window.addEventListener('visibilitychange', onVisibility, true);
    searchRef.current?.focus();
    invoke('get_history')
      .then((list) => setClips(list ?? []))
      .catch(() => {});
    invoke('get_settings')
      .then((s) => setSettings(s))
      .catch(() => {});
    const stop = listenAll([
      ['clipboard-updated', (e) => receiveClips(e.payload ?? [])],
      ['settings-changed', (e) => setSettings(e.payload)],
      ['update-ready', (e) => setUpdateVersion(e.payload)],
      [
        'panel-shown',
        () => {
          // Sent just before the window maps, so the newest list is in place
          // by the first frame.
          renderPendingClips();
          lastPointer.current = null;
          setQuery('');
          setFilterState('all');
          setSelected(0);
          setPopover(null);
          setRevealed(new Set());
          setNow(Date.now());
          searchRef.current?.focus();
        },
      ],
    ]);
    const onKey = (e) => handlePanelKey(e, cur.current);
    window.addEventListener('keydown', onKey);
    return () => {
      stop();
      window.removeEventListener('visibilitychange', onVisibility, true);
      window.removeEventListener('keydown', onKey);
    };
  }, []);

  // Prepare the search and type caches for new clips in small slices between
  // events, so the first keystroke after a list update stays quick.
  useEffect(() => {
    let i = 0;
    let timer = 0;
    const step = () => {
      const end = Math.min(i + WARM_SLICE, clips.length);
      for (; i < end; i++) {
        searchFields(clips[i]);
        classifyClip(clips[i]);
      }
      if (i < clips.length) timer = setTimeout(step, 0);
    };
    timer = setTimeout(step, 0);
    return () => clearTimeout(timer);
  }, [clips]);

  useEffect(() => {
    if (!toast) return undefined;
    const t = setTimeout(() => setToast(null), TOAST_MS);
    return () => clearTimeout(t);
  }, [toast]);

  useEffect(() => {
    if (!deleteArmed) return undefined;
    const t = setTimeout(() => {
      cur.current.deleteArmed = false;
      setDeleteArmed(false);
    }, DELETE_ARM_MS);
    return () => clearTimeout(t);
  }, [deleteArmed]);

  const onPanelMouseDown = (e) => {
    if (popover && helpRef.current && !helpRef.current.contains(e.target)) setPopover(null);
  };

  const filterLabel = FILTERS.find((f) => f.id === filter)?.label ?? '';
  const emptyState = (
    <div class="empty">
      <StrokeIcon name="clipboard" size={30} />
      {query !== '' || filter !== 'all' ? (
        <>
          <div class="empty-title">No matches</div>
          <div>Try another search or filter.</div>
        </>
      ) : (
        <>
          <div class="empty-title">Nothing copied yet</div>
          <div>Copy text, images or files and they land here.</div>
        </>
      )}
    </div>
  );

  const renderRow = (clip, index) => {
    const maskable = isMaskable(clip);
    return (
      <ClipRow
        key={clip.id}
        clip={clip}
        index={index}
        now={now}
        active={index === selectedIndex}
        masked={maskable && !revealed.has(clip.id)}
        maskable={maskable}
        onHover={onRowHover}
        onPick={onRowPick}
        onToggleReveal={toggleReveal}
      />
    );
  };

  const selectedMasked = selectedClip ? isMaskable(selectedClip) && !revealed.has(selectedClip.id) : false;

  return (
    <div class="panel" onMouseDown={onPanelMouseDown}>
      <nav class="rail" aria-label="Filter by type" data-drag-region>
        <div class="rail-mark" title="Quendaro" data-drag-region>
          <AppMark size={22} />
        </div>
        {FILTERS.map((f) => (
          <button
            key={f.id}
            class={f.id === filter ? 'rail-button on' : 'rail-button'}
            title={`${f.label} (${KEY_LABELS.tab})`}
            aria-pressed={f.id === filter ? 'true' : 'false'}
            tabIndex={-1}
            data-filter={f.id}
            onClick={() => {
              setFilter(f.id);
              searchRef.current?.focus();
            }}
          >
            <StrokeIcon name={f.icon} size={17} />
          </button>
        ))}
        <div class="rail-spacer" data-drag-region />
        <button
          class={deleteArmed ? 'rail-button clear confirming' : 'rail-button clear'}
          title={
            deleteArmed
              ? 'Click again to delete all clips'
              : `Delete all (${keyCombo(KEY_LABELS.mod, KEY_LABELS.shift, KEY_LABELS.del)})`
          }
          disabled={clips.length === 0}
          tabIndex={-1}
          onClick={deleteAll}
        >
          <StrokeIcon name="trash" size={17} />
        </button>
        <button
          class={pinned ? 'rail-button pin on' : 'rail-button pin'}
          title={`Keep on top (${keyCombo(KEY_LABELS.mod, 'P')})`}
          aria-pressed={pinned ? 'true' : 'false'}
          tabIndex={-1}
          onClick={togglePin}
        >
          <StrokeIcon name="pin" size={17} />
        </button>
        <button
          class="rail-button settings-button"
          title={`Settings (${keyCombo(KEY_LABELS.mod, ',')})`}
          tabIndex={-1}
          onClick={openSettings}
        >
          <StrokeIcon name="settings" size={17} />
        </button>
      </nav>
      <section class="main">
        <header class="searchbar" data-drag-region>
          <StrokeIcon name="search" size={17} className="search-icon" />
          {filter !== 'all' && (
            <button class="token" title="Show all" onClick={() => setFilter('all')}>
              {filterLabel} <span aria-hidden="true">×</span>
            </button>
          )}
          <input
            ref={searchRef}
            class="search"
            autoFocus
            spellcheck={false}
            placeholder="Search your clipboard"
            value={query}
            onInput={(e) => changeQuery(e.currentTarget.value)}
          />
          <div class="mode" role="radiogroup" aria-label="When you pick a clip">
            <button
              role="radio"
              aria-checked={autoPaste ? 'true' : 'false'}
              class={autoPaste ? 'on' : undefined}
              title="Paste into the app you were using"
              tabIndex={-1}
              onClick={() => saveSetting({ autoPaste: true })}
            >
              Paste
            </button>
            <button
              role="radio"
              aria-checked={autoPaste ? 'false' : 'true'}
              class={autoPaste ? undefined : 'on'}
              title="Only copy to the clipboard"
              tabIndex={-1}
              onClick={() => saveSetting({ autoPaste: false })}
            >
              Copy
            </button>
          </div>
        </header>
        <div class={showPreview ? 'body split' : 'body'}>
          <ClipList
            items={visible}
            keyOf={clipKey}
            selectedIndex={selectedIndex}
            listRef={listRef}
            renderRow={renderRow}
            empty={emptyState}
          />
          {showPreview && (
            <PreviewPane
              clip={selectedClip}
              now={now}
              masked={selectedMasked}
              autoPaste={autoPaste}
              onReveal={() => selectedClip && toggleReveal(selectedClip.id)}
              onCopyText={() => copyImageText(selectedClip)}
              onAction={(action) => pickClip(selectedClip, action)}
              onDelete={() => selectedClip && deleteClip(selectedClip)}
            />
          )}
        </div>
        <footer class="statusbar">
          <span class="count">{formatCount(visible.length, 'clip')}</span>
          {visible.length > 0 && (
            <>
              <span class="hint">
                <kbd>{KEY_LABELS.enter}</kbd> {autoPaste ? 'paste' : 'copy'}
              </span>
              <span class="hint">
                <kbd>{KEY_LABELS.mod}</kbd>
                <kbd>1</kbd>–<kbd>9</kbd> quick paste
              </span>
            </>
          )}
          <span class="grow" />
          {updateVersion && (
            <button
              class="update"
              title={`Quendaro ${updateVersion} is installed`}
              onClick={() => invoke('restart_app').catch(() => {})}
            >
              Update ready · Restart
            </button>
          )}
          <div class="help" ref={helpRef}>
            <button
              class={popover === 'shortcuts' ? 'icon-button on' : 'icon-button'}
              title="Keyboard shortcuts"
              onClick={() => setPopover(popover === 'shortcuts' ? null : 'shortcuts')}
            >
              <StrokeIcon name="help" size={15} />
            </button>
            {popover === 'shortcuts' && <ShortcutsMenu />}
          </div>
        </footer>
      </section>
      {toast && <div class="toast">{toast}</div>}
    </div>
  );
}
