#!/usr/bin/env bash
# junctions annotate on a GENCODE-sized generated annotation (about 60k genes,
# 200k transcripts, 1.2M exon lines) and 1M BED12 junctions, next to
# bedtools intersect on the same two files as the peer for interval work.
# Reported: the GTF load alone (a junctions file without records), the whole
# run, and bedtools. Inputs go to a temp dir.
# usage: bench/annotate_bench.sh [genes] [transcripts] [exon_lines] [junctions] [genome_scale]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
genes="${1:-60000}"
transcripts="${2:-200000}"
exon_lines="${3:-1200000}"
junctions="${4:-1000000}"
scale="${5:-1.0}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

if ! command -v bedtools > /dev/null; then
    if [ "$(id -u)" -eq 0 ]; then as_root=(); else as_root=(sudo); fi
    "${as_root[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq bedtools
fi
build_quillmar

echo "Generating $genes genes, $transcripts transcripts, $exon_lines exon lines, $junctions junctions in $work ..." >&2
python3 "$here/bench/generators/make_annotation.py" "$work" "$genes" "$transcripts" "$exon_lines" "$junctions" "$scale"
samtools faidx "$work/genome.fa"
echo "#no junctions" > "$work/empty.bed"

measure "quillmar GTF load (no junctions)" \
    "$quillmar" junctions annotate -o "$work/empty.tsv" "$work/empty.bed" "$work/genome.fa" "$work/genes.gtf"
measure "quillmar junctions annotate" \
    "$quillmar" junctions annotate -o "$work/annotated.tsv" "$work/junctions.bed" "$work/genome.fa" "$work/genes.gtf"
measure "bedtools intersect -wa -wb" \
    bedtools intersect -a "$work/junctions.bed" -b "$work/genes.gtf" -wa -wb

gtf_mb=$(awk -v b="$(stat -c %s "$work/genes.gtf")" 'BEGIN { printf "%.1f", b / 1048576 }')
echo
echo "GTF $gtf_mb MB, $(grep -c -P '\texon\t' "$work/genes.gtf") exon lines;" \
     "$(wc -l < "$work/junctions.bed") junctions; $(($(wc -l < "$work/annotated.tsv") - 1)) annotated;" \
     "median of $runs runs"
report "quillmar junctions annotate" "bedtools intersect -wa -wb"
awk -v l="quillmar GTF load (no junctions)" -v t="${wall_time[quillmar GTF load (no junctions)]}" \
    -v m="${peak_mb[quillmar GTF load (no junctions)]}" -v g="$gtf_mb" -v am="${peak_mb[quillmar junctions annotate]}" \
    'BEGIN {
        printf "%-40s %8.2f s %9.1f MB   memory / GTF size %.2fx\n", l, t, m, m / g
        printf "%-40s %8s   %9.1f MB   memory / GTF size %.2fx\n", "quillmar junctions annotate (memory)", "", am, am / g }'
