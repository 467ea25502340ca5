#!/usr/bin/env bash
# One command from a fresh clone: installs what the machine lacks, builds every preset
# the project tests and runs every suite.
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
# mingw-w64 (posix threads) cross-builds the Windows library and its tests; wine64 runs them.
# libbenchmark-dev: the bench/ programs are built (not run) with everything else.
for pkg in cmake ninja-build g++ libgtest-dev g++-mingw-w64-x86-64-posix wine64 libbenchmark-dev \
  clang-14 libclang-rt-14-dev; do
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

# The macOS library's arithmetic (division where Windows multiplies by a reciprocal), on
# Linux: no Apple toolchain here, but every result the two libraries differ in is checked.
run_preset apple-math

# The Windows library, cross-built; its tests run under Wine in a prefix inside the build
# directory. Creating a prefix takes a minute or more, so it is made once before the tests
# (not inside the first test's discovery), and the Wine server that the tests share is
# stopped when the script ends.
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
export WINEPREFIX=$PWD/build/windows/wineprefix
trap '"$wineserver" -k 2>/dev/null || true' EXIT
echo "== preset windows"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
cmake/wine-run.sh cmd.exe /c exit
ctest --preset windows

# libFuzzer targets (clang): each runs for a bounded time, both at once; any crash,
# sanitizer report, leak or input slower than 10 s fails the run.
echo "== preset fuzz"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
bash scripts/fuzz.sh "${VELMORA_FUZZ_SECONDS:-120}"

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
