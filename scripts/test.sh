#!/usr/bin/env bash
# Sets up (see bootstrap.sh), then builds and runs every test: the C++
# tests through ctest and the Python tests through pytest against the
# modules installed in .venv. Every build here treats warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
SKBUILD_CMAKE_DEFINE="MVX_WARNINGS_AS_ERRORS=ON" bash scripts/bootstrap.sh

jobs=$(nproc)
cmake -S . -B build/cpp-tests -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMVX_BUILD_MODULES=OFF -DMVX_BUILD_TESTS=ON \
  -DMVX_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build build/cpp-tests -j "$jobs"
ctest --test-dir build/cpp-tests --output-on-failure -j "$jobs"

.venv/bin/python -m pytest -q tests/python

# Everything again against the AddressSanitizer / UndefinedBehaviorSanitizer build.
bash scripts/sanitize.sh
