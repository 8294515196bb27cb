#!/bin/bash
# The built program's --import and --export as an operator runs them: a
# spreadsheet's file (byte-order mark, CR LF, a line break in a cell) into
# an empty folder, the export read back, a file with mistakes refused with
# its lines named and nothing changed, and the exit codes.
set -uo pipefail

bin=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/lintel-exchange.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

printf '\xef\xbb\xbfName,Author,Cost,Comments\r\nBarony of Thule,Marta Quill,15,"first row\r\nsecond, with a comma"\r\n\xc3\x87a Va,"Ann ""A""",,\r\n' >sheet.csv
out=$("$bin" --import sheet.csv 2>err.txt)
code=$?
[ "$code" = 0 ] || fail "import: exit $code, $(cat err.txt)"
[ "$out" = "Added 2 doors to the catalogue." ] || fail "import said '$out'"

"$bin" --export doors.csv || fail "export: exit $?"
expected=$(printf 'name,version,date,author,registration,cost,bbs,phone,comments\r\nBarony of Thule,,,Marta Quill,,15,,,"first row\nsecond, with a comma"\r\n\xc3\x87a Va,,,"Ann ""A""",,,,,\r\n')
[ "$(cat doors.csv)" = "$expected" ] || fail "export wrote: $(od -c doors.csv | head -20)"
[ "$("$bin" --export -)" = "$expected" ] || fail "export to standard output differs"

printf 'name,author\nBARONY OF THULE,x\nNew,\n' >bad.csv
cp LN.DAT before.dat
"$bin" --import bad.csv >out.txt 2>err.txt
code=$?
[ "$code" = 1 ] || fail "bad import: exit $code"
want="bad.csv:2: name: 'BARONY OF THULE' is already in the catalogue
bad.csv:3: author: blank
lintel: bad.csv: 2 problems; no door was added"
[ "$(cat err.txt)" = "$want" ] || fail "bad import said: $(cat err.txt)"
cmp -s LN.DAT before.dat || fail "a refused import changed LN.DAT"
ls ./*.NEW >/dev/null 2>&1 && fail "a refused import left files behind"

"$bin" --import missing.csv 2>/dev/null
[ $? = 2 ] || fail "a missing file is not exit 2"
"$bin" --export 2>/dev/null
[ $? = 2 ] || fail "--export without a file is not exit 2"

if [ "$failures" -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "all exchange checks passed"
