#!/usr/bin/env bash
# Peak memory at scale: junctions extract on a 2M-read and a 20M-read
# generated BAM with the same distinct junctions (memory must follow the
# junctions, not the reads), then junctions annotate and variants annotate on
# the GENCODE-sized generated annotation. Inputs go to a temp dir.
# usage: bench/scale_bench.sh [large_reads] [distinct_junctions]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
large="${1:-20000000}"
distinct="${2:-100000}"
runs=1
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

build_quillmar
for reads in 2000000 "$large"; do
    echo "Generating $reads reads over $distinct junctions ..." >&2
    python3 "$here/bench/generators/make_spliced_sam.py" "$reads" "$distinct" | samtools view -b -o "$work/reads_$reads.bam" -
    samtools index "$work/reads_$reads.bam"
    measure "junctions extract, $reads reads" "$quillmar" junctions extract -o "$work/j_$reads.bed" "$work/reads_$reads.bam"
    rm "$work/reads_$reads.bam"
done

echo "Generating the GENCODE-sized annotation, 1M junctions and 1M variants ..." >&2
python3 "$here/bench/generators/make_annotation.py" "$work" 60000 200000 1200000 1000000 0.1
samtools faidx "$work/genome.fa"
python3 "$here/bench/generators/make_variants.py" "$work/genes.gtf" "$work/genome.fa.fai" 1000000 0.05 > "$work/variants.vcf"
measure "junctions annotate, 1M junctions" "$quillmar" junctions annotate -o "$work/annotated.tsv" \
    "$work/junctions.bed" "$work/genome.fa" "$work/genes.gtf"
measure "variants annotate, 1M variants" "$quillmar" variants annotate -o "$work/annotated.vcf" \
    "$work/variants.vcf" "$work/genes.gtf"

gtf_mb=$(awk -v b="$(stat -c %s "$work/genes.gtf")" 'BEGIN { printf "%.1f", b / 1048576 }')
echo
printf "%-40s %10s %12s\n" "run" "wall (s)" "peak (MB)"
for label in "junctions extract, 2000000 reads" "junctions extract, $large reads" \
             "junctions annotate, 1M junctions" "variants annotate, 1M variants"; do
    printf "%-40s %10s %12s\n" "$label" "${wall_time[$label]}" "${peak_mb[$label]}"
done
echo "GTF: $gtf_mb MB"
