#!/usr/bin/env bash
# Builds both modules and the C++ tests with AddressSanitizer and
# UndefinedBehaviorSanitizer into build/sanitize and runs every test against
# that build. Any sanitizer report or compiler warning fails the run.
# Expects .venv (bootstrap.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build/sanitize
MVX_JOBS=${MVX_JOBS:-$(nproc)} bash scripts/dev-build.sh "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMVX_SANITIZE=ON -DMVX_WARNINGS_AS_ERRORS=ON

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"

# The interpreter itself is not instrumented: the ASan runtime is preloaded so
# that it comes first (with libstdc++, so that ASan's exception interceptor
# finds the real __cxa_throw), and leak detection is left off for the
# interpreter's own allocations.
preload="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so.6)"
LD_PRELOAD="$preload" ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 MVX_MODULE_PATH="$dir" \
  .venv/bin/python -m pytest -q -p no:cacheprovider tests/python
