#!/usr/bin/env bash
# Builds everything and runs every test. This is the command CI runs.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --workflow --preset default
