#!/bin/sh
# Puts stand-ins for the Windows fonts the setup window merges behind its UI font into a Wine
# prefix's Fonts folder, under the Windows file names: Debian's DejaVu Sans has the marks (check mark,
# bullet) and Cyrillic, WenQuanYi Micro Hei the Chinese letters. A font missing on the host is left
# out; the window then draws without it.
#   stand_in_fonts.sh <wine prefix>
set -e
fonts="$1/drive_c/windows/Fonts"
mkdir -p "$fonts"
stand_in() {
  [ -f "$1" ] && [ ! -f "$fonts/$2" ] && cp "$1" "$fonts/$2"
  return 0
}
stand_in /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf seguisym.ttf
stand_in /usr/share/fonts/truetype/wqy/wqy-microhei.ttc msyh.ttc
