#!/bin/sh
# Every text of the window has its English translation, and every text of the timeline's drawing
# its Russian one: lupdate finds no string in the sources that the .ts lacks, and lrelease
# reports none unfinished or untranslated.
#   translations.sh LUPDATE LRELEASE SOURCE_DIR WORKDIR
set -eu
lupdate=$1
lrelease=$2
source=$3
work=$4
mkdir -p "$work"
cp "$source/src/window/slotwatch_en.ts" "$work/slotwatch_en.ts"
"$lupdate" -silent -no-obsolete "$source/src/window" "$source/tools/window" -source-language ru \
  -target-language en -ts "$work/slotwatch_en.ts" >/dev/null 2>&1
report=$("$lrelease" "$work/slotwatch_en.ts" -qm "$work/slotwatch_en.qm")
echo "$report"
echo "$report" | grep -q " 0 unfinished)" || { echo "FAIL: unfinished translations" >&2; exit 1; }
if echo "$report" | grep -qi "untranslated"; then
  echo "FAIL: untranslated source texts" >&2
  exit 1
fi

# The timeline's drawing, English in its source, has its Russian translation for the window.
cp "$source/src/window/slotwatch_timeline_ru.ts" "$work/slotwatch_timeline_ru.ts"
"$lupdate" -silent -no-obsolete "$source/src/timeline" -source-language en -target-language ru \
  -ts "$work/slotwatch_timeline_ru.ts" >/dev/null 2>&1
report=$("$lrelease" "$work/slotwatch_timeline_ru.ts" -qm "$work/slotwatch_timeline_ru.qm")
echo "$report"
echo "$report" | grep -q " 0 unfinished)" || { echo "FAIL: unfinished timeline translations" >&2; exit 1; }
if echo "$report" | grep -qi "untranslated"; then
  echo "FAIL: untranslated timeline texts" >&2
  exit 1
fi
