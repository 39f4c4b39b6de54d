#!/usr/bin/env bash
# The workflow's cohort matrix steps: a sample's intron table (next to a sort
# of the same lines), then `junctions merge` over 50, 100 and 200 generated
# samples of 200k junctions, writing the dense matrix, the sparse matrix, the row table and their
# indexes, on 1 and on 4 threads, next to the yardstick: a plain k-way merge
# of the same tables, `sort -m | bgzip`. Prints wall time, peak memory and the
# ratio to the yardstick, the growth from 50 to 200 samples, and checks that
# every output has the same bytes on 1 and 4 threads and when the samples are
# first merged in groups of 64 (partial merges) and then together. At the
# largest cohort the merge and its yardstick then run in turn, in pairs, on
# one thread (`sort -m | bgzip`) and on four (`sort -m | bgzip -@4`), and the
# bench checks that the paired runs wrote what the others did.
# Inputs go to a temp dir (about 3.5 GB for 200 samples).
# usage: bench/merge_bench.sh [largest_cohort] [junctions_per_sample]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
largest="${1:-200}"
per_sample="${2:-200000}"
runs="${BENCH_RUNS:-1}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

build_quillmar
echo "Generating $largest samples x $per_sample junctions ..." >&2
/usr/bin/python3 "$here/bench/generators/make_cohort_bench.py" "$work" "$largest" "$per_sample"

export PYTHONPATH="$here/workflow/scripts"
measure "intron table, 1 sample" /usr/bin/python3 -m cohort introns "$work/S001.annotated.tsv" "$work/genome.fa.fai" \
    "$work/introns.tsv"
measure "sort (one sample, same lines)" sort -k1,1V -k2,2n -k3,3n -k6,6 -o "$work/sorted.tsv" "$work/S001.annotated.tsv"

sizes=()
for n in 50 100 200; do
    [ "$n" -le "$largest" ] && sizes+=("$n")
done
declare -A distinct sizes_mb paired_lines
for n in "${sizes[@]}"; do
    pairs=() files=()
    for i in $(seq 1 "$n"); do
        name=$(printf 'S%03d' "$i")
        pairs+=("$name" "$work/$name.introns.tsv")
        files+=("$work/$name.introns.tsv")
    done
    for threads in 1 4; do
        measure "merge, $n samples, $threads threads" env QUILLMAR_THREADS="$threads" \
            "$quillmar" junctions merge -D -o "$work/out_${n}_$threads" "$work/genome.fa.fai" "${pairs[@]}"
    done
    measure "sort -m | bgzip, $n samples" sh -c 'sort -m -k1,1V -k2,2n -k3,3n -k4,4 "$@" | bgzip -c > "$0"' \
        "$work/peer_$n.gz" "${files[@]}"
    rm -f "$work/peer_$n.gz"

    # The same cohort merged as a tree: groups of 64 samples, then the groups.
    : > "$work/groups_$n.list"
    for ((first = 0; first < n; first += 64)); do
        group="$work/group_${n}_$first.gz"
        "$quillmar" junctions merge -p -o "$group" "$work/genome.fa.fai" "${pairs[@]:2*first:128}" 2> /dev/null
        echo "$group" >> "$work/groups_$n.list"
    done
    "$quillmar" junctions merge -D -o "$work/tree_$n" -l "$work/groups_$n.list" "$work/genome.fa.fai" 2> /dev/null
    for file in junction_counts.tsv.gz junction_counts.tsv.gz.tbi junction_counts.mtx.gz junctions.tsv.gz \
                junctions.tsv.gz.tbi samples.tsv; do
        cmp "$work/out_${n}_1/$file" "$work/out_${n}_4/$file"
        cmp "$work/out_${n}_1/$file" "$work/tree_$n/$file"
    done
    distinct[$n]=$(( $(bgzip -dc "$work/out_${n}_1/junctions.tsv.gz" | wc -l) - 1 ))
    sizes_mb[$n]=$(du -m "$work/out_${n}_1" | cut -f1)
    rm -rf "$work/out_${n}_4" "$work/tree_$n" "$work"/group_"${n}"_*.gz
done

# The largest cohort in pairs: the merge from a list of its inputs (so that
# the command is one line of words) against the yardstick from a script.
n="${sizes[-1]}"
printf 'S%03d\t%s/S%03d.introns.tsv\n' $(for i in $(seq 1 "$n"); do echo "$i $work $i"; done) > "$work/inputs_$n.list"
paired_output="$work/paired_$n"
input_lines=$(cut -f2 "$work/inputs_$n.list" | xargs cat | wc -l)
for threads in 1 4; do
    compressor="bgzip"
    [ "$threads" -gt 1 ] && compressor="bgzip -@$threads"
    printf '#!/bin/sh\nsort -m -k1,1V -k2,2n -k3,3n -k4,4 %s | %s -c > %s\n' \
        "$(cut -f2 "$work/inputs_$n.list" | tr '\n' ' ')" "$compressor" "$work/peer_paired.gz" > "$work/peer.sh"
    paired_lines[$threads]=$(paired "merge, $n samples, $threads threads" "sort -m | $compressor, $n samples" \
        "QUILLMAR_THREADS=$threads $quillmar junctions merge -D -o $paired_output -l $work/inputs_$n.list $work/genome.fa.fai" \
        "sh $work/peer.sh")
    for file in junction_counts.tsv.gz junction_counts.tsv.gz.tbi junction_counts.mtx.gz junctions.tsv.gz \
                junctions.tsv.gz.tbi samples.tsv; do
        cmp "$work/out_${n}_1/$file" "$paired_output/$file"
    done
    [ "$(bgzip -dc "$work/peer_paired.gz" | wc -l)" -eq "$input_lines" ]
    rm -rf "$paired_output" "$work/peer_paired.gz"
done

echo
report "intron table, 1 sample" "sort (one sample, same lines)"
for n in "${sizes[@]}"; do
    echo "--- $n samples x $per_sample junctions: ${distinct[$n]} distinct introns, outputs ${sizes_mb[$n]} MB" \
         "(same bytes on 1 and 4 threads and merged in groups of 64)"
    report "merge, $n samples, 1 threads" "sort -m | bgzip, $n samples"
    report "merge, $n samples, 4 threads" "sort -m | bgzip, $n samples" | head -1
done
echo
echo "--- ${sizes[-1]} samples, the merge and its yardstick in turn (same outputs as above, checked):"
printf '%s\n' "${paired_lines[1]}" "${paired_lines[4]}"
first="${sizes[0]}"
echo
echo "Growth from $first samples (time, peak memory), 1 thread:"
for n in "${sizes[@]}"; do
    awk -v n="$n" -v t="${wall_time[merge, $n samples, 1 threads]}" -v t0="${wall_time[merge, $first samples, 1 threads]}" \
        -v m="${peak_mb[merge, $n samples, 1 threads]}" -v m0="${peak_mb[merge, $first samples, 1 threads]}" 'BEGIN {
        printf "  %3d samples: %.2fx time, %.2fx memory (%.1f MB)\n", n, t / t0, m / m0, m }'
done
