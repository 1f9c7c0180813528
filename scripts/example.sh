#!/usr/bin/env bash
# Sets up what building and running the modules needs (see bootstrap.sh)
# and runs the example program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
.venv/bin/python examples/tour.py
