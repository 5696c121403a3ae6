#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the .deb and checks that it holds the program, its desktop entry and icons, and that
# it depends on the runtime packages of Qt 6 and on no editing widget's (the panes are our own);
# and, when lintian is installed, that lintian finds neither an error nor a warning in it.
#
#   check_deb.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: check_deb.sh BUILD_DIR}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
deb=$(ls "$out"/veltran_*.deb)
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/veltran ./usr/share/applications/veltran.desktop \
    ./usr/share/icons/hicolor/16x16/apps/veltran.png ./usr/share/icons/hicolor/32x32/apps/veltran.png \
    ./usr/share/icons/hicolor/48x48/apps/veltran.png \
    ./usr/share/icons/hicolor/scalable/apps/veltran.svg; do
    grep -q " $path\$" <<<"$contents" || { echo "missing in the package: $path"; exit 1; }
done
for path in ./usr/share/man/man1/veltran.1.gz ./usr/share/doc/veltran/copyright \
    ./usr/share/doc/veltran/changelog.gz; do
    grep -q " $path\$" <<<"$contents" || { echo "missing in the package: $path"; exit 1; }
done
depends=$(dpkg-deb -f "$deb" Depends)
for package in libqt6widgets6 libqt6gui6 libqt6core6 libxcb1; do
    grep -q "$package" <<<"$depends" || { echo "Depends lacks $package: $depends"; exit 1; }
done
# A libc6 without a version would let the package onto a system whose C library is too old.
grep -Eq 'libc6 \(>= [0-9]' <<<"$depends" || { echo "Depends names libc6 without its version: $depends"; exit 1; }
if grep -qi scintilla <<<"$depends"; then
    echo "Depends names an editing widget the program no longer uses: $depends"
    exit 1
fi
# Unpacked into a scratch root, the program finds every library it links.
root="$out/root"
dpkg-deb -x "$deb" "$root"
if ldd "$root/usr/bin/veltran" | grep -q "not found"; then
    ldd "$root/usr/bin/veltran" | grep "not found"
    exit 1
fi
for line in 'Name[ru]=Вельтран' 'Exec=veltran %f'; do
    grep -qxF "$line" "$root/usr/share/applications/veltran.desktop" ||
        { echo "desktop entry lacks $line"; exit 1; }
done
version=$(dpkg-deb -f "$deb" Version)
zcat "$root/usr/share/doc/veltran/changelog.gz" | head -n 1 | grep -q "^veltran ($version) " ||
    { echo "the changelog's newest entry is not version $version"; exit 1; }
if command -v lintian >/dev/null; then
    # Info and pedantic tags are advice; errors and warnings fail.
    if ! report=$(lintian --fail-on error,warning --tag-display-limit 0 "$deb" 2>&1); then
        echo "lintian: $report"
        exit 1
    fi
    echo "lintian: no errors, no warnings"
    # Debian's hardening: fortified functions, stack protector, read-only relocations bound
    # at start. lintian reports their absence at the info level only.
    if hardening=$(lintian -I --pedantic --tag-display-limit 0 "$deb" 2>&1 | grep -E 'hardening-'); then
        echo "lintian: the program lacks hardening: $hardening"
        exit 1
    fi
    echo "lintian: hardening flags in place"
else
    echo "lintian not installed: not run"
fi
echo "package ok: $(basename "$deb")"
