#!/usr/bin/env bash
# Installs what is missing, builds, writes the example projects and converts
# them with the console program, printing its report.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
python3 scripts/make-examples.py examples/generated
build/updateToQuelmira2 examples/generated
