# Shared pieces of the benchmark scripts: building, timing and the result table.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUILLMAR_BENCH_BUILD:-$here/build-bench}"
quillmar="$build/quillmar"
runs="${BENCH_RUNS:-3}"

build_quillmar() {
    bash "$here/scripts/bootstrap.sh"
    cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLMAR_TESTS=OFF > /dev/null
    cmake --build "$build" -j "$(nproc)" --target quillmar > /dev/null
}

# use_work_dir <variable>: $work is the directory the environment variable
# names (kept, so that generated inputs are reused), else a temporary one
# removed on exit.
use_work_dir() {
    local kept="${!1:-}"
    if [ -n "$kept" ]; then
        work="$kept"
        mkdir -p "$work"
    else
        work="$(mktemp -d)"
        trap 'rm -rf "$work"' EXIT
    fi
}

# measure <label> <command...>: runs the command $runs times and records the
# median wall time (s) and the largest peak resident memory (MB).
declare -A wall_time peak_mb
measure() {
    local label="$1"; shift
    local times=() mem=0 stats stats_file
    stats_file=$(mktemp)
    for _ in $(seq "$runs"); do
        /usr/bin/time -o "$stats_file" -f "%e %M" "$@" > /dev/null 2> /dev/null
        stats=$(tail -n 1 "$stats_file")
        times+=("${stats% *}")
        local kb="${stats#* }"
        [ "$kb" -gt "$mem" ] && mem="$kb"
    done
    rm -f "$stats_file"
    wall_time[$label]=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
    peak_mb[$label]=$(awk -v kb="$mem" 'BEGIN { printf "%.1f", kb / 1024 }')
}

# report <label> <peer label>
report() {
    awk -v l="$1" -v p="$2" -v t="${wall_time[$1]}" -v pt="${wall_time[$2]}" \
        -v m="${peak_mb[$1]}" -v pm="${peak_mb[$2]}" 'BEGIN {
        printf "%-40s %8.2f s %9.1f MB   time ratio %.2fx   memory ratio %.2fx\n", l, t, m, (pt > 0 ? t / pt : 0), (pm > 0 ? m / pm : 0)
        printf "%-40s %8.2f s %9.1f MB\n", p, pt, pm }'
}

# paired <label> <peer label> <command> <peer command>: the two commands (each
# a string split into words; leading NAME=value words set its environment)
# run in turn, A B A B ..., $runs times after one warm-up each. Prints the
# median wall time and the largest peak memory of each, and the median of the
# per-pair wall-time ratios with the ratio of the peaks.
paired() {
    local label="$1" peer="$2" a="$3" b="$4"
    local stats ratios=() times_a=() times_b=() mem_a=0 mem_b=0 t_a t_b kb
    stats=$(mktemp)
    # shellcheck disable=SC2086
    for turn in warm $(seq "$runs"); do
        /usr/bin/time -o "$stats" -f "%e %M" env $a > /dev/null 2> /dev/null
        read -r t_a kb < <(tail -n 1 "$stats")
        [ "$turn" = warm ] || { times_a+=("$t_a"); [ "$kb" -gt "$mem_a" ] && mem_a="$kb"; }
        /usr/bin/time -o "$stats" -f "%e %M" env $b > /dev/null 2> /dev/null
        read -r t_b kb < <(tail -n 1 "$stats")
        [ "$turn" = warm ] || { times_b+=("$t_b"); [ "$kb" -gt "$mem_b" ] && mem_b="$kb"; }
        [ "$turn" = warm ] || ratios+=("$(awk -v x="$t_a" -v y="$t_b" 'BEGIN { printf "%.3f", (y > 0 ? x / y : 0) }')")
    done
    rm -f "$stats"
    local mid=$(( (runs + 1) / 2 ))
    awk -v l="$label" -v p="$peer" -v n="$runs" \
        -v t="$(printf '%s\n' "${times_a[@]}" | sort -n | sed -n "${mid}p")" \
        -v pt="$(printf '%s\n' "${times_b[@]}" | sort -n | sed -n "${mid}p")" \
        -v r="$(printf '%s\n' "${ratios[@]}" | sort -n | sed -n "${mid}p")" \
        -v m="$mem_a" -v pm="$mem_b" 'BEGIN {
        printf "%-44s %7.2f s %8.1f MiB   time ratio %.2fx (median of %d pairs)   memory ratio %.2fx\n", l, t, m / 1024, r, n, (pm > 0 ? m / pm : 0)
        printf "%-44s %7.2f s %8.1f MiB\n", p, pt, pm / 1024 }'
}
