#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a user and the desktop get:
# the files in their places (and nothing that belongs to the build only), a valid desktop
# entry, valid AppStream metadata, a readable manual page, and the installed executable
# answering --version without a display.
#   check_install.sh BUILD_DIR VERSION
set -euo pipefail
build="$1"
version="$2"
prefix="$(mktemp -d /tmp/teskra-install.XXXXXX)"
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

id=com.teskra.TeskraView
required=(
    bin/teskra-view
    share/teskra-view/keymap/tap-grid.json
    share/applications/$id.desktop
    share/metainfo/$id.metainfo.xml
    share/man/man1/teskra-view.1.gz
    share/doc/teskra-view/copyright
    share/doc/teskra-view/changelog.gz
    share/doc/teskra-view/README.txt
    share/doc/teskra-view/licenses/teskra_license.txt
    share/doc/teskra-view/licenses/apache_license.txt
    share/doc/teskra-view/licenses/gpl2_license.txt
    share/doc/teskra-view/licenses/lgpl3_license.txt
)
for size in 16 22 24 32 48 64 128 256 512; do
    required+=("share/icons/hicolor/${size}x${size}/apps/$id.png")
done
for file in "${required[@]}"; do
    [ -f "$prefix/$file" ] || fail "not installed: $file"
done
[ -x "$prefix/bin/teskra-view" ] || fail "bin/teskra-view is not executable"

# Each icon has the size its folder names.
for size in 16 22 24 32 48 64 128 256 512; do
    got="$(identify -format '%wx%h' "$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png")"
    [ "$got" = "${size}x${size}" ] || fail "icon in ${size}x${size} is $got"
done

# The copyright file gives years with each holder, and each licence text the package ships
# has a stanza (Teskra's own is the one of Files: *) whose licence is spelt out below it.
copyright="$prefix/share/doc/teskra-view/copyright"
undated="$(grep -E '^Copyright:' "$copyright" | grep -vE '^Copyright: [0-9]{4}' || true)"
[ -z "$undated" ] || fail "copyright: no years in '$undated'"
for text in "$prefix"/share/doc/teskra-view/licenses/*.txt; do
    name="${text##*/}"
    [ "$name" = teskra_license.txt ] && continue
    licence="$(awk -v files="Files: resources/licenses/$name" '$0 == files { found = 1 } found && /^License:/ { print $2; exit }' "$copyright")"
    [ -n "$licence" ] || fail "copyright: no stanza for licenses/$name"
    grep -qx "License: $licence" "$copyright" || fail "copyright: licence $licence of licenses/$name is not spelt out"
done

# The data folder holds data only (its README is in the doc folder), and not the dead update
# root, which the program can do without.
for file in share/teskra-view/README.txt share/teskra-view/teskra-update-root.pem; do
    [ ! -e "$prefix/$file" ] || fail "installed, but must not be: $file"
done

# Only the application goes into bin/; the simulated tools, tests and a copy of adb do not
# get installed anywhere, and nothing outside bin/ and share/.
others="$(cd "$prefix" && find . -mindepth 1 -maxdepth 1 ! -name bin ! -name share)"
[ -z "$others" ] || fail "installed outside bin/ and share/: $others"
bins="$(ls "$prefix/bin")"
[ "$bins" = "teskra-view" ] || fail "bin/ holds more than teskra-view: $bins"
stray="$(cd "$prefix" && find . -name adb -o -name 'tst_*' -o -name 'teskra-sim-*' -o -name '*.a')"
[ -z "$stray" ] || fail "build-only files installed: $stray"

# Not even a hint: one main category (Utility), so that the menu lists the program once.
report="$(desktop-file-validate "$prefix/share/applications/$id.desktop" 2>&1)" || fail "desktop entry not valid: $report"
[ -z "$report" ] || fail "desktop entry: $report"
grep -qx "Exec=teskra-view" "$prefix/share/applications/$id.desktop" || fail "desktop entry does not start teskra-view"
grep -qx "Icon=$id" "$prefix/share/applications/$id.desktop" || fail "desktop entry names another icon"
appstreamcli validate --no-net --no-color "$prefix/share/metainfo/$id.metainfo.xml" >/dev/null \
    || { appstreamcli validate --no-net --no-color "$prefix/share/metainfo/$id.metainfo.xml"; fail "metainfo not valid"; }
grep -q "<release version=\"$version\"" "$prefix/share/metainfo/$id.metainfo.xml" || fail "metainfo release is not $version"

# The manual page renders without warnings (as lintian reads it).
warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$prefix/share/man/man1/teskra-view.1.gz" 2>&1 >/dev/null)"
[ -z "$warnings" ] || fail "manual page warnings: $warnings"

# The manual page names this install's folders. It is read as a user reads it (rendered, one
# line per paragraph); in FILES each entry is a tag line (7 spaces) and its text (14 spaces).
page="$(LC_ALL=C MANWIDTH=1000 man -E ascii -l "$prefix/share/man/man1/teskra-view.1.gz" 2>/dev/null)"
files="$(sed -n '/^FILES$/,/^[A-Z]/p' <<<"$page")"
data_tag="$(awk '/^       [^ ]/ { tag = substr($0, 8) } /^              The data folder/ { print tag; exit }' <<<"$files")"
[ "$data_tag" = "$prefix/share/teskra-view/" ] \
    || fail "manual page names '$data_tag' as the data folder; the install put it in $prefix/share/teskra-view/"
# Every path it names inside the prefix is there (for the server package, which comes with the
# glasses' software, its folder); every teskra-view folder it names is the install's, the
# user's or the local administrator's.
while read -r path; do
    folder="$path"
    [ "${path##*/}" = TeskraViewServer.apk ] && folder="${path%/*}/"
    case "$folder" in
        "$prefix"/*) [ -e "$folder" ] || fail "manual page names $path, which the install does not have" ;;
        '~/.local/share/teskra-view/'* | /usr/local/share/teskra-view/*) ;;
        *teskra-view/*) fail "manual page names $path, outside the install and the server package's folders" ;;
    esac
done < <(grep -oE '(^|[[:space:](])[~/][^[:space:](),]+' <<<"$page" | sed -E 's/^[[:space:](]//; s/[.,;:]$//' | sort -u)
# The server package's places, in the order the program searches them.
places="$(grep -oE '^       [^ ]*/TeskraViewServer\.apk$' <<<"$files" | sed 's/^ *//')"
expected_places="$(printf '%s\n' '~/.local/share/teskra-view/TeskraViewServer.apk' \
    /usr/local/share/teskra-view/TeskraViewServer.apk "$prefix/share/teskra-view/TeskraViewServer.apk")"
[ "$places" = "$expected_places" ] || fail "manual page's server package places: $places"

# --version and --help need no display and no running instance.
out="$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$prefix/bin/teskra-view" --version)"
[ "$out" = "Teskra View $version" ] || fail "--version printed '$out'"
env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/teskra-view" --help | grep -q -- "--version" || fail "--help lists no --version"
echo "install into $prefix: ${#required[@]} files checked"
