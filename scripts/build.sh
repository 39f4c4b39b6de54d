#!/usr/bin/env bash
# Configures and builds quillmar into a build directory (default: build).
# Usage: scripts/build.sh [build_dir] [extra cmake arguments...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-$here/build}"
shift || true
bash "$here/scripts/bootstrap.sh"
cmake -S "$here" -B "$build_dir" "$@" > /dev/null
cmake --build "$build_dir" -j "$(nproc)"
