#!/usr/bin/env bash
# The pileup engine as the ASE search uses it: many single-position runs of
# one pileup set over a large DNA-like BAM, next to one bcftools mpileup run
# over the same positions (-R) with the same settings (base quality 13, depth
# 250, BAQ everywhere, anomalous pairs dropped, no flag filter but unmapped).
# Inputs go to a temp dir.
# usage: bench/pileup_bench.sh [reads] [sites]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
reads="${1:-2000000}"
sites="${2:-10000}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

build_quillmar
driver="$work/pileup_bench_driver"
# shellcheck disable=SC2046
g++ -O2 -std=c++17 -I"$here/src" "$here/bench/pileup_bench_driver.cc" "$build/libquillmar_core.a" \
    $(pkg-config --cflags --libs htslib libRmath) -lz -o "$driver"

echo "Generating $reads reads and $sites sites in $work ..." >&2
python3 "$here/bench/generators/pileup_bench_gen.py" "$work" "$reads" "$sites" |
    samtools sort -@ 4 -m 512M -o "$work/reads.bam" - 2> /dev/null
samtools index "$work/reads.bam"
samtools faidx "$work/ref.fa"
sites_found=$(wc -l < "$work/sites.tsv")

engine="quillmar pileup, $sites_found one-position runs"
peer="bcftools mpileup -R ($sites_found sites)"
measure "$engine" "$driver" "$work/reads.bam" "$work/ref.fa" "$work/sites.tsv" "$work/ours.tsv"
measure "$peer" bcftools mpileup -f "$work/ref.fa" -R "$work/sites.tsv" -Q 13 -d 250 -D -I --ns UNMAP \
    -Ov -o "$work/peer.vcf" "$work/reads.bam"

# The per-strand counts of both, position by position.
bcftools query -f '%CHROM\t%POS\t%INFO/I16{0}\t%INFO/I16{1}\t%INFO/I16{2}\t%INFO/I16{3}\n' "$work/peer.vcf" |
    sort > "$work/peer.tsv"
sort "$work/ours.tsv" > "$work/ours.sorted.tsv"
same=$(comm -12 "$work/ours.sorted.tsv" "$work/peer.tsv" | wc -l)

echo
echo "reads: $(samtools idxstats "$work/reads.bam" | awk '{ n += $3 } END { print n }'); median of $runs runs"
echo "positions with counts: ours $(wc -l < "$work/ours.tsv"), bcftools $(wc -l < "$work/peer.tsv"), identical $same"
report "$engine" "$peer"
