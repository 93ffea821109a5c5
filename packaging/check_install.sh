#!/usr/bin/env bash
# Installs a build into a temporary folder and checks what desktops and
# software centres read: the desktop entry, the metainfo, the themed icons, the
# man pages, copyright and changelog, and the program with its resource folder
# reached through bin/.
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
for size in 16 24 32 48 64 128 256; do
  file --brief "$usr/share/icons/hicolor/${size}x${size}/apps/$id.png" | grep -q "PNG image data, $size x $size"
done
grep -q "<svg" "$usr/share/icons/hicolor/scalable/apps/$id.svg"
# A man page for every program in bin/.
for program in "$usr"/bin/*; do
  zcat "$usr/share/man/man1/$(basename "$program").1.gz" | grep -q "^\.TH "
done
head -1 "$usr/share/doc/ao-compensation-tool/copyright" | grep -q "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
zcat "$usr/share/doc/ao-compensation-tool/changelog.gz" | head -1 | grep -q "^ao-compensation-tool ("

program="$(readlink -f "$usr/bin/ao-compensation-tool")"
[ "$program" = "$usr/lib/ao-compensation-tool/ao-compensation-tool" ] && [ -x "$program" ]
for resource in Korvane.ico help/tab1_setup.html help/tab2_tuning.html help/tab3_store.html; do
  [ -f "$(dirname "$program")/$resource" ] || { echo "missing beside the program: $resource" >&2; exit 1; }
done
# The command-line program: in bin/, with its man page and completion, and it runs.
[ -x "$usr/bin/aoc" ]
"$usr/bin/aoc" --version | grep -q "^aoc "
gzip -t "$usr/share/man/man1/aoc.1.gz"
[ -f "$usr/share/bash-completion/completions/aoc" ]
# The Python module, with its stubs, where the system Python finds it; it imports and works. An
# instrumented build's module needs its sanitizer's runtime first in the uninstrumented interpreter.
if compgen -G "$build/python/aoc.*.so" >/dev/null; then
  site="$usr/lib/python3/dist-packages"
  [ -f "$site/aoc.pyi" ]
  module=("$site"/aoc.cpython-*.so)
  asan="$(ldd "${module[0]}" | awk '/libasan/ {print $3}')"
  LD_PRELOAD="$asan" ASAN_OPTIONS=detect_leaks=0 PYTHONPATH="$site" VEXALIB_SIM_BENCH=none \
    /usr/bin/python3 -c 'import aoc; assert len(aoc.render(aoc.generate()).ampl_pct) == 1024'
fi
# The synthesiser library is linked into the programs: none of its development
# files (headers, static library, CMake package) are installed with them.
dev_files=$(find "$usr" -path "$usr/include" -o -name '*.a' -o -name '*Config.cmake')
[ -z "$dev_files" ] || { echo "installed development files: $dev_files" >&2; exit 1; }
echo "install layout and metadata OK"
