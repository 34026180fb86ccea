#!/usr/bin/env bash
set -eu
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -n "${DISPLAY:-}" ] || fail "no DISPLAY"
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || fail "no EWMH window manager"
dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.ListNames >/dev/null || fail "no session bus"
case "$HOME" in "$QUENDARO_TEST_ROOT"/*) ;; *) fail "HOME is not private: $HOME";; esac
# Clipboard round trip through two real peers.
printf 'harness-ok' | xclip -selection clipboard -i
[ "$(xsel --clipboard --output)" = "harness-ok" ] || fail "clipboard round trip"
echo "1 passed, 0 failed"
