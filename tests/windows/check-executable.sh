#!/usr/bin/env bash
# Fails when a Windows executable imports a DLL not listed or, with --gui,
# is not a GUI program of that object format (pei-i386, pei-x86-64).
# Usage: check-executable.sh OBJDUMP EXE [--gui FORMAT] DLL...
set -euo pipefail

die() { echo "check-executable: $*" >&2; exit 1; }
[ "$#" -ge 3 ] || die "usage: $0 OBJDUMP EXE [--gui FORMAT] DLL..."
objdump=$1
exe=$2
name=$(basename "$exe")
shift 2
headers=$("$objdump" -p "$exe") || die "cannot read $exe"
if [ "$1" = --gui ]; then
  [ "$#" -ge 2 ] || die "--gui needs the object format"
  grep -q "file format $2\$" <<<"$headers" || die "$name is not of format $2"
  grep -q 'Subsystem.*(Windows GUI)' <<<"$headers" || die "$name is not a GUI program"
  echo "$name: a GUI program, $2"
  shift 2
fi

allowed=" $(tr '[:upper:]' '[:lower:]' <<<"$*") "
imports=$(sed -n 's/.*DLL Name: //p' <<<"$headers" | tr '[:upper:]' '[:lower:]' | sed 's/\.dll$//')
for dll in $imports; do
  case "$allowed" in
    *" $dll "*) ;;
    *) die "$name imports $dll.dll, beyond: $*" ;;
  esac
done
echo "$name imports: $(echo $imports)"
