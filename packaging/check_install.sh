#!/usr/bin/env bash
# Installs a build into a temporary folder and checks what desktops and
# software centres read: the desktop entry, the metainfo, the themed icon, and
# the program with its resource folder reached through bin/.
#   packaging/check_install.sh BUILD_DIR
set -euo pipefail
build="$1"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
id=com.korvane.AOCompensationTool

DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null
usr="$root/usr"

desktop-file-validate "$usr/share/applications/$id.desktop"
appstreamcli validate --no-net "$usr/share/metainfo/$id.metainfo.xml"
file --brief "$usr/share/icons/hicolor/256x256/apps/$id.png" | grep -q "PNG image data, 256 x 256"

program="$(readlink -f "$usr/bin/ao-compensation-tool")"
[ "$program" = "$usr/lib/ao-compensation-tool/ao-compensation-tool" ] && [ -x "$program" ]
for resource in Korvane.ico help/tab1_setup.html help/tab2_tuning.html help/tab3_store.html; do
  [ -f "$(dirname "$program")/$resource" ] || { echo "missing beside the program: $resource" >&2; exit 1; }
done
echo "install layout and metadata OK"
