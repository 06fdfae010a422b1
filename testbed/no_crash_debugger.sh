#!/bin/sh
# Takes Wine's debugger off the crashes of a Wine prefix, so a crashing program ends at once with its
# exception code, as one started with Windows' crash dialog turned off does. Wine starts its debugger
# on every crash, whatever error mode the program or its parent set: with a display the debugger
# waits in its crash dialog until someone closes it, and even without the dialog the program's exit
# status was left to a race with the debugger, which now and then ended it with 0. An empty Debugger
# value is no debugger at all; Auto 0 would ask in a message box instead.
#   no_crash_debugger.sh <wine prefix>
set -e
prefix=$1
# Only when the prefix still names a debugger: each wine start costs a moment.
awk '/^\[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\AeDebug\]/ { section = 1; next }
     /^\[/ { section = 0 }
     section && /^"Debugger"=""/ { found = 1 }
     END { exit !found }' "$prefix/system.reg" 2>/dev/null ||
  WINEPREFIX="$prefix" wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /t REG_SZ \
    /d '' /f </dev/null >/dev/null 2>&1
