#!/usr/bin/env bash
# junctions extract on a large generated spliced BAM, paired with samtools
# view -c (the cost of just decoding the same file), at 1, 2 and 4 threads
# (QUILLMAR_THREADS=N against samtools view -@ N-1). Inputs go to a temp dir.
# usage: bench/extract_bench.sh [reads] [distinct_junctions]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
reads="${1:-2000000}"
distinct="${2:-100000}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

build_quillmar
echo "Generating $reads reads over $distinct junctions in $work ..." >&2
python3 "$here/bench/generators/make_spliced_sam.py" "$reads" "$distinct" | samtools view -b -o "$work/reads.bam" -
samtools index "$work/reads.bam"

"$quillmar" junctions extract -o "$work/junctions.bed" "$work/reads.bam" 2> /dev/null
echo
echo "$(stat -c %s "$work/reads.bam") bytes, junctions written: $(wc -l < "$work/junctions.bed")"
for threads in 1 2 4; do
    paired "quillmar junctions extract, $threads thread(s)" "samtools view -c -@ $(( threads - 1 ))" \
        "QUILLMAR_THREADS=$threads $quillmar junctions extract -o $work/junctions.bed $work/reads.bam" \
        "samtools view -c -@ $(( threads - 1 )) $work/reads.bam"
done
