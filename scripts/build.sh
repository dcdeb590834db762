#!/usr/bin/env bash
# Configures and builds the project into build/ (or $FICHA_BUILD_DIR), as a
# RelWithDebInfo build (or $FICHA_BUILD_TYPE: Release).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FICHA_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${FICHA_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$build" -j"$(nproc)" "$@"
