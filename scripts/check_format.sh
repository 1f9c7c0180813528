#!/usr/bin/env bash
# Checks that every tracked C++ file is laid out as .clang-format says, with
# the clang-format that requirements-test.txt pins into .venv (CLANG_FORMAT
# names another binary). Prints each difference and fails on any.
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-.venv/bin/clang-format}
if ! git ls-files -z -- '*.hpp' '*.cpp' | xargs -0 "$clang_format" --dry-run --Werror; then
  echo "check_format: reformat with: git ls-files -z -- '*.hpp' '*.cpp' | xargs -0 $clang_format -i" >&2
  exit 1
fi
