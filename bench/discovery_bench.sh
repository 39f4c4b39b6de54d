#!/usr/bin/env bash
# Discovery power of the cohort workflow: generates truth cohorts
# (bench/make_truth_cohort.py) of 60 and 200 samples, runs the workflow on
# each up to its cohort tables and scores them against the truth
# (bench/discovery_score.py): recall at q <= 0.05 per class, carrier count and
# effect, the false-discovery proportion and the inflation of the neutral
# variants' p-values, for the Mann-Whitney columns and, where the tables have
# them, the depth-aware ones. Also prints how long generation and the
# workflow took.
#
# usage: bench/discovery_bench.sh [samples ...]        (default: 60 200)
# Environment: QUILLMAR=path runs that binary instead of a Release build of
# this tree (into build-bench/); DISCOVERY_BENCH_WORK=dir keeps the
# cohorts there (and reuses a generated one); DISCOVERY_SEED (1);
# DISCOVERY_CORES (4) is both the generator's processes and Snakemake's
# --cores.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
sizes=("$@")
[ "${#sizes[@]}" -gt 0 ] || sizes=(60 200)
seed="${DISCOVERY_SEED:-1}"
cores="${DISCOVERY_CORES:-4}"
use_work_dir DISCOVERY_BENCH_WORK
if [ -n "${QUILLMAR:-}" ]; then
    quillmar="$QUILLMAR"
else
    build_quillmar
fi
quillmar="$(cd "$(dirname "$quillmar")" && pwd)/$(basename "$quillmar")"

targets=(results/cohort/variant_junctions.tsv results/cohort/variant_retention.tsv)

seconds_since() {
    awk -v start="$1" -v now="$(date +%s.%N)" 'BEGIN { printf "%.1f", now - start }'
}

for n in "${sizes[@]}"; do
    cohort="$work/truth_$n"
    generated="reused"
    if [ ! -s "$cohort/truth.tsv" ]; then
        rm -rf "$cohort"
        start=$(date +%s.%N)
        /usr/bin/python3 "$here/bench/make_truth_cohort.py" "$cohort" --samples "$n" --seed "$seed" --jobs "$cores"
        generated="$(seconds_since "$start") s"
    fi
    rm -rf "$cohort/results" "$cohort/.snakemake"
    start=$(date +%s.%N)
    if ! (cd "$cohort" && snakemake -s "$here/workflow/Snakefile" --configfile config.yaml --cores "$cores" \
            --profile "$here/workflow/profiles/local" --config quillmar="$quillmar" -- "${targets[@]}" \
            > workflow.log 2>&1); then
        echo "The workflow failed on $n samples; see $cohort/workflow.log" >&2
        tail -n 20 "$cohort/workflow.log" >&2
        exit 1
    fi
    ran="$(seconds_since "$start") s"
    echo "=== $n samples (seed $seed): generation $generated, workflow $ran with --cores $cores ==="
    /usr/bin/python3 "$here/bench/discovery_score.py" "$cohort/truth.tsv" "$cohort/results/cohort"
    echo
done
