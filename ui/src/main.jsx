import { render } from 'preact';
import { windowLabel } from './bridge.js';
import { PanelView } from './panel/PanelView.jsx';
import { SettingsView } from './settings/SettingsView.jsx';
import { watchSuperKey } from './superkey.js';
import './styles/theme.css';
import './styles/panel.css';
import './styles/settings.css';

watchSuperKey(window);
const label = windowLabel();
document.body.setAttribute('data-window', label);
render(label === 'settings' ? <SettingsView /> : <PanelView />, document.getElementById('root'));
