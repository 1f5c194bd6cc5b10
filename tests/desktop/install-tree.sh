#!/bin/sh
# Installs a build under /usr into a staging folder (DESTDIR) and checks what lands there: the
# files of EXPECTED and no others, desktop entries whose program and icon are installed, AppStream
# data that launches installed entries, and man pages that render without a warning.
# Usage: install-tree.sh BUILD_DIR EXPECTED WORKDIR
set -eu
build=$1
expected=$2
stage=$3/stage
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

rm -rf "$stage"
DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
(cd "$stage" && find . -type f -o -type l) | sed 's,^\.,,' | LC_ALL=C sort >"$3/installed.txt"
diff -u "$expected" "$3/installed.txt" || fail "installed files differ from $expected"

for program in slotwatch-com1 slotwatch-com2 slotwatch-unit slotwatch-ports slotwatch-trace; do
  [ -x "$stage/usr/bin/$program" ] || fail "/usr/bin/$program is not executable"
done
for program in "$stage"/usr/bin/*; do
  [ -f "$stage/usr/share/man/man1/$(basename "$program").1.gz" ] ||
    fail "$(basename "$program") has no man page"
done

for entry in "$stage"/usr/share/applications/*.desktop; do
  exec=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [ -x "$stage/usr/bin/$exec" ] || fail "$(basename "$entry"): Exec=$exec is not installed"
  [ -f "$stage/usr/share/icons/hicolor/32x32/apps/$icon.png" ] ||
    fail "$(basename "$entry"): Icon=$icon is not installed"
done

for launchable in $(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' \
  "$stage"/usr/share/metainfo/*.metainfo.xml); do
  [ -f "$stage/usr/share/applications/$launchable" ] || fail "metainfo launches $launchable, not installed"
done

for page in "$stage"/usr/share/man/man1/*.1.gz; do
  warnings=$(LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done

# A file manager knows a recording by its content and by its name, and opens it in the window.
sh "$(dirname "$0")/../../packaging/check-mime" "$stage/usr/share" >/dev/null ||
  fail "recordings are not recognised by their MIME type"
grep -qx 'MimeType=application/x-slotwatch-recording;' \
  "$stage/usr/share/applications/org.slotwatch.SlotwatchWindow.desktop" ||
  fail "the window's desktop entry does not open recordings"

[ "$failures" -eq 0 ] && echo "installed $(wc -l <"$3/installed.txt") files under $stage"
exit "$failures"
