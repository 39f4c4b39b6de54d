#!/usr/bin/env bash
# The variant-junction association at the density of real cohorts
# (bench/generators/make_association_scale.py: about 20,000 introns with reads per
# sample, 5,000 variants of 1 to 50 carriers, each tested junction a novel
# row of the matrix sharing its donor with a common intron) for 1,000, 3,000
# and 10,000 samples, on 1 and on 4 threads. Prints wall time, peak memory
# (against the rule's mem_mb), ms per row and how each grows from the
# smallest size, and checks that the step did the work it is timed on: every
# size has rows whose carriers have reads and rows with a depth p-value, and
# the tables of both thread counts are the same bytes.
# Inputs go to a temp dir: about 100 MB per 1,000 samples.
# usage: bench/association_scale_bench.sh [cohort sizes...]   (default: 1000 3000 10000)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
sizes=("$@")
[ "${#sizes[@]}" -gt 0 ] || sizes=(1000 3000 10000)
threads=(1 4)
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

declare -A wall peak rows with_reads depth_p

# association <dir> <threads> <out>: one run of the workflow's command;
# its wall time (s) and peak memory (MB) under "<samples> <threads>".
association() {
    local dir="$1" n="$2" t="$3" out="$4" stats="$work/time"
    PYTHONPATH="$here/workflow/scripts" /usr/bin/time -o "$stats" -f "%e %M" /usr/bin/python3 -m cohort association \
        --threads "$t" --listed "$dir/association_arguments.txt" "$dir/junction_counts.mtx.gz" "$dir/genome.fa.fai" \
        "$out" 2> "$work/last.err" || { cat "$work/last.err" >&2; exit 1; }
    read -r wall["$n $t"] kb < <(tail -n 1 "$stats")
    peak["$n $t"]=$(awk -v kb="$kb" 'BEGIN { printf "%.0f", kb / 1024 }')
}

for n in "${sizes[@]}"; do
    dir="$work/cohort_$n"
    /usr/bin/python3 "$here/bench/generators/make_association_scale.py" "$dir" "$n" >&2
    for t in "${threads[@]}"; do
        association "$dir" "$n" "$t" "$work/table_${n}_$t.tsv"
    done
    cmp "$work/table_${n}_1.tsv" "$work/table_${n}_4.tsv" ||
        { echo "$n samples: the tables of 1 and 4 threads differ" >&2; exit 1; }
    # Columns: carrier_reads (12) and depth_p_value (19).
    read -r rows[$n] with_reads[$n] depth_p[$n] < <(awk -F'\t' 'NR > 1 { n++; if ($12 > 0) c++; if ($19 != "NA") p++ }
        END { print n + 0, c + 0, p + 0 }' "$work/table_${n}_1.tsv")
    if [ "${with_reads[$n]}" -eq 0 ] || [ "${depth_p[$n]}" -eq 0 ]; then
        echo "$n samples: ${rows[$n]} rows, ${with_reads[$n]} with carrier reads, ${depth_p[$n]} depth p-values:" \
            "the bench timed nothing" >&2
        exit 1
    fi
    rm -rf "$dir"
done

echo
echo "Association (rows: tested; with reads: rows whose carriers have reads; mem_mb: the rule's, 500 + 0.2 per sample):"
printf '%-8s %-7s %-12s %-10s %-8s %-8s %-9s %-9s %-10s\n' samples rows "with reads" "depth p" threads "wall s" \
    "ms/row" "peak MB" mem_mb
for n in "${sizes[@]}"; do
    for t in "${threads[@]}"; do
        printf '%-8s %-7s %-12s %-10s %-8s %-8s %-9s %-9s %-10s\n' "$n" "${rows[$n]}" "${with_reads[$n]}" "${depth_p[$n]}" \
            "$t" "${wall[$n $t]}" "$(awk -v s="${wall[$n $t]}" -v r="${rows[$n]}" 'BEGIN { printf "%.1f", 1000 * s / r }')" \
            "${peak[$n $t]}" "$(( 500 + n / 5 ))"
    done
done
first="${sizes[0]}"
echo
echo "Growth from $first samples (4 threads):"
for n in "${sizes[@]}"; do
    awk -v n="$n" -v f="$first" -v m="${peak[$n 4]}" -v m0="${peak[$first 4]}" -v s="${wall[$n 4]}" \
        -v s0="${wall[$first 4]}" 'BEGIN { printf "  %5d samples: %.2fx samples, %.2fx peak memory, %.2fx time\n",
        n, n / f, m / m0, s / s0 }'
done
