#!/usr/bin/env bash
# Sets up (see bootstrap.sh), checks the C++ layout, then builds and runs
# every test: the C++ tests through ctest, a project outside mvx built
# against its installed package and its source tree, and the Python tests
# through pytest against the modules installed in .venv. Every build here
# treats warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
SKBUILD_CMAKE_DEFINE="MVX_WARNINGS_AS_ERRORS=ON" bash scripts/bootstrap.sh

# Every C++ file as .clang-format lays it out.
bash scripts/check_format.sh

# The installed distribution holds the two modules and nothing else.
.venv/bin/python - <<'PY'
import importlib.metadata
files = [str(f) for f in importlib.metadata.files("mvx") if ".dist-info/" not in str(f)]
if sorted(f.split(".")[0] for f in files) != ["mvx_dim10_sig0_int64", "mvx_dim4_sig0_float64"]:
    raise SystemExit(f"test: the mvx wheel holds {files}, not just the two modules")
PY

jobs=$(nproc)
cmake -S . -B build/cpp-tests -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMVX_BUILD_MODULES=OFF -DMVX_BUILD_TESTS=ON \
  -DMVX_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build build/cpp-tests -j "$jobs"
ctest --test-dir build/cpp-tests --output-on-failure -j "$jobs"

# The C++ core as another project uses it: find_package in a fresh prefix,
# then add_subdirectory of this tree.
rm -rf build/consumer
cmake --install build/cpp-tests --prefix build/consumer/prefix --component mvx_development >/dev/null
cmake -S tests/consumer -B build/consumer/installed -G Ninja \
  -DCMAKE_PREFIX_PATH="$PWD/build/consumer/prefix" >/dev/null
cmake --build build/consumer/installed
build/consumer/installed/mvx_consumer
cmake -S tests/consumer -B build/consumer/subdirectory -G Ninja -DMVX_SOURCE_DIR="$PWD" >/dev/null
cmake --build build/consumer/subdirectory
build/consumer/subdirectory/mvx_consumer

.venv/bin/python -m pytest -q tests/python

# Everything again against the AddressSanitizer / UndefinedBehaviorSanitizer build.
bash scripts/sanitize.sh
