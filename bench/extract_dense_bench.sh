#!/usr/bin/env bash
# junctions extract on a junction-dense BAM (reads of 100 bases, nine in ten
# spliced over ~156k distinct introns, one repeated sequence so that inflating
# is cheap and the junction table is what costs), paired with samtools view -c
# (the cost of decoding the same file). The same introns under half the reads
# show that the peak memory follows the table, not the number of reads.
# usage: bench/extract_dense_bench.sh [reads] [distinct_introns]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
reads="${1:-2000000}"
distinct="${2:-156000}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

build_quillmar
for n in "$reads" $(( reads / 2 )); do
    echo "Generating $n reads over $distinct introns in $work ..." >&2
    python3 "$here/bench/generators/make_dense_junction_sam.py" "$n" "$distinct" | samtools view -b -o "$work/dense_$n.bam" -
    samtools index "$work/dense_$n.bam"
done

for n in "$reads" $(( reads / 2 )); do
    echo
    "$quillmar" junctions extract -o "$work/junctions.bed" "$work/dense_$n.bam" 2> /dev/null
    echo "$n reads, $(stat -c %s "$work/dense_$n.bam") bytes, junctions written: $(wc -l < "$work/junctions.bed")"
    paired "quillmar junctions extract" "samtools view -c" \
        "$quillmar junctions extract -o $work/junctions.bed $work/dense_$n.bam" \
        "samtools view -c $work/dense_$n.bam"
done
