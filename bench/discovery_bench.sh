#!/usr/bin/env bash
# Discovery power of the cohort workflow: generates truth cohorts
# (bench/generators/make_truth_cohort.py) of 60 and 200 samples, runs the workflow on
# each up to its cohort tables and scores them against the truth
# (bench/discovery_score.py): recall at q <= 0.05 per class, carrier count and
# effect, the false-discovery proportion and the inflation of the neutral
# variants' p-values, for the Mann-Whitney columns and, where the tables have
# them, the depth-aware ones. Also prints how long generation and the
# workflow took.
#
# usage: bench/discovery_bench.sh [samples ...]        (default: 60 200)
#
# Scenarios: DISCOVERY_SCENARIOS (default "plain") lists cohorts to run at
# every size, each a '+'-joined list of the generator's switches (plain for
# none): null, batches, library-spread, hot-genes, deep-sample,
# sample-retention, grid-regimes; e.g. "null null+batches batches+sample-retention". Null
# cohorts are scored by their calibration lines (every row is neutral); the
# last lines of the run collect every cohort's calibration lines and
# variant-level figures, one per scenario, size, table and test.
# Environment: QUILLMAR=path runs that binary instead of a Release build of
# this tree (into build-bench/); DISCOVERY_BENCH_WORK=dir keeps the
# cohorts there (and reuses a generated one); DISCOVERY_SEED (1);
# DISCOVERY_CORES (4) is both the generator's processes and Snakemake's
# --cores. DISCOVERY_WORKFLOW=dir runs the workflow of another tree (a
# copy of an earlier version, for before/after figures) on the same cohorts.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
sizes=("$@")
[ "${#sizes[@]}" -gt 0 ] || sizes=(60 200)
seed="${DISCOVERY_SEED:-1}"
cores="${DISCOVERY_CORES:-4}"
scenarios=(${DISCOVERY_SCENARIOS:-plain})
workflow="${DISCOVERY_WORKFLOW:-$here/workflow}"
use_work_dir DISCOVERY_BENCH_WORK
if [ -n "${QUILLMAR:-}" ]; then
    quillmar="$QUILLMAR"
else
    build_quillmar
fi
quillmar="$(cd "$(dirname "$quillmar")" && pwd)/$(basename "$quillmar")"

targets=(results/cohort/variant_junctions.tsv results/cohort/variant_retention.tsv)
# An older tree may not write the per-variant table.
if grep -q "variant_hits" "$workflow/rules/cohort.smk" 2> /dev/null; then
    targets+=(results/cohort/variant_hits.tsv)
fi

# generator_flags <scenario>: "null+batches" -> "--null --batches".
generator_flags() {
    local word flags=()
    for word in ${1//+/ }; do
        [ "$word" = plain ] || flags+=("--$word")
    done
    echo "${flags[@]:-}"
}

seconds_since() {
    awk -v start="$1" -v now="$(date +%s.%N)" 'BEGIN { printf "%.1f", now - start }'
}

collected="$work/calibration_$$.txt"
: > "$collected"
for scenario in "${scenarios[@]}"; do
for n in "${sizes[@]}"; do
    cohort="$work/${scenario}_${n}_s$seed"
    generated="reused"
    if [ ! -s "$cohort/truth.tsv" ]; then
        rm -rf "$cohort"
        start=$(date +%s.%N)
        # shellcheck disable=SC2046
        /usr/bin/python3 "$here/bench/generators/make_truth_cohort.py" "$cohort" --samples "$n" --seed "$seed" --jobs "$cores" \
            $(generator_flags "$scenario")
        generated="$(seconds_since "$start") s"
    fi
    rm -rf "$cohort/results" "$cohort/.snakemake"
    start=$(date +%s.%N)
    if ! (cd "$cohort" && snakemake -s "$workflow/Snakefile" --configfile config.yaml --cores "$cores" \
            --profile "$here/workflow/profiles/local" --config quillmar="$quillmar" -- "${targets[@]}" \
            > workflow.log 2>&1); then
        echo "The workflow failed on $n samples; see $cohort/workflow.log" >&2
        tail -n 20 "$cohort/workflow.log" >&2
        exit 1
    fi
    ran="$(seconds_since "$start") s"
    echo "=== $scenario, $n samples (seed $seed): generation $generated, workflow $ran with --cores $cores ==="
    /usr/bin/python3 "$here/bench/discovery_score.py" "$cohort/truth.tsv" "$cohort/results/cohort" \
        | tee >(grep -E "^(calibration|variant_hits:)" | grep -v " rows " | sed "s/^/$scenario $n /" >> "$collected")
    echo
done
done
sleep 1
echo "=== every cohort: scenario, samples, calibration (table, test, rows, lambda, p<0.05, p<0.01, p<0.001," \
    "calls at q<=0.05) and variant-level figures ==="
cat "$collected"
rm -f "$collected"
