import { Component } from 'preact';
import { useState } from 'preact/hooks';
import { clipImageUrl, sourceIconUrl } from '../bridge.js';
import { StrokeIcon } from '../icons.jsx';
import {
  KEY_LABELS,
  TYPE_ICONS,
  classifyClip,
  formatBytes,
  formatRelativeTime,
  keyCombo,
  rowTitle,
} from '../rules.js';

export const QUICK_SLOTS = 9;

// A title shows at most two lines; laying out the rest of a 2000-character
// text only to cut it off would cost a visible pause on long lists.
const TITLE_CHARS = 200;

const shortTitle = (t) => (t.length > TITLE_CHARS ? t.slice(0, TITLE_CHARS) : t);

// Clip ids whose source icon failed to load. Kept outside the row so the
// removal survives the row scrolling out of the rendered window and back.
const failedIcons = new Set();

function SourceIcon({ clip }) {
  const [, setFailed] = useState(false);
  if (!clip.sourceBundle || failedIcons.has(clip.id)) return null;
  return (
    <img
      class="source-icon"
      src={sourceIconUrl(clip.sourceBundle)}
      alt=""
      draggable={false}
      onError={() => {
        failedIcons.add(clip.id);
        setFailed(true);
      }}
    />
  );
}

function titleAndDetail(clip, type, masked) {
  if (type === 'image' || type === 'file') {
    const lines = (clip.text ?? '').split('\n');
    const title = lines.length > 1 ? `${lines[0]} + ${lines.length - 1} more` : lines[0];
    const parts = [];
    if (clip.width != null) parts.push(`${clip.width}\u00d7${clip.height}`);
    const size = formatBytes(clip.byteSize);
    if (size) parts.push(size);
    return [title, parts.join(', ')];
  }
  if (type === 'link') return [shortTitle(rowTitle(clip, masked)), clip.linkTitle || ''];
  return [shortTitle(rowTitle(clip, masked)), ''];
}

function IconBox({ clip, type, maskable }) {
  if (type === 'image') {
    return (
      <div class="clip-icon thumb">
        <img src={clipImageUrl('thumb', clip.id)} alt="" draggable={false} />
      </div>
    );
  }
  let content;
  if (type === 'color') content = <span class="swatch" style={{ background: clip.text.trim() }} />;
  else if (maskable) content = <StrokeIcon name="lock" size={14} />;
  else content = <StrokeIcon name={TYPE_ICONS[type]} size={15} />;
  return <div class={`clip-icon ${type}`}>{content}</div>;
}

function ClipRowView({ clip, index, now, active, masked, maskable, onHover, onPick, onToggleReveal }) {
  const type = classifyClip(clip);
  const [title, detail] = titleAndDetail(clip, type, masked);
  const meta = [clip.sourceApp, detail, formatRelativeTime(clip.copiedAt, now)]
    .filter(Boolean)
    .join(' \u00b7 ');
  return (
    <div
      class={active ? 'clip active' : 'clip'}
      data-index={index}
      onMouseMove={(e) => onHover(index, e)}
      onClick={() => onPick(index)}
    >
      <span class="slot wide">{index < QUICK_SLOTS ? keyCombo(KEY_LABELS.mod, String(index + 1)) : ''}</span>
      <IconBox clip={clip} type={type} maskable={maskable} />
      <div class="clip-main">
        <div class={detail ? 'clip-title' : 'clip-title two-lines'}>{title}</div>
        <div class="clip-meta">
          <SourceIcon clip={clip} />
          <span class="clip-meta-text">{meta}</span>
        </div>
      </div>
      {maskable && (
        <button
          class="reveal"
          title={masked ? 'Show' : 'Hide'}
          onClick={(e) => {
            e.stopPropagation();
            onToggleReveal(clip.id);
          }}
        >
          <StrokeIcon name={masked ? 'eye' : 'eye-off'} size={14} />
        </button>
      )}
    </div>
  );
}

// Rows re-render only when something they show changed; the callbacks are
// stable, so a list update that leaves a clip alone costs nothing here.
export class ClipRow extends Component {
  shouldComponentUpdate(next) {
    const p = this.props;
    return (
      p.clip !== next.clip ||
      p.index !== next.index ||
      p.now !== next.now ||
      p.active !== next.active ||
      p.masked !== next.masked ||
      p.maskable !== next.maskable
    );
  }

  render(props) {
    return <ClipRowView {...props} />;
  }
}
