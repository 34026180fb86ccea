import { useEffect, useRef, useState } from 'preact/hooks';
import { clipImageUrl, homeDir, invoke } from '../bridge.js';
import { AppMark, StrokeIcon } from '../icons.jsx';
import { usePageVisible } from '../visibility.js';
import {
  KEY_LABELS,
  TYPE_ICONS,
  TYPE_LABELS,
  classifyClip,
  formatBytes,
  formatCount,
  formatRelativeTime,
  keyCombo,
  looksLikeCode,
  shortenHomePath,
} from '../rules.js';

export const PREVIEW_TEXT_LIMIT = 50000;

function facts(clip, type, text) {
  if (type === 'image') {
    const out = [];
    if (clip.width != null) out.push(`${clip.width} \u00d7 ${clip.height}`);
    const size = formatBytes(clip.byteSize);
    if (size) out.push(size);
    return out;
  }
  if (type === 'file') {
    const out = [formatCount((clip.filePaths ?? []).length, 'file')];
    const size = formatBytes(clip.byteSize);
    if (size) out.push(size);
    return out;
  }
  const words = text.trim().split(/\s+/).filter(Boolean).length;
  return [
    formatCount(text.length, 'character'),
    formatCount(words, 'word'),
    formatCount(text.split('\n').length, 'line'),
  ];
}

function PreviewBody({ clip, type, text, masked, onReveal }) {
  if (masked) {
    return (
      <div class="preview-center">
        <div class="secret-badge">
          <StrokeIcon name="lock" size={18} />
        </div>
        <div class="mono">{clip.masked}</div>
        <button class="ghost-button" onClick={onReveal}>
          <StrokeIcon name="eye" size={13} /> Show secret
        </button>
      </div>
    );
  }
  if (type === 'image') {
    return (
      <div class="preview-image">
        <img src={clipImageUrl('full', clip.id)} alt="" draggable={false} />
      </div>
    );
  }
  if (type === 'file') {
    return (
      <ul class="preview-files">
        {(clip.filePaths ?? []).map((p, i) => (
          <li key={i}>
            <StrokeIcon name="file" size={14} />
            <span>{shortenHomePath(p, homeDir())}</span>
          </li>
        ))}
      </ul>
    );
  }
  if (type === 'color') {
    const t = text.trim();
    return (
      <div class="preview-center">
        <div class="big-swatch" style={{ background: t }} />
        <div class="mono">{t}</div>
      </div>
    );
  }
  if (type === 'link') {
    return (
      <div class="preview-link">
        {clip.linkImage && <img src={clipImageUrl('link', clip.id)} alt="" draggable={false} />}
        {clip.linkTitle && <div class="link-title">{clip.linkTitle}</div>}
        <div class="mono">{clip.text}</div>
      </div>
    );
  }
  const shown = text.length > PREVIEW_TEXT_LIMIT ? `${text.slice(0, PREVIEW_TEXT_LIMIT)}\u2026` : text;
  return <pre class={looksLikeCode(text) ? 'preview-text' : 'preview-text prose'}>{shown}</pre>;
}

export function PreviewPane({ clip, now, masked, autoPaste, onReveal, onCopyText, onAction, onDelete }) {
  const [fullText, setFullText] = useState(null);
  const fullTextRef = useRef(null);
  fullTextRef.current = fullText;
  const visible = usePageVisible();
  const id = clip ? clip.id : null;
  const truncated = !!clip?.truncated;

  // The whole text is asked for once per selection of a cut clip, and only
  // while the panel is on screen: list updates don't ask again, and a hidden
  // panel holds no whole text (it may be many megabytes).
  useEffect(() => {
    if (!visible) {
      setFullText(null);
      return undefined;
    }
    if (id === null || !truncated || fullTextRef.current?.id === id) return undefined;
    let wanted = true;
    invoke('get_clip_text', { id })
      .then((text) => {
        if (wanted && typeof text === 'string' && text !== '') setFullText({ id, text });
      })
      .catch(() => {});
    return () => {
      wanted = false;
    };
  }, [id, truncated, visible]);

  if (!clip) {
    return (
      <aside class="preview placeholder">
        <AppMark size={40} />
        <div>Nothing to preview</div>
      </aside>
    );
  }

  const type = classifyClip(clip);
  const text = fullText && fullText.id === clip.id ? fullText.text : (clip.text ?? '');
  const textLike = type !== 'image' && type !== 'file';
  const source = clip.sourceApp ? `from ${clip.sourceApp}` : '';
  const age = [source, formatRelativeTime(clip.copiedAt, now)].filter(Boolean).join(' \u00b7 ');
  const hasOcr = !!clip.ocrText;

  return (
    <aside class="preview">
      <div class="preview-head">
        <span class="kind">
          <StrokeIcon name={TYPE_ICONS[type]} size={13} />
          {TYPE_LABELS[type]}
        </span>
        <span class="muted grow">{age}</span>
        <button
          class="icon-button danger"
          title={`Delete (${keyCombo(KEY_LABELS.mod, KEY_LABELS.del)})`}
          onClick={onDelete}
        >
          <StrokeIcon name="trash" size={14} />
        </button>
      </div>
      <div class="preview-body">
        <PreviewBody clip={clip} type={type} text={text} masked={masked} onReveal={onReveal} />
      </div>
      {hasOcr && !masked && (
        <div class="ocr">
          <div class="ocr-label">
            <StrokeIcon name="scan" size={13} /> Text in image
          </div>
          <p>{clip.ocrText}</p>
        </div>
      )}
      <div class="preview-facts">{facts(clip, type, text).join(' \u00b7 ')}</div>
      <div class="actions">
        <button class="action primary" onClick={() => onAction('default')}>
          {autoPaste ? 'Paste' : 'Copy'} <kbd>{KEY_LABELS.enter}</kbd>
        </button>
        {autoPaste && (
          <button
            class="action"
            title={`Copy only (${keyCombo(KEY_LABELS.mod, 'C')})`}
            onClick={() => onAction('copy')}
          >
            <StrokeIcon name="copy" size={13} /> Copy
          </button>
        )}
        {textLike && clip.rich && (
          <button
            class="action"
            title={`Without formatting (${keyCombo(KEY_LABELS.shift, KEY_LABELS.enter)})`}
            onClick={() => onAction('plain')}
          >
            Plain text
          </button>
        )}
        {hasOcr && (
          <button class="action" onClick={onCopyText}>
            <StrokeIcon name="scan" size={13} /> Copy text
          </button>
        )}
      </div>
    </aside>
  );
}
