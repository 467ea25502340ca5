#!/usr/bin/env bash
# Checks a cross-built Velmora4.uxpaddon: a PE32+ x86-64 DLL that exports exactly
# uxp_addon_init and uxp_addon_terminate and imports nothing but Windows' own DLLs, so
# that it loads alone (no libstdc++, libgcc or winpthread DLL beside it).
set -euo pipefail
dll=$1
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
dump=$("$objdump" -p "$dll")
fail=0

if ! grep -q '^Magic[[:space:]]*020b' <<<"$dump"; then
  echo "$dll: not a PE32+ image" >&2
  fail=1
fi
if ! "$objdump" -f "$dll" | grep -q 'architecture: i386:x86-64'; then
  echo "$dll: not x86-64" >&2
  fail=1
fi
if ! sed -n '/^Characteristics/,/^$/p' <<<"$dump" | grep -qw 'DLL'; then
  echo "$dll: not a DLL" >&2
  fail=1
fi

exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" |
  sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | sort | tr '\n' ' ')
if [[ $exports != "uxp_addon_init uxp_addon_terminate " ]]; then
  echo "$dll: exports '${exports}', expected exactly uxp_addon_init and uxp_addon_terminate" >&2
  fail=1
fi

# Windows' own DLLs (and the C runtime that ships with every Windows) are fine.
system_dlls='^(kernel32|msvcrt|user32|advapi32|ws2_32|ntdll|api-ms-win-.*|ucrtbase|bcrypt|shell32|ole32)\.dll$'
while read -r name; do
  if ! grep -Eiq "$system_dlls" <<<"$name"; then
    echo "$dll: imports $name, which does not come with Windows" >&2
    fail=1
  fi
done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump")

if ((fail == 0)); then
  echo "$dll: x86-64 DLL; exports ${exports}; imports only Windows' own DLLs"
fi
exit "$fail"
