#!/usr/bin/env bash
# Two builds of quillmar side by side on the same inputs, run in turn (old,
# new, old, new, ...), for changes that must not alter a byte of the output:
# junctions extract on a junction-dense BAM (writing to a file and to the
# standard output) and cis-splice-effects identify with its table and BED12
# outputs and its per-variant commentary. Prints the median of the per-pair
# time ratios new/old and checks that both builds wrote the same bytes.
# usage: bench/paired_binaries_bench.sh OLD_QUILLMAR NEW_QUILLMAR [pairs]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
old="$(readlink -f "$1")"
new="$(readlink -f "$2")"
pairs="${3:-5}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "Generating inputs in $work ..." >&2
python3 "$here/bench/generators/make_spliced_sam.py" 1000000 150000 | samtools view -b -o "$work/dense.bam" -
samtools index "$work/dense.bam"
python3 "$here/bench/generators/make_annotation.py" "$work" 6000 20000 120000 1 0.1
samtools faidx "$work/genome.fa"
python3 "$here/bench/generators/make_variants.py" "$work/genes.gtf" "$work/genome.fa.fai" 20000 0.5 > "$work/variants.vcf"
python3 "$here/bench/generators/make_rna_sam.py" "$work/genes.gtf" "$work/genome.fa.fai" 1000000 |
    samtools view -b -o "$work/rna.bam" -
samtools index "$work/rna.bam"

# seconds <tag> <command...>: wall time of one run; standard output and
# standard error go to $work/<tag>.out and $work/<tag>.err.
seconds() {
    local tag="$1"; shift
    /usr/bin/time -o "$work/time" -f "%e" "$@" > "$work/$tag.out" 2> "$work/$tag.err"
    tail -n 1 "$work/time"
}

# pair <label> <args...>: the ratio new/old over $pairs pairs, and a check
# that both builds wrote the same files. "@" in an argument stands for the
# build's own output prefix.
pair() {
    local label="$1"; shift
    local ratios=() old_args=() new_args=()
    for arg in "$@"; do old_args+=("${arg//@/$work/old}"); new_args+=("${arg//@/$work/new}"); done
    seconds old "$old" "${old_args[@]}" > /dev/null  # warm-up
    for _ in $(seq "$pairs"); do
        local t_old t_new
        t_old=$(seconds old "$old" "${old_args[@]}")
        t_new=$(seconds new "$new" "${new_args[@]}")
        ratios+=("$(awk -v a="$t_new" -v b="$t_old" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')")
    done
    local same=identical
    cmp -s "$work/old.out" "$work/new.out" || same=DIFFERENT
    for file in "$work"/old.*.tsv "$work"/old.*.bed; do
        [ -e "$file" ] || continue
        cmp -s "$file" "${file/old./new.}" || same=DIFFERENT
    done
    # Standard error names the output paths, which differ by design.
    cmp -s <(sed "s#$work/old#@#g" "$work/old.err") <(sed "s#$work/new#@#g" "$work/new.err") || same=DIFFERENT
    printf "%-52s new/old wall %s (median of %d pairs)   outputs %s\n" "$label" \
        "$(printf '%s\n' "${ratios[@]}" | sort -n | sed -n "$(( (pairs + 1) / 2 ))p")" "$pairs" "$same"
    rm -f "$work"/old.* "$work"/new.*
}

echo
pair "junctions extract, dense BAM, -o file" junctions extract -o @.j.bed "$work/dense.bam"
pair "junctions extract, dense BAM, standard output" junctions extract "$work/dense.bam"
pair "cis-splice-effects identify, -o and -j files" cis-splice-effects identify -o @.cse.tsv -j @.cse.bed \
    "$work/variants.vcf" "$work/rna.bam" "$work/genome.fa" "$work/genes.gtf"
