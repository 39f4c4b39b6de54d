#!/usr/bin/env bash
# Generates the demo cohort into a directory and makes its BAMs and FASTA
# index with the build's fixture tool.
# Usage: scripts/demo_cohort.sh <build_dir> <output_dir>
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$1"
out="$2"
rm -rf "$out"
/usr/bin/python3 "$here/scripts/make_demo_cohort.py" "$out"
for sam in "$out"/data/*/*.sam; do
    "$build/tests/quillmar_fixture" bam "$sam" "${sam%.sam}.bam"
    rm -f "$sam"
done
"$build/tests/quillmar_fixture" fasta-index "$out/data/genome.fa"
