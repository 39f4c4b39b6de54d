#!/usr/bin/env bash
# The cohort layer at the sizes of tumour cohorts: per-sample intron tables of
# a simulated cohort (about 20,000 introns each, with common, tissue-specific
# and rare introns: bench/generators/make_scale_cohort.py) for 1,000, 3,000 and 10,000
# samples, merged as the workflow merges them with the default fan-in of 256
# (groups of 256 samples into partial merges with `junctions merge -p`, one
# after the other here as a cluster would run them side by side, then the
# final merge into the sparse matrix), and the workflow's dry run on a sheet
# of as many samples (empty placeholder BAMs, indexes and VCFs: a dry run
# opens none of them). Prints wall time, peak memory, output sizes and the
# number of jobs of each size, and how each grows from the smallest.
# Inputs go to a temp dir: about 1.3 MB per sample (13 GB for 10,000), the
# partial merges and the matrix a few GB more. With --dry-run-only only the
# dry run is timed, which needs no intron tables: sizes of 100,000 samples
# take a few hundred MB of placeholders (and the dry run's memory).
# usage: bench/cohort_scale_bench.sh [--dry-run-only] [cohort sizes...]   (default: 1000 3000 10000)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
dry_run_only=
if [ "${1:-}" = --dry-run-only ]; then
    dry_run_only=1
    shift
fi
sizes=("$@")
[ "${#sizes[@]}" -gt 0 ] || sizes=(1000 3000 10000)
fan_in=256
# The workflow's default: the batches of this many samples (bench output
# only: the sbatch column is counted from the dry run's jobs).
samples_per_job=64
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

largest=$(printf '%s\n' "${sizes[@]}" | sort -n | tail -n 1)
if [ -n "$dry_run_only" ]; then
    # A dry run starts no command: the binary it is given need only exist.
    quillmar="$work/quillmar"
    printf '#!/bin/sh\nexit 1\n' > "$quillmar"
    chmod +x "$quillmar"
else
    build_quillmar
    echo "Generating $largest samples ..." >&2
    /usr/bin/time -f "generation: %e s" /usr/bin/python3 "$here/bench/generators/make_scale_cohort.py" "$work/tables" "$largest" 4
fi

# timed <label> <command...>: one run; wall time (s) and peak memory (MB) under the label.
timed() {
    local label="$1" stats
    shift
    stats=$(mktemp)
    /usr/bin/time -o "$stats" -f "%e %M" "$@" > /dev/null 2> "$work/last.err" || { cat "$work/last.err" >&2; exit 1; }
    read -r wall_time[$label] kb < <(tail -n 1 "$stats")
    peak_mb[$label]=$(awk -v kb="$kb" 'BEGIN { printf "%.1f", kb / 1024 }')
    rm -f "$stats"
}

declare -A groups_s groups_max_s groups_mb partial_mb final_s final_mb matrix_mb rows entries dry_s dry_mb jobs sbatch

