#!/usr/bin/env bash
# `cpack -G DEB` in the build folder makes one package that holds the window
# program, its desktop entry and its icons, under the name and version of the
# application's settings.
#   package_test.sh BUILD_DIR OUT_DIR
set -euo pipefail
build=$1 out=$2
fail() { echo "package: $*" >&2; exit 1; }

rm -rf "$out" && mkdir -p "$out"
(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log" >&2; fail "cpack failed"; }
shopt -s nullglob
debs=("$out"/*.deb)
[ ${#debs[@]} -eq 1 ] || fail "expected one .deb in $out, found ${#debs[@]}"
deb=${debs[0]}

[ "$(dpkg-deb -f "$deb" Package)" = corvanti-installer ] || fail "Package is $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Version)" = 1.1.4 ] || fail "Version is $(dpkg-deb -f "$deb" Version)"
# The HTTPS library is opened at run time, so no linker list names it: the
# package must, or an installation could start but never update.
depends=$(dpkg-deb -f "$deb" Depends)
for package in libcurl4 xdg-utils libwebkit2gtk-4.1-0; do
  [[ ", $depends," == *", $package"[\ ,]* ]] || fail "Depends does not name $package: $depends"
done

contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for f in ./usr/bin/corvanti-installer \
         ./usr/share/applications/corvanti-installer.desktop \
         ./usr/share/icons/hicolor/32x32/apps/corvanti-installer.png \
         ./usr/share/icons/hicolor/128x128/apps/corvanti-installer.png \
         ./usr/share/icons/hicolor/256x256/apps/corvanti-installer.png; do
  grep -qxF "$f" <<<"$contents" || fail "$f is missing from $deb"
done

entry=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/applications/corvanti-installer.desktop)
for line in 'Type=Application' 'Name=Corvanti Installer' 'Exec=corvanti-installer' 'Icon=corvanti-installer'; do
  grep -qxF "$line" <<<"$entry" || fail "the desktop entry lacks '$line'"
done
# The packaged program is the built one.
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/bin/corvanti-installer | cmp -s - "$build/bin/corvanti-installer" \
  || fail "the packaged program differs from $build/bin/corvanti-installer"
echo "ok - $(basename "$deb")"
