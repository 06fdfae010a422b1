/*
 * Text helpers built on the Windows conversion API and the C library: UTF-8 and UTF-16 conversion,
 * ASCII-only lowering, printf formatting into a fixed buffer, size labels, command-line quoting
 * and a case-blind list search. The functions share no state.
 */
#include "util/text.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>

namespace util {

std::string WideToUtf8(const std::wstring& text) {
  if (text.empty()) return {};
  // The first call, with no output buffer, only measures the UTF-8 length. The second fills a
  // string of exactly that size. Zero means failure, so the result is empty rather than partial.
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  // The input length is passed explicitly rather than as -1, so no terminator is counted and the
  // string holds no trailing null.
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring Utf8ToWide(const std::string& text) {
  if (text.empty()) return {};
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return {};
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string AsciiLower(std::string text) {
  for (char& c : text) {
    // ASCII capitals and small letters are 0x20 apart: 'A' (0x41) becomes 'a' (0x61).
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
  }
  return text;
}

std::wstring AsciiLower(std::wstring text) {
  for (wchar_t& c : text) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return text;
}

std::string Format(const char* format, ...) {
  char buffer[2048];
  va_list args;
  va_start(args, format);
  // vsnprintf returns the full would-be length, but it writes at most the buffer and always ends
  // it with a null, so output that is too long is cut without any sign.
  int written = vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  if (written < 0) return {};
  return buffer;
}

std::string SizeText(uint64_t bytes) {
  // Example: one byte under 1 GiB gives gib < 1 and 1023.999… MiB, which %.0f rounds to "1024 MB";
  // exactly 1.5 GiB gives "1.5 GB".
  double gib = static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0);
  if (gib >= 10) return Format("%.0f GB", gib);
  if (gib >= 1) return Format("%.1f GB", gib);
  return Format("%.0f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

std::wstring Quote(const std::wstring& text) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : text) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quote: there they are doubled, and the quote is escaped.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    quoted += c;
    backslashes = 0;
  }
  // So are those at the end, before the closing quote: "D:\" would otherwise escape it.
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

std::optional<std::string> FindNoCase(const std::vector<std::string>& list, const std::string& text) {
  std::string wanted = AsciiLower(text);
  for (const std::string& item : list) {
    // The list's own spelling is returned, not `text`.
    if (AsciiLower(item) == wanted) return item;
  }
  return std::nullopt;
}

}  // namespace util
