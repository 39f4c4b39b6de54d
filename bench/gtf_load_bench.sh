#!/usr/bin/env bash
# Loading the transcript model, and variants annotate over it, on a
# GENCODE-sized generated annotation (1.2M exon, 200k transcript and 60k gene
# lines) and on one a tenth its size:
#   - the load alone (variants annotate on a VCF without records) next to
#     wc -l on the same GTF, and its peak memory against the GTF's size;
#   - variants annotate on 1M variants next to bcftools view -Ov writing the
#     same VCF to a file.
# usage: bench/gtf_load_bench.sh [variants]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
variants="${1:-1000000}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

build_quillmar
for size in full tenth; do
    mkdir -p "$work/$size"
    if [ "$size" = full ]; then
        counts=(60000 200000 1200000)
    else
        counts=(6000 20000 120000)
    fi
    echo "Generating the $size-size annotation and $variants variants in $work/$size ..." >&2
    python3 "$here/bench/generators/make_annotation.py" "$work/$size" "${counts[@]}" 1 0.1
    samtools faidx "$work/$size/genome.fa"
    python3 "$here/bench/generators/make_variants.py" "$work/$size/genes.gtf" "$work/$size/genome.fa.fai" "$variants" 0.05 \
        > "$work/$size/variants.vcf"
    grep '^#' "$work/$size/variants.vcf" > "$work/$size/no_records.vcf"
done

gtf="$work/full/genes.gtf"
echo
echo "GTF of $(wc -l < "$gtf") lines, $(($(stat -c %s "$gtf") / 1048576)) MiB; median of $runs paired runs"
paired "GTF load (variants annotate, no records)" "wc -l" \
    "$quillmar variants annotate -o $work/loaded.vcf $work/full/no_records.vcf $gtf" "wc -l $gtf"
measure "GTF load" "$quillmar" variants annotate -o "$work/loaded.vcf" "$work/full/no_records.vcf" "$gtf"
awk -v m="${peak_mb[GTF load]}" -v s="$(stat -c %s "$gtf")" \
    'BEGIN { printf "GTF load peak memory %.1f MiB: %.2fx the GTF size\n", m, m * 1048576 / s }'

for size in full tenth; do
    echo
    paired "variants annotate, $size-size GTF" "bcftools view -Ov to a file" \
        "$quillmar variants annotate -o $work/annotated.vcf $work/$size/variants.vcf $work/$size/genes.gtf" \
        "bcftools view -Ov -o $work/viewed.vcf $work/$size/variants.vcf"
done
