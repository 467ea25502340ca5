#!/usr/bin/env bash
# The render command: builds what is missing, then sorts one PNG through the add-on.
#   bash scripts/render.sh [input.png] [output.png] [key=value ...] [--params file.json]
# Without an input it renders a sample image. File names are taken relative to the current
# directory.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
for pkg in cmake ninja-build g++ libgtest-dev; do
  have_pkg "$pkg" || need+=("$pkg")
done
if ((${#need[@]})); then
  echo "installing: ${need[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${need[@]}" >&2
fi
for tool in node npm; do
  command -v "$tool" >/dev/null || { echo "render: $tool is not installed (Node.js 20 or later)" >&2; exit 1; }
done

if [[ ! -d "$root/node_modules/pngjs" ]]; then
  echo "installing the npm packages (npm ci)" >&2
  (cd "$root" && npm ci --no-audit --no-fund --loglevel=error >&2)
fi

# Configure once, then let the build tool bring the two libraries up to date (quick when
# nothing changed); its output is shown only when it fails.
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
if ! (cd "$root" && { [[ -f build/dev/CMakeCache.txt ]] || cmake --preset dev; } &&
      cmake --build --preset dev --target Velmora4 velmora_host) >"$log" 2>&1; then
  cat "$log" >&2
  echo "render: the build failed" >&2
  exit 1
fi

export VELMORA_HOST_MODULE="$root/build/dev/host/velmora_host.node"
export VELMORA_ADDON="$root/build/dev/addon/Velmora4.uxpaddon"
exec node "$root/host/render.mjs" "$@"
