#!/usr/bin/env bash
# Builds both modules and the C++ tests with AddressSanitizer and
# UndefinedBehaviorSanitizer into build/sanitize and runs every test against
# that build, then the C++ tests once more built by clang into
# build/sanitize-clang. Any sanitizer report or compiler warning fails the
# run. Expects .venv set up for the tests (bootstrap.sh --test).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${MVX_JOBS:-$(nproc)}
# Optimised at -O1, where both sanitizers still make every check (GCC's
# UndefinedBehaviorSanitizer drops its object-size check at -O0 and -Og),
# with line tables for debug information, all that their reports use. GCC
# builds it in some 40% of the time of -O2 -g, clang in some 70%, and the
# tests run as fast.
sanitize=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" -DMVX_SANITIZE=ON
  -DMVX_WARNINGS_AS_ERRORS=ON)
dir=build/sanitize
MVX_JOBS=$jobs bash scripts/dev-build.sh "$dir" "${sanitize[@]}"

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"

# The interpreter itself is not instrumented: the ASan runtime of the
# compiler that built the modules is preloaded (asan_preload.sh), and leak
# detection is left off for the interpreter's own allocations. pytest takes
# one core: it runs beside clang's build below, its output kept in a file
# and shown once it ends.
preload=$(bash scripts/asan_preload.sh "$dir")
pytest_log=$dir/pytest.log
LD_PRELOAD="$preload" ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 MVX_MODULE_PATH="$dir" \
  .venv/bin/python -m pytest -q -p no:cacheprovider tests/python >"$pytest_log" 2>&1 &
pytest_pid=$!
trap 'kill "$pytest_pid" 2>/dev/null || true' EXIT

# clang's runtime finds undefined behaviour that GCC's build may survive. It
# names source lines through llvm-symbolizer, which comes only with LLVM's
# tools, or through the addr2line of binutils.
clang_dir=build/sanitize-clang
cmake -S . -B "$clang_dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DMVX_BUILD_MODULES=OFF \
  -DMVX_BUILD_TESTS=ON "${sanitize[@]}" >/dev/null
cmake --build "$clang_dir" -j "$jobs"
ASAN_SYMBOLIZER_PATH=$(command -v addr2line) ctest --test-dir "$clang_dir" --output-on-failure -j "$(nproc)"

pytest_status=0
wait "$pytest_pid" || pytest_status=$?
trap - EXIT
echo "sanitize: the Python tests against the modules of $dir:"
cat "$pytest_log"
exit "$pytest_status"
