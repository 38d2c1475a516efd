#!/usr/bin/env bash
# Sets up the machine, builds the plug-in and the demo host, and runs the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target voxtrel-demo Voxtrel >/dev/null
exec build/release/host/voxtrel-demo --verify "$@"
