#!/usr/bin/env bash
# cis-ase identify with 1,000 somatic variants and 100,000 polymorphisms over
# generated tumour DNA and RNA BAMs (about 2M reads each), paired with
# bcftools mpileup over the same polymorphism positions (-R) of both BAMs with
# base quality 13 and depth 250.
#
# The yardstick is bcftools with -D, base alignment quality on every read:
# cis-ase recomputes the qualities of every read it piles up, and bcftools by
# default does so only where it judges a region problematic (on these reads,
# which have no indels, nowhere), so the default run is printed for the record
# only. Then the command alone on inputs with twice the somatic variants,
# twice the polymorphisms, and both, against the first inputs (BENCH_SCALING=0
# leaves that out). Inputs go to a temp dir.
# usage: bench/ase_bench.sh [somatic] [polymorphisms] [reads_per_bam]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
somatic="${1:-1000}"
polymorphisms="${2:-100000}"
reads="${3:-2000000}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

build_quillmar
echo "Generating the annotation in $work ..." >&2
python3 "$here/bench/generators/make_annotation.py" "$work" 6000 20000 120000 1 0.02 > /dev/null
samtools faidx "$work/genome.fa"

# inputs <dir> <somatic> <polymorphisms>: variants and both BAMs over the annotation.
inputs() {
    local dir="$1"
    mkdir -p "$dir"
    echo "Generating $2 somatic variants, $3 polymorphisms, 2 x $reads reads in $dir ..." >&2
    python3 "$here/bench/generators/make_ase_data.py" "$work/genes.gtf" "$work/genome.fa" "$dir" "$2" "$3" "$reads"
    for sample in dna rna; do
        samtools view -b -o "$dir/$sample.bam" "$dir/$sample.sam"
        samtools index "$dir/$sample.bam"
        rm "$dir/$sample.sam"
    done
}

# identify <dir>: the command line of cis-ase identify over the inputs in dir.
identify() {
    echo "$quillmar cis-ase identify -o $1/ase.vcf $1/somatic.vcf $1/polymorphisms.vcf $1/dna.bam $1/rna.bam" \
        "$work/genome.fa $work/genes.gtf"
}

inputs "$work/base" "$somatic" "$polymorphisms"
mpileup="bcftools mpileup -f $work/genome.fa -R $work/base/sites.tsv -Q 13 -q 0 -d 250 -Ou -o /dev/null"
bams="$work/base/dna.bam $work/base/rna.bam"

echo
echo "$somatic somatic variants, $polymorphisms polymorphisms, 2 x $reads reads; $runs pairs after a warm-up"
paired "quillmar cis-ase identify" "bcftools mpileup -D (full BAQ)" "$(identify "$work/base")" "$mpileup -D $bams"
echo "$(grep -vc '^#' "$work/base/ase.vcf") ASE candidates"
echo
echo "For the record, bcftools with its default partial BAQ:"
paired "quillmar cis-ase identify" "bcftools mpileup (default BAQ)" "$(identify "$work/base")" "$mpileup $bams"

[ "${BENCH_SCALING:-1}" = 0 ] && exit 0
inputs "$work/somatic2" "$((somatic * 2))" "$polymorphisms"
inputs "$work/poly2" "$somatic" "$((polymorphisms * 2))"
inputs "$work/both2" "$((somatic * 2))" "$((polymorphisms * 2))"
echo
echo "Growth of the command's time with its inputs (against $somatic somatic variants, $polymorphisms polymorphisms):"
# shellcheck disable=SC2046
measure "base" $(identify "$work/base")
for case in somatic2 poly2 both2; do
    # shellcheck disable=SC2046
    measure "$case" $(identify "$work/$case")
done
for case in "somatic2:2x somatic variants" "poly2:2x polymorphisms" "both2:2x both"; do
    name="${case%%:*}"
    awk -v l="${case#*:}" -v t="${wall_time[$name]}" -v b="${wall_time[base]}" -v m="${peak_mb[$name]}" \
        'BEGIN { printf "%-44s %7.2f s %8.1f MB   time ratio %.2fx\n", l, t, m, (b > 0 ? t / b : 0) }'
done
