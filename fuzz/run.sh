#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs each one for a bounded time, all at once, starting from the seed
# inputs in fuzz/corpus/<target>/. New inputs go to a temporary directory, never
# into the repository. Fails when any target reports a finding: a crash, an
# uncaught exception, a sanitizer report, a leak, an input that runs longer than
# the timeout, or memory beyond the limit.
#
# Usage: fuzz/run.sh [seconds_per_target]      (default 60)
# Environment: QUILLMAR_FUZZ_BUILD  build directory   (default build-fuzz-run)
#              FUZZ_WORK            directory for corpora, logs and findings
#                                   (default: a new temporary directory,
#                                   removed when nothing was found)
#              FUZZ_TARGETS         targets to run    (default: all three)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
build="${QUILLMAR_FUZZ_BUILD:-$here/build-fuzz-run}"
targets=(${FUZZ_TARGETS:-bed_file_fuzzer gtf_parser_fuzzer cigar_walk_fuzzer})

if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
    echo "usage: fuzz/run.sh [seconds_per_target]" >&2
    exit 2
fi

CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DQUILLMAR_FUZZ=ON -DQUILLMAR_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" >/dev/null

work="${FUZZ_WORK:-$(mktemp -d "${TMPDIR:-/tmp}/quillmar-fuzz.XXXXXX")}"
mkdir -p "$work"

# Leaks are findings; a sanitizer report must stop the input that caused it.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

pids=()
for target in "${targets[@]}"; do
    dir="$work/$target"
    mkdir -p "$dir/corpus" "$dir/findings"
    cp "$here/fuzz/corpus/$target/"* "$dir/corpus/"
    # The readers and the extractor write their messages for every bad input;
    # libFuzzer keeps its own report and the sanitizers' on a copy of stderr.
    "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
        -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$dir/findings/" \
        "$dir/corpus" >"$dir/log" 2>&1 &
    pids+=("$!")
done

failed=0
for i in "${!targets[@]}"; do
    target="${targets[$i]}"
    dir="$work/$target"
    status=0
    wait "${pids[$i]}" || status=$?
    executions="$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -n 1)"
    findings="$(find "$dir/findings" -type f | wc -l)"
    if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
        failed=1
        echo "$target: FINDING (status $status) after ${executions:-?} executions; log: $dir/log" >&2
        find "$dir/findings" -type f -printf '  %p\n' >&2
        grep -m 1 -A 30 -E '^==[0-9]+==ERROR|runtime error|^==[0-9]+== ERROR: libFuzzer|deadly signal' \
            "$dir/log" >&2 || tail -n 30 "$dir/log" >&2
    else
        echo "$target: clean, ${seconds} s, ${executions:-?} executions, $(ls "$dir/corpus" | wc -l) corpus entries"
    fi
done

if [ "$failed" -ne 0 ]; then
    echo "Findings kept in $work" >&2
    exit 1
fi
if [ -z "${FUZZ_WORK:-}" ]; then
    rm -rf "$work"
fi
