import { useEffect, useState } from 'preact/hooks';
import { appVersion, closeWindow, errorText, invoke } from '../bridge.js';
import { StrokeIcon } from '../icons.jsx';
import { listenAll } from '../listen.js';
import { formatNumber } from '../rules.js';
import { superHeld } from '../superkey.js';
import { ShortcutRecorder } from './ShortcutRecorder.jsx';
import { SETTINGS_TABS, historySizeChoices, tabFromHash } from './tabs.js';

function SettingGroup({ children }) {
  return <section class="group">{children}</section>;
}

function SettingRow({ label, hint, children }) {
  return (
    <div class="row-setting">
      <div class="row-label">
        <span>{label}</span>
        {hint && <small>{hint}</small>}
      </div>
      <div class="row-control">{children}</div>
    </div>
  );
}

function ToggleSwitch({ checked, onChange, name }) {
  return (
    <button
      role="switch"
      aria-checked={checked ? 'true' : 'false'}
      class={checked ? 'switch on' : 'switch'}
      data-setting={name}
      onClick={() => onChange(!checked)}
    >
      <span class="knob" />
    </button>
  );
}

function GeneralTab({ settings, saveChange, showError }) {
  const [limits, setLimits] = useState([]);
  useEffect(() => {
    invoke('desktop_limits')
      .then((list) => setLimits(Array.isArray(list) ? list : []))
      .catch(() => {});
  }, []);
  const toggle = (key) => (
    <ToggleSwitch name={key} checked={settings[key]} onChange={(v) => saveChange({ [key]: v })} />
  );
  return (
    <>
      <SettingGroup>
        <SettingRow label="Open Quendaro" hint="Shows the clipboard panel from any app.">
          <ShortcutRecorder
            value={settings.shortcut}
            onChange={(shortcut) => saveChange({ shortcut })}
            onTaken={showError}
          />
        </SettingRow>
        <SettingRow label="Launch at login" hint="Start Quendaro automatically when you log in.">
          {toggle('launchAtLogin')}
        </SettingRow>
      </SettingGroup>
      <SettingGroup>
        <SettingRow label="Paste automatically" hint="When off, choosing a clip only copies it.">
          {toggle('autoPaste')}
        </SettingRow>
        <SettingRow label="Show preview" hint="Show the full clip beside the list.">
          {toggle('showPreview')}
        </SettingRow>
      </SettingGroup>
      {limits.length > 0 && (
        <SettingGroup>
          {limits.map((message, i) => (
            <SettingRow key={i} label="On this desktop" hint={message}>
              <StrokeIcon name="warning" size={14} />
            </SettingRow>
          ))}
        </SettingGroup>
      )}
    </>
  );
}

const CLEAR_ARM_MS = 4000;

function ClipboardTab({ settings, saveChange }) {
  const [armed, setArmed] = useState(false);
  useEffect(() => {
    if (!armed) return undefined;
    const t = setTimeout(() => setArmed(false), CLEAR_ARM_MS);
    return () => clearTimeout(t);
  }, [armed]);
  const toggle = (key) => (
    <ToggleSwitch name={key} checked={settings[key]} onChange={(v) => saveChange({ [key]: v })} />
  );
  const clear = () => {
    if (!armed) {
      setArmed(true);
      return;
    }
    setArmed(false);
    invoke('clear_history').catch(() => {});
  };
  return (
    <>
      <SettingGroup>
        <SettingRow label="Save images" hint="Keep copied images in history.">
          {toggle('captureImages')}
        </SettingRow>
        <SettingRow
          label="Copy screenshots automatically"
          hint="New screenshots go straight to the clipboard and history."
        >
          {toggle('copyScreenshots')}
        </SettingRow>
        <SettingRow
          label="Recognize text in images"
          hint="Search images by the text in them and copy it out. Runs on your computer. Needs Tesseract installed."
        >
          {toggle('recognizeText')}
        </SettingRow>
        <SettingRow label="Link previews" hint="Show the page title and image for copied links.">
          {toggle('linkPreviews')}
        </SettingRow>
        <SettingRow label="History size" hint="Oldest clips are removed past this limit.">
          <select
            class="select"
            value={String(settings.historyLimit)}
            onChange={(e) => saveChange({ historyLimit: Number(e.currentTarget.value) })}
          >
            {historySizeChoices(settings.historyLimit).map((n) => (
              <option key={n} value={String(n)}>
                {formatNumber(n)} clips
              </option>
            ))}
          </select>
        </SettingRow>
      </SettingGroup>
      <SettingGroup>
        <SettingRow
          label="Hide passwords & API keys"
          hint="Passwords, tokens and card numbers show as dots until you click the eye."
        >
          {toggle('maskSensitive')}
        </SettingRow>
        <SettingRow
          label="Show during screen sharing"
          hint="X11 can't hide a window from screen shares and recordings, so the panel shows in them either way."
        >
          {toggle('showInScreenSharing')}
        </SettingRow>
      </SettingGroup>
      <SettingGroup>
        <SettingRow label="Clear history" hint="Removes every saved clip. This can't be undone.">
          <button class={armed ? 'button danger' : 'button'} onClick={clear}>
            {armed ? 'Click again to clear' : 'Clear history…'}
          </button>
        </SettingRow>
      </SettingGroup>
    </>
  );
}

export function SettingsView() {
  const [tab, setTab] = useState(() => tabFromHash(window.location.hash));
  const [settings, setSettings] = useState(null);
  const [error, setError] = useState(null);
  const [version, setVersion] = useState('');

  useEffect(() => {
    invoke('get_settings')
      .then((s) => setSettings(s))
      .catch(() => {});
    setVersion(appVersion());
    const stop = listenAll([
      ['settings-tab', (e) => setTab(e.payload)],
      ['settings-changed', (e) => setSettings(e.payload)],
    ]);
    const onKey = (e) => {
      if ((e.metaKey || superHeld()) && e.key.toLowerCase() === 'w') {
        e.preventDefault();
        closeWindow();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => {
      stop();
      window.removeEventListener('keydown', onKey);
    };
  }, []);

  const saveChange = (partial) => {
    if (!settings) return;
    invoke('update_settings', { settings: { ...settings, ...partial } })
      .then((reply) => {
        setSettings(reply);
        setError(null);
      })
      .catch((err) => setError(errorText(err)));
  };

  const active = SETTINGS_TABS.find((t) => t.id === tab);
  return (
    <div class="settings">
      <nav class="sidebar">
        {SETTINGS_TABS.map((t) => (
          <button
            key={t.id}
            class={t.id === tab ? 'nav-item on' : 'nav-item'}
            data-tab={t.id}
            onClick={() => setTab(t.id)}
          >
            <span class="nav-icon">
              <StrokeIcon name={t.icon} size={15} />
            </span>
            {t.label}
          </button>
        ))}
        <div class="sidebar-foot">Quendaro {version}</div>
      </nav>
      <main class="content">
        <h1>{active ? active.label : ''}</h1>
        {error !== null && (
          <div class="inline-error">
            <StrokeIcon name="warning" size={14} /> {error}
          </div>
        )}
        {settings && tab === 'general' && (
          <GeneralTab settings={settings} saveChange={saveChange} showError={setError} />
        )}
        {settings && tab === 'clipboard' && <ClipboardTab settings={settings} saveChange={saveChange} />}
      </main>
    </div>
  );
}
