#!/usr/bin/env bash
# Developer build into a directory of one's own (default build/dev): both
# modules and the C++ tests, with the interpreter and pybind11 of .venv.
# Run the tests against it with:
#   ctest --test-dir DIR --output-on-failure
#   MVX_MODULE_PATH=DIR .venv/bin/python -m pytest tests/python
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/dev}
shift || true
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMVX_BUILD_TESTS=ON \
  -DPython_EXECUTABLE="$PWD/.venv/bin/python" \
  -Dpybind11_DIR="$(.venv/bin/python -m pybind11 --cmakedir)" "$@" >/dev/null
cmake --build "$dir" -j "${MVX_JOBS:-2}"
