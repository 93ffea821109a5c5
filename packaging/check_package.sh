#!/usr/bin/env bash
# Builds the Debian package of a build and runs lintian on it: neither an error
# nor a warning may remain (informational tags may).
#   packaging/check_package.sh BUILD_DIR
set -euo pipefail
build="$1"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

cpack --config "$build/CPackConfig.cmake" -B "$out" >/dev/null
debs=("$out"/*.deb)
lintian --fail-on error,warning --info "${debs[0]}"
echo "lintian: no errors or warnings on $(basename "${debs[0]}")"
