import { isSuperKey } from './accelerator.js';

// Whether Super is down, from its own keydown and keyup (the keys pressed
// with it do not report it on X11). Attached before the views mount, in the
// capturing phase, so it sees every key before a view's listener stops it.
let held = false;

export function watchSuperKey(target) {
  target.addEventListener(
    'keydown',
    (e) => {
      if (isSuperKey(e)) held = true;
    },
    true,
  );
  target.addEventListener(
    'keyup',
    (e) => {
      if (isSuperKey(e)) held = false;
    },
    true,
  );
  // A release while another window has the keyboard never arrives here.
  target.addEventListener('blur', () => {
    held = false;
  });
}

export function superHeld() {
  return held;
}
