#!/usr/bin/env bash
# Prints the LD_PRELOAD value under which the uninstrumented interpreter loads
# the modules of the sanitizer build in DIR: the ASan runtime, so that it comes
# first, and libstdc++, so that ASan's exception interceptor finds the real
# __cxa_throw. Both come from the compiler that built DIR, as CMake found it.
#   bash scripts/asan_preload.sh DIR
set -euo pipefail
dir=${1:?usage: bash scripts/asan_preload.sh DIR}
if [ ! -f "$dir/CMakeCache.txt" ]; then
  echo "asan_preload: $dir is not a CMake build directory (it has no CMakeCache.txt)" >&2
  exit 1
fi
compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$dir/CMakeCache.txt")
preload=()
for library in libasan.so libstdc++.so.6; do
  path=$("$compiler" -print-file-name="$library")
  if [ ! -f "$path" ]; then
    echo "asan_preload: $compiler has no $library to preload for the modules" >&2
    exit 1
  fi
  preload+=("$path")
done
echo "${preload[*]}"
