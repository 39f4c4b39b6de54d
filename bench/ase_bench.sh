#!/usr/bin/env bash
# cis-ase identify with 1,000 somatic variants and 100,000 polymorphisms over
# generated tumour DNA and RNA BAMs (about 2M reads each), next to
# bcftools mpileup -R over the same polymorphism positions on both BAMs with
# the same settings (base quality 13, depth 250, BAQ). Inputs go to a temp dir.
# usage: bench/ase_bench.sh [somatic] [polymorphisms] [reads_per_bam]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
somatic="${1:-1000}"
polymorphisms="${2:-100000}"
reads="${3:-2000000}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

build_quillmar
echo "Generating $somatic somatic variants, $polymorphisms polymorphisms, 2 x $reads reads in $work ..." >&2
python3 "$here/bench/make_annotation.py" "$work" 6000 20000 120000 1 0.02
samtools faidx "$work/genome.fa"
python3 "$here/bench/make_ase_data.py" "$work/genes.gtf" "$work/genome.fa" "$work" "$somatic" "$polymorphisms" "$reads"
for sample in dna rna; do
    samtools view -b -o "$work/$sample.bam" "$work/$sample.sam"
    samtools index "$work/$sample.bam"
    rm "$work/$sample.sam"
done

measure "quillmar cis-ase identify" "$quillmar" cis-ase identify -o "$work/ase.vcf" \
    "$work/somatic.vcf" "$work/polymorphisms.vcf" "$work/dna.bam" "$work/rna.bam" "$work/genome.fa" "$work/genes.gtf"
measure "bcftools mpileup -R (both BAMs)" bcftools mpileup -f "$work/genome.fa" -R "$work/sites.tsv" \
    -Q 13 -q 0 -d 250 -Ou -o /dev/null "$work/dna.bam" "$work/rna.bam"
echo
echo "$(grep -vc '^#' "$work/ase.vcf") ASE candidates; median of $runs runs"
report "quillmar cis-ase identify" "bcftools mpileup -R (both BAMs)"
