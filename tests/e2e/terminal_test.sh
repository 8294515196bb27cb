#!/bin/bash
# Runs the built program in a real 80 x 25 terminal (tmux with the status
# line off) in an empty temporary directory and checks what a user sees:
# the framed main menu where it belongs, the bar moving, Esc and Ctrl-Esc
# ending the program with exit code 0, and the terminal settings unchanged.
set -euo pipefail

bin=$(realpath "$1")
work=$(mktemp -d)
sock="lintel-e2e-$$"
failures=0

cleanup() {
  tmux -L "$sock" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cat >"$work/tmux.conf" <<'CONF'
set -g status off
set -sg escape-time 10
set -g extended-keys on
CONF

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

screen_text() { tmux -L "$sock" capture-pane -p -t e2e; }

# wait_for TEXT: polls the pane until TEXT shows (10 s at most).
wait_for() {
  for _ in $(seq 100); do
    if screen_text | grep -qF -- "$1"; then return 0; fi
    sleep 0.1
  done
  fail "timed out waiting for '$1'"
  screen_text
  return 1
}

# wait_rc: waits for the program to end and prints its exit code.
wait_rc() {
  for _ in $(seq 100); do
    if [ -s "$work/rc" ]; then cat "$work/rc"; return 0; fi
    sleep 0.1
  done
  echo timeout
}

# start NAME: runs the program in a fresh pane, noting the terminal settings
# before and after it.
start() {
  rm -f "$work/rc" "$work/before" "$work/after"
  mkdir -p "$work/$1"
  cat >"$work/run.sh" <<RUN
cd "$work/$1"
stty -g >"$work/before"
"$bin"
echo \$? >"$work/rc.tmp"
stty -g >"$work/after"
mv "$work/rc.tmp" "$work/rc"
sleep 60
RUN
  tmux -L "$sock" -f "$work/tmux.conf" new-session -d -s e2e -x 80 -y 25 \
    "bash $work/run.sh"
}

stop() { tmux -L "$sock" kill-server 2>/dev/null || true; }

check_ended() {
  local rc
  rc=$(wait_rc)
  [ "$rc" = 0 ] || fail "$1: exit code $rc, expected 0"
  if ! cmp -s "$work/before" "$work/after"; then
    fail "$1: terminal settings changed: $(cat "$work/before") -> $(cat "$work/after")"
  fi
}

# Row R (1-based) of the pane, columns C1..C2 (1-based), counted in
# characters (the frame is UTF-8).
export LC_ALL=C.UTF-8
cut_row() {
  local line
  line=$(screen_text | sed -n "${1}p")
  printf '%s' "${line:$(($2 - 1)):$(($3 - $2 + 1))}"
}

# 0. Arguments: a usage error names the argument it did not expect.
for args in "extra" "--help extra" "--version extra"; do
  # shellcheck disable=SC2086
  if "$bin" $args >"$work/out" 2>"$work/err"; then rc=0; else rc=$?; fi
  [ "$rc" = 2 ] || fail "lintel $args: exit code $rc, expected 2"
  grep -qF "unexpected argument 'extra'" "$work/err" ||
    fail "lintel $args: $(head -1 "$work/err")"
done

# 1. First start: the menu, framed at rows 2-18, columns 20-60; Esc ends it.
start first
if wait_for "View / Edit Database by Door Name"; then
  top=$(cut_row 2 20 60)
  bottom=$(cut_row 18 20 60)
  [ "$top" = "╔═══════════════════════════════════════╗" ] || fail "frame top: '$top'"
  [ "$bottom" = "╚═══════════════════════════════════════╝" ] || fail "frame bottom: '$bottom'"
  [ "$(cut_row 3 20 20)$(cut_row 3 60 60)" = "║║" ] || fail "frame sides on row 3"
  [ "$(cut_row 9 23 57)" = " View / Edit Database by Door Name " ] || fail "item 1: '$(cut_row 9 23 57)'"
  [ "$(cut_row 17 37 42)" = " Quit " ] || fail "item 5: '$(cut_row 17 37 42)'"
  [ "$(cut_row 7 37 44)" = "$(date +%m/%d/%y | sed 's/^0/ /')" ] || fail "date: '$(cut_row 7 37 44)'"
  for f in LN.DAT LN.K01 LN.K02 LN.MEM; do
    [ -f "$work/first/$f" ] || fail "first run did not create $f"
  done
  tmux -L "$sock" send-keys -t e2e Escape
  check_ended "Esc"
fi
stop

# 2. Down twice then Ctrl-Esc as a real key.
start second
if wait_for "Print Door Master List"; then
  tmux -L "$sock" send-keys -t e2e Down Down
  sleep 0.3
  tmux -L "$sock" send-keys -t e2e C-Escape
  check_ended "Ctrl-Esc"
fi
stop

# 3. q moves the bar to Quit; Enter ends the program.
start third
if wait_for "About the Program"; then
  tmux -L "$sock" send-keys -t e2e q
  sleep 0.3
  [ -s "$work/rc" ] && fail "q alone ended the program"
  tmux -L "$sock" send-keys -t e2e Enter
  check_ended "Quit"
fi
stop

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "terminal test passed"
