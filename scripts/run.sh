#!/usr/bin/env bash
# Sets up and builds Pagora, then starts it, with the file given (if any).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
exec build/pagora "$@"
