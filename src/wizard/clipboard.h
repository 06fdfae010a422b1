#pragma once

#include <string>

namespace wizard {

// Puts UTF-8 `text` on the Windows clipboard as Unicode text, owned by the main window. False when
// another program holds the clipboard or memory ran short.
bool CopyToClipboard(const std::string& text);

// The clipboard's Unicode text as UTF-8; empty when there is none.
std::string ClipboardText();

}  // namespace wizard
