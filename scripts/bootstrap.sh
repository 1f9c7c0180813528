#!/usr/bin/env bash
# Sets up a machine to build and run the modules: the system packages that
# building them needs, .venv made with python3.12 and the Python packages of
# requirements-dev.txt, then builds and installs both modules into .venv.
# With --test it also sets up what only the tests need: clang 16 with its
# sanitizer runtime, GoogleTest, and requirements-test.txt (pytest,
# hypothesis, clang-format).
set -euo pipefail
cd "$(dirname "$0")/.."

with_tests=false
case ${1-} in
  "") ;;
  --test) with_tests=true ;;
  *)
    echo "usage: bash scripts/bootstrap.sh [--test]" >&2
    exit 2
    ;;
esac

# Installs Debian packages: as root, or through sudo where it asks for no
# password; otherwise names them and stops.
apt_install() {
  local as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
      as_root=(sudo -n)
    else
      echo "bootstrap: missing Debian packages $*, and this user is neither root nor allowed sudo" \
        "without a password: run 'apt-get install --no-install-recommends $*' as root, then this again" >&2
      exit 1
    fi
  fi
  echo "bootstrap: installing $*"
  "${as_root[@]}" apt-get update -qq
  # Without the recommended packages: those of clang-16 are the LLVM
  # development tree (some 400 MiB), which nothing here uses.
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

need_apt=()
command -v g++ >/dev/null || need_apt+=(g++)
command -v cmake >/dev/null || need_apt+=(cmake)
command -v ninja >/dev/null || need_apt+=(ninja-build)
if $with_tests; then
  # clang builds the C++ tests too, also with its sanitizer runtimes.
  command -v clang++-16 >/dev/null || need_apt+=(clang-16)
  dpkg -s libclang-rt-16-dev >/dev/null 2>&1 || need_apt+=(libclang-rt-16-dev)
  [ -f /usr/include/gtest/gtest.h ] || need_apt+=(libgtest-dev)
fi
if [ ${#need_apt[@]} -gt 0 ]; then
  apt_install "${need_apt[@]}"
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
  # An assignment of its own, so that a failure of find_python stops the set-up.
  python=$(find_python)
  "$python" -m venv .venv
fi
# requirements-test.txt takes in requirements-dev.txt.
if $with_tests; then
  .venv/bin/python -m pip install -q -r requirements-test.txt
else
  .venv/bin/python -m pip install -q -r requirements-dev.txt
fi
# The pinned pybind11 and scikit-build-core of .venv build the modules;
# the build directory under build/ keeps rebuilds incremental.
.venv/bin/python -m pip install -q --no-build-isolation .
