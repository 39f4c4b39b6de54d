#!/usr/bin/env bash
# junctions retention on a large generated spliced BAM, at the splice sites
# of every junction the file holds (both ends) and at a sparse subset of
# them, paired with samtools view -c -M -L over the same sites (reading the
# records of the same regions with htslib's multi-region iterator, and
# nothing else) and with junctions extract (one pass over the whole file).
# Inputs go to a temp dir.
# usage: bench/retention_bench.sh [reads] [distinct_junctions] [sparse_every]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
reads="${1:-2000000}"
distinct="${2:-100000}"
every="${3:-100}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

build_quillmar
echo "Generating $reads reads over $distinct junctions in $work ..." >&2
/usr/bin/python3 "$here/bench/generators/make_spliced_sam.py" "$reads" "$distinct" | samtools view -b -o "$work/reads.bam" -
samtools index "$work/reads.bam"

# The sites: the first and the last intron base of every junction, as a
# donor and an acceptor on "+" (the strand does not change what is read).
"$quillmar" junctions extract -a 0 -o "$work/junctions.bed" "$work/reads.bam" 2> /dev/null
awk -F'\t' -v OFS='\t' '{ split($11, size, ","); split($12, at, ",");
        print $1, $2 + size[1] + 1, "+", "donor"; print $1, $2 + at[2], "+", "acceptor" }' "$work/junctions.bed" |
    sort -k1,1 -k2,2n -u > "$work/all_sites.tsv"
awk -v n="$every" 'NR % n == 1' "$work/all_sites.tsv" > "$work/sparse_sites.tsv"
for kind in all sparse; do
    # The two bases around each boundary, as BED.
    awk -F'\t' -v OFS='\t' '{ b = ($4 == "donor") ? $2 - 1 : $2; print $1, (b > 0 ? b - 1 : 0), b + 1 }' \
        "$work/${kind}_sites.tsv" > "$work/${kind}_sites.bed"
done

echo
echo "$(stat -c %s "$work/reads.bam") bytes; $(wc -l < "$work/all_sites.tsv") sites, $(wc -l < "$work/sparse_sites.tsv") in the sparse set"
for kind in all sparse; do
    paired "quillmar junctions retention, $kind sites" "samtools view -c -M -L, same regions" \
        "$quillmar junctions retention -o $work/retention.tsv $work/${kind}_sites.tsv $work/reads.bam" \
        "samtools view -c -M -L $work/${kind}_sites.bed $work/reads.bam"
    paired "quillmar junctions retention, $kind sites" "quillmar junctions extract, whole file" \
        "$quillmar junctions retention -o $work/retention.tsv $work/${kind}_sites.tsv $work/reads.bam" \
        "$quillmar junctions extract -o $work/junctions.bed $work/reads.bam"
done
