#!/usr/bin/env bash
# The workflow's cohort steps at scale: the junction matrix and the
# variant-junction table over 50, 100 and 200 generated samples of 200k
# junctions each (shared and rare introns, as in real cohorts), time and peak
# memory, next to a plain k-way merge of the same files (GNU sort -m into
# bgzip) for the matrix and one decompression of the matrix (bgzip -dc) for
# the association, which reads it once. Also the per-sample intron table on
# one sample. Inputs go to a temp dir (about 3.5 GB for 200 samples).
# usage: bench/cohort_bench.sh [largest_cohort] [junctions_per_sample]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
largest="${1:-200}"
per_sample="${2:-200000}"
runs="${BENCH_RUNS:-1}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export PYTHONPATH="$here/workflow/scripts"
cohort=(/usr/bin/python3 -m cohort)

echo "Generating $largest samples x $per_sample junctions ..." >&2
/usr/bin/python3 "$here/bench/make_cohort_bench.py" "$work" "$largest" "$per_sample"

measure "intron table, 1 sample" "${cohort[@]}" introns "$work/S001.annotated.tsv" "$work/genome.fa.fai" "$work/introns.tsv"
measure "sort (one sample, same lines)" sort -k1,1V -k2,2n -k3,3n -k6,6 -o "$work/sorted.tsv" "$work/S001.annotated.tsv"

sizes=()
for n in 50 100 200; do
    [ "$n" -le "$largest" ] && sizes+=("$n")
done
declare -A distinct
for n in "${sizes[@]}"; do
    tables=() files=() samples=()
    for i in $(seq 1 "$n"); do
        name=$(printf 'S%03d' "$i")
        tables+=("$name" "$work/$name.introns.tsv")
        files+=("$work/$name.introns.tsv")
        samples+=("$name" "$work/$name.cis.tsv" "$work/$name.vcf")
    done
    matrix="$work/matrix_$n.tsv.gz"
    measure "matrix, $n samples" "${cohort[@]}" matrix "$work/genome.fa.fai" "$matrix" "${tables[@]}"
    measure "sort -m | bgzip, $n samples" sh -c 'sort -m -k1,1V -k2,2n -k3,3n -k4,4 "$@" | bgzip -c > "$0"' \
        "$work/peer_$n.gz" "${files[@]}"
    measure "association, $n samples" "${cohort[@]}" association "$matrix" "$work/genome.fa.fai" \
        "$work/pairs_$n.tsv" "${samples[@]}"
    measure "bgzip -dc matrix, $n samples" sh -c 'bgzip -dc "$0" > /dev/null' "$matrix"
    distinct[$n]=$(( $(bgzip -dc "$matrix" | wc -l) - 1 ))
    rm -f "$work/peer_$n.gz"
done

echo
report "intron table, 1 sample" "sort (one sample, same lines)"
for n in "${sizes[@]}"; do
    echo "--- $n samples x $per_sample junctions: ${distinct[$n]} distinct introns"
    report "matrix, $n samples" "sort -m | bgzip, $n samples"
    report "association, $n samples" "bgzip -dc matrix, $n samples"
done
first="${sizes[0]}"
echo
echo "Growth from $first samples (time, peak memory):"
for n in "${sizes[@]}"; do
    awk -v n="$n" -v f="$first" -v t="${wall_time[matrix, $n samples]}" -v t0="${wall_time[matrix, $first samples]}" \
        -v m="${peak_mb[matrix, $n samples]}" -v m0="${peak_mb[matrix, $first samples]}" \
        -v a="${wall_time[association, $n samples]}" -v a0="${wall_time[association, $first samples]}" \
        -v am="${peak_mb[association, $n samples]}" -v am0="${peak_mb[association, $first samples]}" 'BEGIN {
        printf "  %3d samples: matrix %.2fx time %.2fx memory; association %.2fx time %.2fx memory\n",
               n, t / t0, m / m0, a / a0, am / am0 }'
done
