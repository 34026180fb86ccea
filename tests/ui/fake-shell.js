// A stand-in for the window shell's page bridge, defined before the app
// script runs. It answers the commands from window.__FAKE_CONFIG__, records
// every call and lets the test send events.
(function () {
  const config = window.__FAKE_CONFIG__ || {};
  const defaults = {
    shortcut: 'CommandOrControl+Shift+V',
    launchAtLogin: false,
    autoPaste: true,
    captureImages: true,
    showPreview: true,
    historyLimit: 1000,
    copyScreenshots: false,
    linkPreviews: false,
    recognizeText: true,
    maskSensitive: true,
    showInScreenSharing: false,
  };
  const fake = (window.__fake = {
    calls: [],
    listeners: {},
    history: config.history || [],
    settings: Object.assign({}, defaults, config.settings || {}),
    fullTexts: config.fullTexts || {},
    limits: config.limits || [],
    // command -> error text: the command is rejected with it.
    errors: config.errors || {},
    closed: 0,
    emit(event, payload) {
      for (const h of Array.from(fake.listeners[event] || [])) h({ event, payload });
    },
    callsOf(cmd) {
      return fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    },
  });

  function answer(cmd, args) {
    if (fake.errors[cmd] !== undefined) throw new Error(fake.errors[cmd]);
    switch (cmd) {
      case 'get_history':
        return fake.history;
      case 'get_settings':
        return fake.settings;
      case 'update_settings':
        fake.settings = Object.assign({}, args.settings);
        fake.emit('settings-changed', fake.settings);
        return fake.settings;
      case 'get_clip_text': {
        const t = fake.fullTexts[args.id];
        return t === undefined ? null : t;
      }
      case 'delete_clip':
        fake.history = fake.history.filter((c) => c.id !== args.id);
        fake.emit('clipboard-updated', fake.history);
        return null;
      case 'clear_history':
        fake.history = [];
        fake.emit('clipboard-updated', []);
        return null;
      case 'desktop_limits':
        return fake.limits;
      default:
        return null;
    }
  }

  window.__QUENDARO__ = {
    label: config.label === undefined ? 'main' : config.label,
    version: '1.0.30',
    home: config.home === undefined ? '/home/ada' : config.home,
    invoke(cmd, args) {
      const a = JSON.parse(JSON.stringify(args === undefined ? {} : args));
      fake.calls.push({ cmd, args: a });
      return new Promise((resolve, reject) => {
        setTimeout(() => {
          try {
            const v = answer(cmd, a);
            resolve(v === undefined ? null : JSON.parse(JSON.stringify(v)));
          } catch (err) {
            reject(err);
          }
        }, 0);
      });
    },
    listen(event, handler) {
      (fake.listeners[event] = fake.listeners[event] || new Set()).add(handler);
      return Promise.resolve(() => fake.listeners[event].delete(handler));
    },
    closeWindow() {
      fake.closed += 1;
      return Promise.resolve();
    },
    convertFileSrc(path, scheme) {
      return `${location.origin}/${scheme}/${path}`;
    },
    shellOp() {
      return Promise.reject(new Error('not supported'));
    },
  };
})();
