#!/usr/bin/env bash
# The 32-bit deliverable exports exactly the five entry points, undecorated,
# and imports nothing that older Windows lacks.
set -euo pipefail
dll="$1"
dump="$(i686-w64-mingw32-objdump -p "$dll")"
grep -q 'file format pei-i386' <<<"$(i686-w64-mingw32-objdump -f "$dll")" || {
  echo "$dll is not a 32-bit PE image" >&2
  exit 1
}
# The name pointer table lists "[ n] name" lines.
names="$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | sed -n 's/^\s*\[\s*[0-9]*\] //p' | sort)"
expected="$(printf '%s\n' BeginPreviousRemoval ConfirmPrevious EndPreviousRemoval Init Page)"
if [[ "$names" != "$expected" ]]; then
  echo "exported names:" >&2
  echo "$names" >&2
  echo "expected:" >&2
  echo "$expected" >&2
  exit 1
fi
echo "exports: $(tr '\n' ' ' <<<"$names")"

# Functions of Windows 10 1607 and later are looked up at run time: an import
# by name would keep the installer from starting on older Windows.
imports="$(sed -n '/The Import Tables/,/^There is/p' <<<"$dump")"
for function in GetDpiForWindow AdjustWindowRectExForDpi GetDpiForSystem; do
  if grep -qw "$function" <<<"$imports"; then
    echo "$dll imports $function" >&2
    exit 1
  fi
done
grep -qw GetClientRect <<<"$imports" || { echo "import table not read" >&2; exit 1; }
