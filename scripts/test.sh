#!/usr/bin/env bash
# Builds quillmar and runs the whole test suite twice: in the normal build and
# in a build with AddressSanitizer (leak checking on) and
# UndefinedBehaviorSanitizer; the workflow tests run once, after the first.
# Fails when any test fails or any sanitizer reports.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"

bash "$here/scripts/build.sh" "$here/build"
ctest --test-dir "$here/build" --output-on-failure -j "$jobs"

# The review report: its generator's tests and the demo's reports opened in
# headless chromium.
bash "$here/report/tests/run.sh" "$here/build"

# The cohort workflow and its steps, once, with the normal build's binary:
# the steps on hand-made files, the workflow on the demo cohort locally and
# through a one-node SLURM cluster that the test starts and stops.
QUILLMAR_BUILD="$here/build" /usr/bin/python3 -m unittest discover -v -s "$here/workflow/tests" -p 'test_*.py'

# The benchmark generators' and scorers' own tests (no benchmark runs here).
/usr/bin/python3 -m unittest discover -s "$here/bench" -p 'test_*.py'
/usr/bin/python3 -m unittest discover -s "$here/bench/generators" -p 'test_*.py'

# A sanitizer report ends the process with status 86, which no test expects.
export ASAN_OPTIONS="detect_leaks=1:exitcode=86:abort_on_error=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=86"
bash "$here/scripts/build.sh" "$here/build-sanitize" -DQUILLMAR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
ctest --test-dir "$here/build-sanitize" --output-on-failure -j "$jobs"
