#include "wizard/clipboard.h"

#include <windows.h>

#include <cstring>

#include "util/text.h"
#include "wizard/window.h"

namespace wizard {

bool CopyToClipboard(const std::string& text) {
  std::wstring wide = util::Utf8ToWide(text);
  size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (!memory) return false;
  void* target = GlobalLock(memory);
  if (!target) {
    GlobalFree(memory);
    return false;
  }
  std::memcpy(target, wide.c_str(), bytes);
  GlobalUnlock(memory);
  // Clipboard managers and remote sessions hold the clipboard for moments: a few tries.
  bool open = false;
  for (int attempt = 0; attempt < 10 && !(open = OpenClipboard(MainWindow.hwnd)); ++attempt) Sleep(10);
  // A clipboard emptied without an owner refuses new data, so the window owns it.
  bool copied = open && EmptyClipboard() && SetClipboardData(CF_UNICODETEXT, memory);
  if (open) CloseClipboard();
  // Once set, the memory is the system's.
  if (!copied) GlobalFree(memory);
  return copied;
}

std::string ClipboardText() {
  if (!OpenClipboard(MainWindow.hwnd)) return {};
  std::string text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* wide = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = util::WideToUtf8(wide);
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

}  // namespace wizard
