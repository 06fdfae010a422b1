#!/bin/sh
# KVRSetup.exe must be a 64-bit GUI program that needs no DLL beside it: none of the compiler's
# runtime DLLs. That every import is a KnownDLL is checked by cli_tests (tests/cli/imports_test.cpp).
set -eu
objdump=$1
exe=$2
headers=$("$objdump" -p "$exe")
echo "$headers" | grep -q '^Magic[[:space:]]*020b' || { echo "not a PE32+ image"; exit 1; }
echo "$headers" | grep -Eq '^Subsystem[[:space:]]+0*2[[:space:]]' || { echo "not a Windows GUI program"; exit 1; }
imports=$(echo "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
echo "imports:" $imports
status=0
for dll in $imports; do
  case "$dll" in
    libstdc++*|libgcc*|libwinpthread*) echo "imports the compiler runtime: $dll"; status=1 ;;
  esac
done
exit $status
