#!/usr/bin/env bash
# Sets up with what the tests need (see bootstrap.sh), checks the C++ layout,
# then builds and runs every test: the C++ tests through ctest, built by GCC
# and by clang, a project outside mvx built against its installed package and
# its source tree, and the Python tests through pytest against the modules
# installed in .venv; then all of it under the sanitizers (sanitize.sh). Every
# build here treats warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
SKBUILD_CMAKE_DEFINE="MVX_WARNINGS_AS_ERRORS=ON" bash scripts/bootstrap.sh --test

# Every C++ file as .clang-format lays it out.
bash scripts/check_format.sh

# The installed distribution holds the two modules and nothing else.
.venv/bin/python - <<'PY'
import importlib.metadata
files = [str(f) for f in importlib.metadata.files("mvx") if ".dist-info/" not in str(f)]
if sorted(f.split(".")[0] for f in files) != ["mvx_dim10_sig0_int64", "mvx_dim4_sig0_float64"]:
    raise SystemExit(f"test: the mvx wheel holds {files}, not just the two modules")
PY

# The Python tests against the modules installed in .venv take one core for
# a minute or more: they run beside the C++ builds below, their output kept
# in a file and shown once they end, after the sanitizers' run.
mkdir -p build
pytest_log=build/pytest.log
.venv/bin/python -m pytest -q tests/python >"$pytest_log" 2>&1 &
pytest_pid=$!
trap 'kill "$pytest_pid" 2>/dev/null || true' EXIT

jobs=$(nproc)
# The C++ tests in a Debug build of their own in DIR; further arguments go to CMake.
cpp_tests() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMVX_BUILD_MODULES=OFF -DMVX_BUILD_TESTS=ON \
    -DMVX_WARNINGS_AS_ERRORS=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}
cpp_tests build/cpp-tests
# clang as well: its code shows undefined behaviour that GCC's may survive.
cpp_tests build/cpp-tests-clang -DCMAKE_CXX_COMPILER=clang++-16

# The C++ core as another project uses it: find_package in a fresh prefix,
# then add_subdirectory of this tree. Each build runs the consumer's checks
# and the program that README.md shows.
rm -rf build/consumer
cmake --install build/cpp-tests --prefix build/consumer/prefix --component mvx_development >/dev/null
cmake -S tests/consumer -B build/consumer/installed -G Ninja \
  -DCMAKE_PREFIX_PATH="$PWD/build/consumer/prefix" >/dev/null
cmake --build build/consumer/installed
build/consumer/installed/mvx_consumer
.venv/bin/python tests/consumer/check_readme_example.py build/consumer/installed/mvx_readme_example
cmake -S tests/consumer -B build/consumer/subdirectory -G Ninja -DMVX_SOURCE_DIR="$PWD" >/dev/null
cmake --build build/consumer/subdirectory
build/consumer/subdirectory/mvx_consumer
.venv/bin/python tests/consumer/check_readme_example.py build/consumer/subdirectory/mvx_readme_example

# The consumer's install, in a fresh prefix, holds its program alone.
consumer_install_check() {
  local prefix=build/consumer/install-check
  rm -rf "$prefix"
  if ! cmake --install build/consumer/subdirectory --prefix "$prefix" >/dev/null; then
    echo "test: the consumer's install failed ($1)" >&2
    exit 1
  fi
  local installed
  installed=$(cd "$prefix" && find . -type f | sort)
  if [ "$installed" != "./bin/mvx_consumer" ]; then
    echo "test: the consumer's install ($1) holds more than its program:" $installed >&2
    exit 1
  fi
}
consumer_install_check "mvx added as a subdirectory"
# Also with mvx's modules among the consumer's targets. They stay unbuilt:
# an install rule of theirs would fail on the missing file.
cmake build/consumer/subdirectory -DMVX_BUILD_MODULES=ON -DPython_EXECUTABLE="$PWD/.venv/bin/python" \
  -Dpybind11_DIR="$(.venv/bin/python -m pybind11 --cmakedir)" >/dev/null
cmake --build build/consumer/subdirectory --target mvx_consumer
consumer_install_check "mvx added as a subdirectory with -DMVX_BUILD_MODULES=ON"

# Everything again against the AddressSanitizer / UndefinedBehaviorSanitizer build.
bash scripts/sanitize.sh

pytest_status=0
wait "$pytest_pid" || pytest_status=$?
trap - EXIT
echo "test: the Python tests against the modules installed in .venv:"
cat "$pytest_log"
exit "$pytest_status"