# dry_run <n>: the workflow's dry run on a sheet of n samples, every one with
# variants; its wall time, peak memory, jobs and SLURM submissions.
dry_run() {
    local n="$1" sheet="$work/sheet_$1" kb reports on_host batches
    /usr/bin/python3 "$here/bench/generators/make_scale_cohort.py" --stubs "$sheet" "$n"
    printf 'samples: samples.tsv\nreference: genome.fa\nannotation: genes.gtf\nquillmar: %s\n' "$quillmar" \
        > "$sheet/config.yaml"
    (cd "$sheet" && /usr/bin/time -o "$work/dry.time" -f "%e %M" /usr/bin/python3 -m snakemake \
        -s "$here/workflow/Snakefile" --configfile config.yaml -n --quiet rules > "$work/dry.out" 2>&1) ||
        { tail -n 20 "$work/dry.out" >&2; exit 1; }
    read -r dry_s[$n] kb < "$work/dry.time"
    dry_mb[$n]=$(awk -v kb="$kb" 'BEGIN { printf "%.1f", kb / 1024 }')
    # Jobs of the dry run (without `all`), and the sbatch submissions they
    # make under the SLURM profile: a batch's sample_batch job and its
    # sample_report_batch share a submission, the local rules run on the
    # submit host, every other job is a submission of its own.
    read -r jobs[$n] reports on_host < <(awk '
        $1 == "total" { total = $2 }
        $1 == "sample_report_batch" { reports = $2 }
        $1 ~ /^(retention_variant_list|retention_sites|variant_hits|all)$/ { on_host += $2 }
        END { print total - 1, reports + 0, on_host - 1 }' "$work/dry.out")
    sbatch[$n]=$(( jobs[$n] - reports - on_host ))
    # The dry run planned what a run makes: a batch job of each chain for
    # every batch of samples.
    batches=$(( (n + samples_per_job - 1) / samples_per_job ))
    for rule in sample_batch sample_report_batch retention_batch; do
        awk -v rule="$rule" -v want="$batches" '$1 == rule && $2 == want { found = 1 } END { exit !found }' "$work/dry.out" ||
            { echo "the dry run of $n samples did not plan $batches $rule jobs" >&2; exit 1; }
    done
    rm -rf "$sheet"
}

if [ -n "$dry_run_only" ]; then
    for n in "${sizes[@]}"; do
        dry_run "$n"
    done
    echo
    echo "The workflow's dry run (every sample with variants; sbatch: submissions with samples_per_job $samples_per_job):"
    printf '%-8s %-10s %-10s %-9s %-8s %-9s %-11s\n' samples "dry run s" "peak MB" jobs sbatch "s growth" "MB growth"
    first="${sizes[0]}"
    for n in "${sizes[@]}"; do
        printf '%-8s %-10s %-10s %-9s %-8s %-9s %-11s\n' "$n" "${dry_s[$n]}" "${dry_mb[$n]}" "${jobs[$n]}" "${sbatch[$n]}" \
            "$(awk -v a="${dry_s[$n]}" -v b="${dry_s[$first]}" 'BEGIN { printf "%.2fx", a / b }')" \
            "$(awk -v a="${dry_mb[$n]}" -v b="${dry_mb[$first]}" 'BEGIN { printf "%.2fx", a / b }')"
    done
    exit 0
fi

for n in "${sizes[@]}"; do
    out="$work/merge_$n"
    mkdir -p "$out"
    # The groups of the first merge level: at 10,000 samples 40 of them, so
    # one final merge takes them all.
    parts=()
    total=0 longest=0 memory=0
    for ((first = 1, group = 0; first <= n; first += fan_in, group++)); do
        list="$out/group$group.list"
        for ((i = first; i < first + fan_in && i <= n; i++)); do
            printf 'S%05d\t%s/tables/S%05d.introns.tsv\n' "$i" "$work" "$i"
        done > "$list"
        timed "group" "$quillmar" junctions merge -p -l "$list" -o "$out/group$group.gz" "$work/tables/genome.fa.fai"
        total=$(awk -v a="$total" -v b="${wall_time[group]}" 'BEGIN { print a + b }')
        longest=$(awk -v a="$longest" -v b="${wall_time[group]}" 'BEGIN { print (b > a ? b : a) }')
        memory=$(awk -v a="$memory" -v b="${peak_mb[group]}" 'BEGIN { print (b > a ? b : a) }')
        parts+=("$out/group$group.gz")
    done
    groups_s[$n]="$total ${#parts[@]} $longest"
    groups_mb[$n]=$memory
    partial_mb[$n]=$(du -cm "${parts[@]}" | tail -n 1 | cut -f 1)
    printf '%s\n' "${parts[@]}" > "$out/final.list"
    timed "final" "$quillmar" junctions merge -l "$out/final.list" -o "$out/cohort" "$work/tables/genome.fa.fai"
    final_s[$n]=${wall_time[final]}
    final_mb[$n]=${peak_mb[final]}
    matrix_mb[$n]=$(du -m "$out/cohort/junction_counts.mtx.gz" "$out/cohort/junctions.tsv.gz" | awk '{ printf "%s%s", sep, $1; sep = " + " }')
    read -r _ _ entries[$n] < <(bgzip -dc "$out/cohort/junction_counts.mtx.gz" | sed -n 3p)
    rows[$n]=$(( $(bgzip -dc "$out/cohort/junctions.tsv.gz" | wc -l) - 1 ))
    rm -rf "$out"

    dry_run "$n"
done

echo
echo "Hierarchical merge (fan-in $fan_in; groups one after the other) and the workflow's dry run:"
printf '%-8s %-26s %-10s %-10s %-10s %-10s %-16s %-11s %-12s %-14s %-8s %-8s\n' samples "groups: total s (n, max s)" "group MB" \
    "partial MB" "final s" "final MB" "mtx + rows MB" "rows" "entries" "dry run s, MB" jobs sbatch
for n in "${sizes[@]}"; do
    read -r total count longest <<< "${groups_s[$n]}"
    printf '%-8s %-26s %-10s %-10s %-10s %-10s %-16s %-11s %-12s %-14s %-8s %-8s\n' "$n" "$total ($count, $longest)" \
        "${groups_mb[$n]}" "${partial_mb[$n]}" "${final_s[$n]}" "${final_mb[$n]}" "${matrix_mb[$n]}" "${rows[$n]}" \
        "${entries[$n]}" "${dry_s[$n]}, ${dry_mb[$n]}" "${jobs[$n]}" "${sbatch[$n]}"
done
first="${sizes[0]}"
echo
echo "Growth from $first samples (samples, merge time, final merge memory, rows, dry-run time, jobs):"
for n in "${sizes[@]}"; do
    read -r total _ _ <<< "${groups_s[$n]}"
    read -r total0 _ _ <<< "${groups_s[$first]}"
    awk -v n="$n" -v f="$first" -v t="$total" -v t0="$total0" -v ft="${final_s[$n]}" -v ft0="${final_s[$first]}" \
        -v m="${final_mb[$n]}" -v m0="${final_mb[$first]}" -v r="${rows[$n]}" -v r0="${rows[$first]}" \
        -v d="${dry_s[$n]}" -v d0="${dry_s[$first]}" -v j="${jobs[$n]}" -v j0="${jobs[$first]}" 'BEGIN {
        printf "  %5d samples: %.2fx samples, merge %.2fx time, final merge %.2fx memory, %.2fx rows, dry run %.2fx time, %.2fx jobs\n",
               n, n / f, (t + ft) / (t0 + ft0), m / m0, r / r0, d / d0, j / j0 }'
done
