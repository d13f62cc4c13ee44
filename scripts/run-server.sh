#!/usr/bin/env bash
# Installs what ZEL needs, builds it and starts the server program. Without a display the
# program runs on Qt's offscreen platform.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# The server alone: no test suite, no benchmarks.
scripts/build.sh -DZEL_BUILD_TESTS=OFF
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
fi
exec "${BUILD_DIR:-build}/bin/ZEL" "$@"
