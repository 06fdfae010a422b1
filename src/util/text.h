#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#if defined(__GNUC__)
#define KVR_PRINTF_FORMAT(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#else
#define KVR_PRINTF_FORMAT(fmt, args)
#endif

namespace util {

// std::string always holds UTF-8 and std::wstring UTF-16; these two are the only conversions.
std::string WideToUtf8(const std::wstring& text);
std::wstring Utf8ToWide(const std::string& text);

// Lowers ASCII capitals only; bytes of multi-byte UTF-8 sequences stay as they are.
std::string AsciiLower(std::string text);
std::wstring AsciiLower(std::wstring text);

// printf-style formatting into a 2048-byte buffer: longer output is cut to its first 2047 bytes.
std::string Format(const char* format, ...) KVR_PRINTF_FORMAT(1, 2);

// "12 GB", "1.5 GB" or "300 MB", in binary units.
std::string SizeText(uint64_t bytes);

// One command-line argument between double quotes, as Windows' argument rules read it back: the
// backslashes before a quote and at the end are doubled, and a quote inside is escaped. So "D:\"
// stays D:\ for the program that reads it.
std::wstring Quote(const std::wstring& text);

// The first element equal to `text`, ignoring ASCII letter case.
std::optional<std::string> FindNoCase(const std::vector<std::string>& list, const std::string& text);

}  // namespace util
