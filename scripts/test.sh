#!/usr/bin/env bash
# One command from a fresh clone: installs what the machine lacks, builds every preset
# the project tests and runs every suite.
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
for pkg in cmake ninja-build g++ libgtest-dev; do
  have_pkg "$pkg" || need+=("$pkg")
done
if ((${#need[@]})); then
  echo "installing: ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

# The Node end-to-end tests read and write PNG through the packages pinned in package-lock.json.
if command -v npm >/dev/null && [[ ! -d node_modules/pngjs ]]; then
  echo "installing the npm packages (npm ci)"
  npm ci --no-audit --no-fund --loglevel=error
fi

jobs=$(nproc)
run_preset() {
  local preset=$1
  echo "== preset $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset"
}

run_preset ci
