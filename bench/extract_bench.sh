#!/usr/bin/env bash
# junctions extract on a large generated spliced BAM, next to samtools view -c
# (the cost of just decoding the same file). Inputs go to a temp dir.
# usage: bench/extract_bench.sh [reads] [distinct_junctions]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
reads="${1:-2000000}"
distinct="${2:-100000}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

build_quillmar
echo "Generating $reads reads over $distinct junctions in $work ..." >&2
python3 "$here/bench/make_spliced_sam.py" "$reads" "$distinct" | samtools view -b -o "$work/reads.bam" -
samtools index "$work/reads.bam"

measure "quillmar junctions extract" "$quillmar" junctions extract -o "$work/junctions.bed" "$work/reads.bam"
measure "samtools view -c" samtools view -c "$work/reads.bam"
echo
echo "junctions written: $(wc -l < "$work/junctions.bed"); median of $runs runs"
report "quillmar junctions extract" "samtools view -c"
