#!/bin/sh
# KVRSetup.exe must be a 64-bit GUI program that needs no DLL beside it: every DLL it imports ships
# with Windows, and none of the compiler's runtime DLLs.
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
    kernel32.dll|user32.dll|gdi32.dll|shell32.dll|ole32.dll|oleaut32.dll|advapi32.dll|bcrypt.dll|\
    d3d11.dll|dxgi.dll|d3dcompiler_47.dll|dwmapi.dll|imm32.dll|comdlg32.dll|windowscodecs.dll|shlwapi.dll|\
    msvcrt.dll|api-ms-win-*|ucrtbase.dll|version.dll|uxtheme.dll) ;;
    *) echo "imports a DLL that does not ship with Windows: $dll"; status=1 ;;
  esac
done
exit $status
