#!/usr/bin/env bash
# Sets up a fresh machine: system packages, .venv with python3.12 and the
# Python dependencies, then builds and installs both modules into .venv.
set -euo pipefail
cd "$(dirname "$0")/.."

need_apt=()
command -v g++ >/dev/null || need_apt+=(g++)
# clang builds the C++ tests too, also with its sanitizer runtimes.
command -v clang++-16 >/dev/null || need_apt+=(clang-16)
dpkg -s libclang-rt-16-dev >/dev/null 2>&1 || need_apt+=(libclang-rt-16-dev)
command -v cmake >/dev/null || need_apt+=(cmake)
command -v ninja >/dev/null || need_apt+=(ninja-build)
[ -f /usr/include/gtest/gtest.h ] || need_apt+=(libgtest-dev)
if [ ${#need_apt[@]} -gt 0 ]; then
  echo "bootstrap: installing ${need_apt[*]}"
  apt-get update -qq
  # Without the recommended packages: those of clang-16 are the LLVM
  # development tree (some 400 MiB), which nothing here uses.
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need_apt[@]}" >/dev/null
fi

# Python 3.12, found by name: on PATH, or among pyenv's versions.
find_python() {
  if command -v python3.12 >/dev/null && python3.12 -c 'import sys' 2>/dev/null; then
    command -v python3.12
    return
  fi
  if command -v pyenv >/dev/null; then
    local v
    for v in $(pyenv versions --bare | grep -E '^3\.12(\.[0-9]+)?$' | sort -t. -k3 -n -r); do
      PYENV_VERSION="$v" pyenv which python3.12 && return
    done
  fi
  echo "bootstrap: python3.12 not found" >&2
  exit 1
}

if [ ! -x .venv/bin/python ]; then
  "$(find_python)" -m venv .venv
fi
.venv/bin/python -m pip install -q -r requirements-dev.txt
# The pinned pybind11 and scikit-build-core of .venv build the modules;
# the build directory under build/ keeps rebuilds incremental.
.venv/bin/python -m pip install -q --no-build-isolation .
