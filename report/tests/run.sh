#!/usr/bin/env bash
# Runs the review report's tests: the generator's own tests, then the demo
# (whose outputs include its reports) and the real-browser test of every
# report the demo wrote and of reports made from its outputs with markup in
# their names. Outputs, screenshots included, stay in
# BUILD_DIR/report-tests for a look afterwards.
# Usage: report/tests/run.sh [build_dir]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$here/build}"
out="$build/report-tests"
rm -rf "$out"
mkdir -p "$out"

(cd "$here/report/tests" && /usr/bin/python3 -m unittest discover -p 'test_*.py')

if ! bash "$here/scripts/demo.sh" "$out/demo" > "$out/demo.log" 2>&1; then
    cat "$out/demo.log" >&2
    echo "report tests: the demo failed" >&2
    exit 1
fi
# The demo names the planted intron as the review page does: 1-based, inclusive.
if ! grep -q "first: chr2:3202 T>A with intron chr2:3151-4000 (+)" "$out/demo.log"; then
    grep "first:" "$out/demo.log" >&2
    echo "report tests: the demo does not print the planted intron as chr2:3151-4000" >&2
    exit 1
fi
mapfile -t reports < <(find "$out/demo" -name report.html | sort)
if [ ${#reports[@]} -eq 0 ]; then
    echo "report tests: the demo wrote no report" >&2
    exit 1
fi
mapfile -t fixtures < <(/usr/bin/python3 "$here/report/tests/fixture_reports.py" "$out/demo" "$out/fixtures")
/usr/bin/python3 "$here/report/tests/browser_test.py" --markup "${fixtures[0]}" --sparse "${fixtures[1]}" --long "${fixtures[2]}" \
    "${reports[@]}"
