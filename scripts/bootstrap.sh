#!/usr/bin/env bash
# Installs the Debian packages quillmar needs to build, test and benchmark.
# Idempotent: packages already present are left alone.
set -euo pipefail

packages=(build-essential cmake pkg-config libhts-dev zlib1g-dev r-mathlib
          libgtest-dev googletest samtools bcftools tabix python3)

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
