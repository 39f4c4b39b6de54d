#!/usr/bin/env bash
# Installs the Debian packages quillmar needs to build, test and benchmark,
# and the browser-side code of the review report (npm, pinned by
# report/package-lock.json). Idempotent: what is present is left alone.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(build-essential cmake pkg-config libhts-dev zlib1g-dev r-mathlib
          libgtest-dev googletest samtools bcftools tabix python3
          chromium python3-websocket
          snakemake python3-scipy python3-jsonschema python3-yaml slurm-wlm munge)
# Some machines have a node build that brings its own npm; Debian's npm
# would conflict with it, so the packages are added only when npm is missing.
if ! command -v npm > /dev/null; then
    packages+=(nodejs npm)
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}" >&2
    if [ "$(id -u)" -eq 0 ]; then
        as_root=()
    else
        as_root=(sudo)
    fi
    "${as_root[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq "${missing[@]}"
fi

# igv.js for the review report: installed exactly as the lock file pins it,
# again only when the lock file changed since the last install.
report="$here/report"
if ! cmp -s "$report/package-lock.json" "$report/node_modules/.installed-lock.json"; then
    echo "Installing the review report's browser code (npm ci in report/)" >&2
    (cd "$report" && npm ci --no-audit --no-fund --loglevel=error) >&2
    cp "$report/package-lock.json" "$report/node_modules/.installed-lock.json"
fi
