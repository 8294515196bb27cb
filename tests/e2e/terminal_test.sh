#!/bin/bash
# Runs the built program in a real 80 x 25 terminal (tmux with the status
# line off) in temporary directories and checks what a user sees and what a
# real process leaves on disk: the framed main menu where it belongs, the bar
# moving, Esc and Ctrl-Esc ending the program with exit code 0, the terminal
# settings unchanged, the door lists on an empty catalogue, a door that
# survives SIGKILL right after its form closes, a memo on the info screen,
# the master list's bytes, damage found and repaired, a bracketed paste, a
# resize, the break key, SIGHUP, SIGTERM and SIGQUIT after a save and a
# closed terminal (the key files left clean), and a full disk at Quit (as
# root, on a small tmpfs filled by the store's test writer, the second
# argument).
set -euo pipefail

bin=$(realpath "$1")
writer=$(realpath "${2:-}" 2>/dev/null || true)
work=$(mktemp -d "${TMPDIR:-/tmp}/lintel-e2e.XXXXXX")
sock="$work/tmux.sock"  # in the scratch folder, so it goes with it
failures=0

# The program and its pane may outlive the terminal for a moment, still
# writing in $work.
full_mount=""
cleanup() {
  stop || true
  [ -z "$full_mount" ] || umount "$full_mount" 2>/dev/null || true
  for _ in $(seq 10); do
    rm -rf "$work" 2>/dev/null && return 0
    sleep 0.2
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

cat >"$work/tmux.conf" <<'CONF'
set -g status off
set -sg escape-time 10
set -g extended-keys on
CONF

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

screen_text() { tmux -S "$sock" capture-pane -p -t e2e; }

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

# start NAME: runs the program in a fresh pane in directory $work/NAME,
# noting the terminal settings before and after it and its process id in
# $work/pid. The master list goes to the file $work/NAME.prn.
start() {
  rm -f "$work/rc" "$work/before" "$work/after" "$work/pid"
  mkdir -p "$work/$1"
  cat >"$work/run.sh" <<RUN
cd "$work/$1"
stty -g >"$work/before"
LINTEL_PRINTER="$work/$1.prn" bash -c 'echo \$\$ >"$work/pid.tmp" && mv "$work/pid.tmp" "$work/pid" && exec "$bin"'
echo \$? >"$work/rc.tmp"
stty -g >"$work/after"
mv "$work/rc.tmp" "$work/rc"
sleep 60
RUN
  tmux -S "$sock" -f "$work/tmux.conf" new-session -d -s e2e -x 80 -y 25 \
    "bash $work/run.sh"
}

# stop: ends the pane and waits until the program is gone, so that the next
# start in the same directory never meets its lock.
stop() {
  tmux -S "$sock" kill-server 2>/dev/null || true
  [ -s "$work/pid" ] || return 0
  for _ in $(seq 100); do
    kill -0 "$(cat "$work/pid")" 2>/dev/null || return 0
    sleep 0.1
  done
  fail "the program outlived its terminal by 10 s"
}

# check_ended WHAT [RC]: the program ended with exit code RC (0 if not
# given) and left the terminal settings as it found them.
check_ended() {
  local rc
  rc=$(wait_rc)
  [ "$rc" = "${2:-0}" ] || fail "$1: exit code $rc, expected ${2:-0}"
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

keys() { tmux -S "$sock" send-keys -t e2e "$@"; }
type_text() { tmux -S "$sock" send-keys -t e2e -l "$1"; }

# expect_row R C1 C2 TEXT WHAT: polls until columns C1..C2 of row R read
# TEXT (10 s at most); a failure names WHAT and shows the screen.
expect_row() {
  local seen
  for _ in $(seq 100); do
    seen=$(cut_row "$1" "$2" "$3")
    [ "$seen" = "$4" ] && return 0
    sleep 0.1
  done
  fail "$5: row $1 columns $2-$3 read '$seen', expected '$4'"
  screen_text
  return 1
}

# wait_gone TEXT: polls the pane until TEXT no longer shows (10 s at most).
wait_gone() {
  for _ in $(seq 100); do
    if ! screen_text | grep -qF -- "$1"; then return 0; fi
    sleep 0.1
  done
  fail "'$1' still on the screen after 10 s"
  screen_text
  return 1
}

# pad TEXT N: TEXT blank-filled to N characters.
pad() { printf "%-$2s" "$1"; }

# on_bar R WHAT: row R shows the list's highlight bar (light grey on black;
# the other rows are black on light grey).
on_bar() {
  case "$(tmux -S "$sock" capture-pane -e -p -t e2e | sed -n "${1}p")" in
    *$'\e[37m\e[40m'* | *$'\e[37;40m'* | *$'\e[40;37m'*) return 0 ;;
  esac
  fail "$2: no highlight bar on row $1"
  return 1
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
  tmux -S "$sock" send-keys -t e2e Escape
  check_ended "Esc"
fi
stop

# 2. Down twice then Ctrl-Esc as a real key.
start second
if wait_for "Print Door Master List"; then
  tmux -S "$sock" send-keys -t e2e Down Down
  sleep 0.3
  tmux -S "$sock" send-keys -t e2e C-Escape
  check_ended "Ctrl-Esc"
fi
stop

# 3. q moves the bar to Quit; Enter ends the program.
start third
if wait_for "About the Program"; then
  tmux -S "$sock" send-keys -t e2e q
  sleep 0.3
  [ -s "$work/rc" ] && fail "q alone ended the program"
  tmux -S "$sock" send-keys -t e2e Enter
  check_ended "Quit"
fi
stop

# 4. The door list on an empty catalogue goes straight to the add form; Esc
# abandons it and the menu comes back. Then a door added from the list by
# author shows on the list's first row, under the bar.
start fourth
if wait_for "View / Edit Database by Door Name"; then
  tmux -S "$sock" send-keys -t e2e Enter
  if wait_for "Record will be Added"; then
    [ "$(cut_row 1 1 3)" = "╔══" ] || fail "list window under the form: '$(cut_row 1 1 3)'"
    tmux -S "$sock" send-keys -t e2e Escape
    wait_for "View / Edit Database by Door Author" || true
    [ -s "$work/rc" ] && fail "Esc on the empty list's form ended the program"
    tmux -S "$sock" send-keys -t e2e Down Enter
    if wait_for "Record will be Added"; then
      tmux -S "$sock" send-keys -t e2e -l "ALPHA DOOR"
      tmux -S "$sock" send-keys -t e2e Enter Enter Enter
      tmux -S "$sock" send-keys -t e2e -l "SMITH"
      tmux -S "$sock" send-keys -t e2e F2
      if wait_for "LOCATE:"; then
        [ "$(cut_row 6 3 27)" = "SMITH                    " ] || fail "author on row 1: '$(cut_row 6 3 27)'"
        [ "$(cut_row 6 29 38)" = "ALPHA DOOR" ] || fail "name on row 1: '$(cut_row 6 29 38)'"
        [ "$(cut_row 5 3 13)" = "Door Author" ] || fail "column head: '$(cut_row 5 3 13)'"
        on_bar 6 "door added from the list by author" || true
        tmux -S "$sock" send-keys -t e2e Escape
        wait_for "View / Edit Database by Door Name" || true
        tmux -S "$sock" send-keys -t e2e Escape
        check_ended "Esc after the lists"
      fi
    fi
  fi
fi
stop

# Sections 5 to 8 work on one catalogue in $work/cat. Each is a function that
# returns at its first failure; the pane is stopped after it either way.
section() {
  local rc=0
  "$@" || rc=$?
  stop
  return $rc
}

# fill_form NAME VER DATE AUTHOR REGNUM: types into the open form from the
# name field on, Enter after each field, and saves with F2 (Ctrl-Enter).
fill_form() {
  local value
  for value in "$1" "$2" "$3" "$4"; do
    [ -z "$value" ] || type_text "$value"
    keys Enter
  done
  [ -z "$5" ] || type_text "$5"
  keys F2
}

# check_set DIR: `lintel --check` in DIR exits 0 and calls the set sound.
check_set() {
  local rc=0
  (cd "$1" && "$bin" --check) >"$work/check.out" 2>&1 || rc=$?
  [ "$rc" = 0 ] || fail "$2: lintel --check exit code $rc, expected 0: $(cat "$work/check.out")"
  grep -qF "The file set is sound." "$work/check.out" ||
    fail "$2: lintel --check did not call the set sound: $(cat "$work/check.out")"
  [ "$rc" = 0 ]
}

menu_item1="View / Edit Database by Door Name"

# 5. A door added through the terminal is on disk the moment its form
# closes: SIGKILL then, start again, and the door is on the list. Two more
# doors come from the list with Ins; the set checks sound afterwards.
added_door_survives_kill() {
  start cat
  wait_for "$menu_item1" || return 1
  keys Enter
  wait_for "Record will be Added" || return 1
  fill_form "ZETA DOOR" "1.0" "" "JONES" ""
  expect_row 6 3 32 "$(pad "ZETA DOOR" 30)" "new door on the list's first row" || return 1
  on_bar 6 "new door" || return 1
  kill -KILL "$(cat "$work/pid")"
  stop
  # The killed program left its key files out of step; LN.DAT holds the door.
  check_set "$work/cat" "right after SIGKILL" || return 1
  grep -qF "LN.DAT: 1 door read" "$work/check.out" ||
    fail "--check right after SIGKILL: $(cat "$work/check.out")"

  start cat
  wait_for "$menu_item1" || return 1
  keys Enter
  expect_row 6 3 32 "$(pad "ZETA DOOR" 30)" "door after SIGKILL and a new start" || return 1
  if screen_text | grep -qF "Record will be Added"; then
    fail "the list opened the add form: the door was lost"
    return 1
  fi
  keys IC
  wait_for "Record will be Added" || return 1
  fill_form "ALPHA DOOR" "2.5a" "08/18/94" "SMITH" "REG-0042"
  expect_row 6 3 32 "$(pad "ALPHA DOOR" 30)" "second door added with Ins" || return 1
  keys IC
  wait_for "Record will be Added" || return 1
  fill_form "MIDDLE DOOR" "3" "" "BROWN" ""
  wait_gone "Record will be Added" || return 1
  # Fewer than 17 doors: the page is the whole file, the bar on the new door.
  expect_row 7 3 32 "$(pad "MIDDLE DOOR" 30)" "third door added with Ins" || return 1
  on_bar 7 "third door" || return 1
  keys Escape
  wait_for "$menu_item1" || return 1
  keys Escape
  check_ended "Esc after adding doors"
  check_set "$work/cat" "after SIGKILL and two adds"
}

memo="RUNS ON NODE TWO ONLY, NEEDS FOSSIL DRIVER V5"
memo_line1="RUNS ON NODE TWO ONLY, NEEDS FOSSIL"
memo_line2="DRIVER V5"

# 6. Enter on the list changes the door under the bar: a memo typed into the
# comments box is saved with F2, wraps at a word, and F1 shows it.
memo_on_info_screen() {
  start cat
  wait_for "$menu_item1" || return 1
  keys Enter
  expect_row 6 3 32 "$(pad "ALPHA DOOR" 30)" "list opens on the first name" || return 1
  keys Down Down Enter
  wait_for "Record will be Changed" || return 1
  expect_row 8 30 59 "$(pad "ZETA DOOR" 30)" "name on the change form" || return 1
  keys Enter Enter Enter Enter Enter Enter Enter Enter
  type_text "$memo"
  expect_row 16 30 69 "$(pad "$memo_line1" 40)" "comments box row 1" || return 1
  expect_row 17 30 69 "$(pad "$memo_line2" 40)" "comments box row 2" || return 1
  keys F2
  wait_gone "Record will be Changed" || return 1
  expect_row 8 3 32 "$(pad "ZETA DOOR" 30)" "changed door back on the list" || return 1
  keys F1
  wait_for "SYSOPS DOOR INFO" || return 1
  expect_row 7 30 59 "$(pad "ZETA DOOR" 30)" "info screen name" || return 1
  expect_row 15 30 69 "$(pad "$memo_line1" 40)" "info screen comments line 1" || return 1
  expect_row 16 30 69 "$(pad "$memo_line2" 40)" "info screen comments line 2" || return 1
  keys Escape
  wait_gone "SYSOPS DOOR INFO" || return 1
  expect_row 8 3 32 "$(pad "ZETA DOOR" 30)" "list after the info screen" || return 1
  on_bar 8 "list after the info screen" || return 1
  keys Escape
  wait_for "$menu_item1" || return 1
  keys Escape
  check_ended "Esc after the info screen"
}

# detail NAME VER DATE REGNUM: one door's line of the master list.
detail() { printf '%-30s %-8s %-8s %-20s\r\n\r' "$1" "$2" "$3" "$4"; }

# 7. The master list written to LINTEL_PRINTER: byte for byte the setup
# line, one page of 59 lines with the three doors in name order, and the
# footer with the page number and the form feed.
master_list_to_file() {
  local out="$work/cat.prn" want="$work/want.prn"
  rm -f "$out"
  start cat
  wait_for "$menu_item1" || return 1
  keys P Enter
  for _ in $(seq 100); do
    [ -f "$out" ] && break
    sleep 0.1
  done
  [ -f "$out" ] || { fail "no master list in LINTEL_PRINTER after 10 s"; return 1; }
  # The menu comes back with the bar (black on light grey) on the item.
  local bar_back=""
  for _ in $(seq 100); do
    case "$(tmux -S "$sock" capture-pane -e -p -t e2e | sed -n 13p)" in
      *$'\e[30m\e[47m Print Door Master List '* | *$'\e[30;47m Print Door Master List '*)
        bar_back=1
        break
        ;;
    esac
    sleep 0.1
  done
  [ -n "$bar_back" ] || fail "the menu bar did not come back to the master list item"
  keys Escape
  check_ended "Esc on the menu after the master list"

  {
    printf '\r\n\r'
    printf '\n\n\r%s\r\n\n\r' \
      "Door Name                      Ver#     Date     Registration Number"
    detail "ALPHA DOOR" "2.5a" "08/18/94" "REG-0042"
    detail "MIDDLE DOOR" "3" "" ""
    detail "ZETA DOOR" "1.0" "" ""
    printf '\r\r'
    printf '\n%.0s' $(seq 50)
    printf '\n\r%105sPAGE %3d\r\n\r\f\r' "" 1
  } >"$want"

  [ "$(head -c 3 "$out" | od -An -c | tr -s ' ')" = " \r \n \r" ] ||
    fail "master list: setup line is not CR LF CR: $(head -c 3 "$out" | od -An -c)"
  local found
  found=$(grep -aobF -e "ALPHA DOOR" -e "MIDDLE DOOR" -e "ZETA DOOR" "$out" |
    cut -d: -f2 | tr '\n' ,)
  [ "$found" = "ALPHA DOOR,MIDDLE DOOR,ZETA DOOR," ] ||
    fail "master list: doors not in name order: '$found'"
  local before_ff
  before_ff=$(head -c "$(($(grep -abo $'\f' "$out" | head -1 | cut -d: -f1) + 1))" "$out" |
    tail -c +4 | tr -cd '\n' | wc -c)
  [ "$before_ff" = 59 ] || fail "master list: page of $before_ff lines, expected 59"
  [ "$(tail -c 2 "$out" | od -An -c | tr -s ' ')" = " \f \r" ] ||
    fail "master list: does not end with FF CR: $(tail -c 2 "$out" | od -An -c)"
  if ! cmp -s "$want" "$out"; then
    fail "master list differs from the expected bytes: $(cmp "$want" "$out" 2>&1 || true)"
    od -c "$out" | head -40
    return 1
  fi
}

# 7b. A signal in the middle of a report: the master list waits in the
# device-error box for a pipe nobody reads; SIGTERM there stops the report
# as Ctrl-Esc would, and the program ends with the signal's status, the
# terminal as it was and nothing left beside the pipe.
signal_during_report() {
  mkdir -p "$work/sigrep"
  cp "$work/cat"/LN.* "$work/sigrep/"
  rm -f "$work/sigrep.prn"
  mkfifo "$work/sigrep.prn"
  start sigrep
  wait_for "$menu_item1" || return 1
  keys P Enter
  wait_for "Device not ready" || return 1
  kill -TERM "$(cat "$work/pid")"
  check_ended "SIGTERM in the report's device-error box" 143
  stop
  local left
  left=$(cd "$work" && ls -d sigrep.prn?* 2>/dev/null || true)
  [ -z "$left" ] || fail "files left beside the pipe after SIGTERM: $left"
}

# slot_name P: the name stored in LN.DAT's record slot P.
slot_offset() { echo $((12288 + ($1 - 1) * 142)); }
slot_name() {
  dd if="$work/cat/LN.DAT" bs=1 skip=$(($(slot_offset "$1") + 1)) count=30 status=none |
    sed 's/ *$//'
}

# redo_position B: the position whose record image the redo slot at byte B
# of LN.DAT holds, 0 for none. Such a record is written again when the set
# is opened, so damage to it would be mended rather than found.
redo_position() {
  local b flags
  read -r flags < <(od -An -tu1 -j $(($1 + 17)) -N1 "$work/cat/LN.DAT")
  [ $((flags & 1)) = 1 ] || { echo 0; return; }
  read -r -a b < <(od -An -tu1 -j $(($1 + 20)) -N4 "$work/cat/LN.DAT")
  echo $((b[0] + (b[1] << 8) + (b[2] << 16) + (b[3] << 24)))
}

# 8. Bytes of one record slot overwritten by hand: --check exits 1 naming
# the position, --repair keeps the old files under a dated name and writes
# a sound set, taking the damaged door from the name key's copy of its
# record, and the program lists every door with its memo.
damage_and_repair() {
  local dir="$work/cat" p victim="" rc
  local redo1 redo2
  redo1=$(redo_position 4096)
  redo2=$(redo_position 8192)
  # The door with the memo is damaged only when no other slot can be.
  for p in 1 2 3; do
    if [ "$p" = "$redo1" ] || [ "$p" = "$redo2" ]; then continue; fi
    if [ -z "$victim" ] || [ "$(slot_name "$victim")" = "ZETA DOOR" ]; then victim=$p; fi
  done
  [ -n "$victim" ] || { fail "no record slot outside the redo slots ($redo1, $redo2)"; return 1; }
  local victim_name
  victim_name=$(slot_name "$victim")
  local kept=()
  for p in 1 2 3; do kept+=("$(slot_name "$p")"); done
  mapfile -t kept < <(printf '%s\n' "${kept[@]}" | sort)
  printf '\377\377\377\377' |
    dd of="$dir/LN.DAT" bs=1 seek=$(($(slot_offset "$victim") + 3)) conv=notrunc status=none
  cp "$dir/LN.DAT" "$work/damaged.dat"

  rc=0
  (cd "$dir" && "$bin" --check) >"$work/check.out" 2>&1 || rc=$?
  [ "$rc" = 1 ] || fail "--check on a damaged record: exit code $rc, expected 1"
  grep -qF "LN.DAT: the record at position $victim is damaged" "$work/check.out" ||
    fail "--check does not name the damaged record $victim: $(cat "$work/check.out")"

  rc=0
  (cd "$dir" && "$bin" --repair) >"$work/repair.out" 2>&1 || rc=$?
  [ "$rc" = 0 ] || fail "--repair: exit code $rc, expected 0: $(cat "$work/repair.out")"
  local f old
  for f in LN.DAT LN.K01 LN.K02 LN.MEM; do
    old=$(cd "$dir" && ls -d "$f".[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]-[0-9][0-9][0-9][0-9][0-9][0-9] 2>/dev/null)
    [ -n "$old" ] || { fail "--repair kept no dated copy of $f: $(ls "$dir")"; continue; }
    grep -qF "$f kept as $old" "$work/repair.out" || fail "--repair did not say it kept $f as $old"
    [ "$f" != LN.DAT ] || cmp -s "$work/damaged.dat" "$dir/$old" ||
      fail "--repair: $old is not the damaged LN.DAT"
  done
  grep -qF "kept: door '$victim_name' (position $victim) from LN.K01's copy" "$work/repair.out" ||
    fail "--repair did not say it took $victim_name from a copy: $(cat "$work/repair.out")"
  grep -qF "The new file set holds 3 doors; 0 doors were not kept." "$work/repair.out" ||
    fail "--repair did not count the doors: $(cat "$work/repair.out")"
  check_set "$dir" "after --repair" || return 1

  start cat
  wait_for "$menu_item1" || return 1
  keys Enter
  expect_row 6 3 32 "$(pad "${kept[0]}" 30)" "first door left after the repair" || return 1
  expect_row 7 3 32 "$(pad "${kept[1]}" 30)" "second door left after the repair" || return 1
  expect_row 8 3 32 "$(pad "${kept[2]}" 30)" "third door after the repair (damaged: $victim_name)" || return 1
  if [ "${kept[2]}" = "ZETA DOOR" ]; then
    keys Down Down F1
    wait_for "SYSOPS DOOR INFO" || return 1
    expect_row 15 30 69 "$(pad "$memo_line1" 40)" "memo kept by the repair" || return 1
    keys Escape
    wait_gone "SYSOPS DOOR INFO" || return 1
  fi
  keys Escape
  wait_for "$menu_item1" || return 1
  keys Escape
  check_ended "Esc after the repair"
}

# 9. A bracketed paste with a line break into the door name field types its
# text (the break as a blank) and completes nothing: the form stays open and
# LN.DAT is unchanged until F2 saves the door.
paste_into_name() {
  start paste
  wait_for "$menu_item1" || return 1
  keys Enter
  wait_for "Record will be Added" || return 1
  cp "$work/paste/LN.DAT" "$work/paste.dat"
  tmux -S "$sock" set-buffer -b e2e -- $'PASTED\nDOOR'
  tmux -S "$sock" paste-buffer -p -d -b e2e -t e2e
  type_text "X"
  expect_row 8 30 59 "$(pad "PASTED DOORX" 30)" "pasted name" || return 1
  expect_row 9 30 37 "$(pad "" 8)" "version field after the paste" || return 1
  screen_text | grep -qF "Record will be Added" || { fail "the paste closed the form"; return 1; }
  cmp -s "$work/paste.dat" "$work/paste/LN.DAT" || fail "the paste wrote to LN.DAT"
  keys BSpace Enter Enter Enter
  type_text "PASTER"
  keys F2
  wait_gone "Record will be Added" || return 1
  expect_row 6 3 32 "$(pad "PASTED DOOR" 30)" "pasted door saved by F2" || return 1
  keys Escape
  wait_for "$menu_item1" || return 1
  keys Escape
  check_ended "Esc after the paste"
}

# 10. What the terminal itself does: shrunk below 80 x 25 it gets a request
# for room and, given room again, the form as it was; Ctrl-C is the break key
# (the stop box: Enter goes on, Esc ends the program with 0); SIGTERM ends the
# program with the terminal settings given back and nothing saved.
terminal_events() {
  start events
  wait_for "$menu_item1" || return 1
  keys Enter
  wait_for "Record will be Added" || return 1
  type_text "KEPT"
  expect_row 8 30 33 "KEPT" "name typed before the resize" || return 1
  tmux -S "$sock" resize-window -t e2e -x 70 -y 20
  wait_for "Lintel needs 80 x 25; this terminal is 70 x 20" || return 1
  tmux -S "$sock" resize-window -t e2e -x 80 -y 25
  expect_row 2 1 3 "╔══" "form frame after the resize" || return 1
  expect_row 8 30 33 "KEPT" "name after the resize" || return 1
  keys C-c
  wait_for "Press Esc to quit program, Enter to continue" || return 1
  keys Enter
  wait_gone "Press Esc to quit program, Enter to continue" || return 1
  expect_row 8 30 33 "KEPT" "name after the break box" || return 1
  keys C-c
  wait_for "Press Esc to quit program, Enter to continue" || return 1
  keys Escape
  check_ended "Esc in the break box"
  stop

  start events
  wait_for "$menu_item1" || return 1
  keys Enter
  wait_for "Record will be Added" || return 1
  type_text "UNSAVED"
  expect_row 8 30 36 "UNSAVED" "name typed before SIGTERM" || return 1
  kill -TERM "$(cat "$work/pid")"
  check_ended "SIGTERM in the form" 143
  wait_gone "Update Door Database" || return 1  # the alternate screen left
  check_set "$work/events" "after SIGTERM" || return 1
  grep -qF "LN.DAT: 0 doors read" "$work/check.out" ||
    fail "SIGTERM in the form saved something: $(cat "$work/check.out")"
}

# keys_clean DIR WHAT: the set in DIR checks sound with DOORS doors and its
# key files clean, so that the next start does not rebuild them.
keys_clean() {
  check_set "$1" "$2" || return 1
  grep -qF "LN.DAT: $3 door" "$work/check.out" ||
    fail "$2: not $3 doors: $(cat "$work/check.out")"
  if grep -qF "out of step" "$work/check.out"; then
    fail "$2: the key files were not closed clean: $(cat "$work/check.out")"
    return 1
  fi
}

# 11. SIGHUP, SIGTERM and SIGQUIT after a save end the program as Quit does:
# the exit status the signal's, the terminal settings given back, the key
# files closed clean, so the next start shows the list at once without the
# rebuild line. Closing the terminal itself does the same.
signals_after_a_save() {
  local sig
  for sig in HUP TERM QUIT; do
    start "sig$sig"
    wait_for "$menu_item1" || return 1
    keys Enter
    wait_for "Record will be Added" || return 1
    fill_form "SAVED $sig" "" "" "SMITH" ""
    expect_row 6 3 32 "$(pad "SAVED $sig" 30)" "door saved before SIG$sig" || return 1
    kill -"$sig" "$(cat "$work/pid")"
    check_ended "SIG$sig after a save" $((128 + $(kill -l "$sig")))
    wait_gone "LOCATE:" || return 1 # the alternate screen left
    stop
    keys_clean "$work/sig$sig" "after SIG$sig" 1 || return 1
  done
  start sigTERM
  wait_for "$menu_item1" || return 1
  if screen_text | grep -qF "REBUILDING"; then
    fail "the start after SIGTERM rebuilt the key files"
  fi
  keys Enter
  expect_row 6 3 32 "$(pad "SAVED TERM" 30)" "door after SIGTERM and a new start" || return 1
  keys Escape
  wait_for "$menu_item1" || return 1
  keys Escape
  check_ended "Esc after the start that followed SIGTERM"
  stop

  start hangup
  wait_for "$menu_item1" || return 1
  keys Enter
  wait_for "Record will be Added" || return 1
  fill_form "SAVED HANGUP" "" "" "SMITH" ""
  expect_row 6 3 32 "$(pad "SAVED HANGUP" 30)" "door saved before the hangup" || return 1
  stop # the terminal closed: stop waits for the program to be gone
  keys_clean "$work/hangup" "after the terminal closed" 1
}

# 12. A full disk, as root on a small tmpfs. Filled while the list is open:
# adds go on until one needs room (LN.DAT or LN.MEM grows by a page within 29
# adds); its stop box says DISK FULL, and Enter leaves the form open with
# what was typed and the error on the message line; once there is room,
# Ctrl-Enter saves it. Filled again before Quit: the key files cannot grow
# to take what the last adds split off, so the close fails. The stop box
# says so, Esc ends the program with 255 and the same line on the terminal
# afterwards, and once there is room again the set checks sound with every
# door, each once.
full_disk() {
  if [ "$(id -u)" != 0 ] || [ ! -x "$writer" ]; then
    echo "skipped: a full disk needs root (for a tmpfs) and the test writer"
    return 0
  fi
  mkdir -p "$work/full"
  if ! mount -t tmpfs -o size=4m tmpfs "$work/full"; then
    echo "skipped: no tmpfs could be mounted"
    return 0
  fi
  full_mount="$work/full"
  # Doors made quickly, the writer stopped without closing: the first start
  # rebuilds the keys, their pages nine tenths full, enough of them that the
  # first leaf of each key is one of those.
  mkdir -p "$work/full/set"
  "$writer" "$work/full/set" 1 2>/dev/null | head -n 400 >/dev/null || true
  local doors
  doors=$( (cd "$work/full/set" && "$bin" --check) | sed -n 's/^LN.DAT: \([0-9]*\) doors read$/\1/p')
  [ "${doors:-0}" -ge 400 ] || { fail "the writer made ${doors:-no} doors"; return 1; }
  start full/set
  wait_for "$menu_item1" || return 1
  keys Enter
  wait_for "LOCATE:" || return 1
  dd if=/dev/zero of="$work/full/filler" bs=4k 2>/dev/null || true
  local added=0 boxed=""
  while [ -z "$boxed" ] && [ $added -lt 40 ]; do
    keys IC
    wait_for "Record will be Added" || return 1
    added=$((added + 1))
    fill_form "FULL $added" "" "" "SMITH" ""
    for _ in $(seq 50); do
      if screen_text | grep -qF "Error: DISK FULL Adding to LN"; then
        boxed=yes
        break
      fi
      screen_text | grep -qF "Record will be Added" || break
      sleep 0.1
    done
  done
  [ -n "$boxed" ] || { fail "no DISK FULL box in 40 adds on a full disk"; return 1; }
  keys Enter
  expect_row 5 27 56 "           DISK FULL          " "message line after the box" || return 1
  expect_row 8 30 59 "$(pad "FULL $added" 30)" "name kept on the form" || return 1
  rm -f "$work/full/filler"
  keys F2
  wait_gone "Record will be Added" || return 1
  local i
  # Five doors with every field they have filled: more than the room the
  # first leaf of either key has left.
  for i in 1 2 3 4 5; do
    keys IC
    wait_for "Record will be Added" || return 1
    fill_form "AAAA $i WIDE ENOUGH TO SPLIT" "9.99" "" "SMITHERSON WIDE AUTHORS" "REG-WIDE-ENOUGH-$i"
    wait_gone "Record will be Added" || return 1
  done
  expect_row 6 3 32 "$(pad "AAAA 5 WIDE ENOUGH TO SPLIT" 30)" "the last of the new doors" || return 1
  dd if=/dev/zero of="$work/full/filler" bs=4k 2>/dev/null || true
  keys Escape
  wait_for "$menu_item1" || return 1
  keys Escape
  wait_for "Cannot Close LN.DAT - Error: DISK FULL" || return 1
  keys Escape
  check_ended "Esc in the box of a close that failed" 255
  wait_for "lintel: Cannot Close LN.DAT - Error: DISK FULL" || return 1
  stop
  rm -f "$work/full/filler"
  check_set "$work/full/set" "after the full disk at Quit" || return 1
  grep -qF "LN.DAT: $((doors + added + 5)) doors read" "$work/check.out" ||
    fail "not $((doors + added + 5)) doors after the full disk: $(cat "$work/check.out")"
}

if section added_door_survives_kill; then
  section memo_on_info_screen || true
  section master_list_to_file && section signal_during_report || true
  section damage_and_repair || true
fi
section paste_into_name || true
section terminal_events || true
section signals_after_a_save || true
section full_disk || true

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "terminal test passed"
