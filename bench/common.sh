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
