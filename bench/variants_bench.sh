#!/usr/bin/env bash
# variants annotate on 1M variants over a GENCODE-sized generated annotation,
# next to bcftools view on the same VCF (the cost of reading and writing it);
# then cis-splice-effects identify over a 2M-read generated RNA BAM with the
# splice-relevant variants, and again with twice as many of them.
# usage: bench/variants_bench.sh [variants] [reads]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
variants="${1:-1000000}"
reads="${2:-2000000}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

build_quillmar
echo "Generating the annotation, $variants variants and $reads reads in $work ..." >&2
python3 "$here/bench/generators/make_annotation.py" "$work" 60000 200000 1200000 1 0.1
samtools faidx "$work/genome.fa"
python3 "$here/bench/generators/make_variants.py" "$work/genes.gtf" "$work/genome.fa.fai" "$variants" 0.05 > "$work/variants.vcf"
python3 "$here/bench/generators/make_rna_sam.py" "$work/genes.gtf" "$work/genome.fa.fai" "$reads" |
    samtools view -b -o "$work/rna.bam" -
samtools index "$work/rna.bam"

measure "quillmar variants annotate" "$quillmar" variants annotate -o "$work/annotated.vcf" "$work/variants.vcf" "$work/genes.gtf"
measure "bcftools view -Ov" bcftools view -Ov -o /dev/null "$work/variants.vcf"
echo
echo "$(grep -vc '^#' "$work/annotated.vcf") variants written," \
     "$(grep -v '^#' "$work/annotated.vcf" | grep -vc 'annotations=NA') in a splice region; median of $runs runs"
report "quillmar variants annotate" "bcftools view -Ov"

# The splice-relevant variants, then every other one of them.
grep '^#' "$work/annotated.vcf" > "$work/relevant.vcf"
grep -v '^#' "$work/annotated.vcf" | grep -v 'annotations=NA' >> "$work/relevant.vcf"
grep '^#' "$work/relevant.vcf" > "$work/half.vcf"
grep -v '^#' "$work/relevant.vcf" | awk 'NR % 2 == 1' >> "$work/half.vcf"
n_half=$(grep -vc '^#' "$work/half.vcf")
n_all=$(grep -vc '^#' "$work/relevant.vcf")
measure "cis-splice-effects, $n_half variants" "$quillmar" cis-splice-effects identify -o "$work/cse_half.tsv" \
    "$work/half.vcf" "$work/rna.bam" "$work/genome.fa" "$work/genes.gtf"
measure "cis-splice-effects, $n_all variants" "$quillmar" cis-splice-effects identify -o "$work/cse_all.tsv" \
    "$work/relevant.vcf" "$work/rna.bam" "$work/genome.fa" "$work/genes.gtf"
echo
echo "cis-splice-effects: $(($(wc -l < "$work/cse_all.tsv") - 1)) junctions reported for $n_all variants"
report "cis-splice-effects, $n_all variants" "cis-splice-effects, $n_half variants"
