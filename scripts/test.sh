#!/usr/bin/env bash
# One command from a fresh clone: installs what the machine lacks, builds every preset
# the project tests and runs every suite.
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
for pkg in cmake ninja-build g++ libgtest-dev clang-14 libclang-rt-14-dev; do
  have_pkg "$pkg" || need+=("$pkg")
done
if ((${#need[@]})); then
  echo "installing: ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${need[@]}"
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

# The whole suite again under the address + undefined-behaviour sanitizers and under the
# thread sanitizer: a render runs inside the host's process, so a memory error or a data
# race there is the host's crash.
run_preset asan
# The thread sanitizer needs a predictable address layout; kernels with high mmap
# randomisation make it abort at start, so run it with randomisation off where possible.
no_aslr=()
if setarch "$(uname -m)" -R true 2>/dev/null; then no_aslr=(setarch "$(uname -m)" -R); fi
echo "== preset tsan"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
"${no_aslr[@]}" ctest --preset tsan

# libFuzzer targets (clang): each runs for a bounded time, both at once; any crash,
# sanitizer report, leak or input slower than 10 s fails the run.
echo "== preset fuzz"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
bash scripts/fuzz.sh "${VELMORA_FUZZ_SECONDS:-120}"
