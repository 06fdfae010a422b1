/*
 * Checks the text helpers one case table or assertion group at a time: SizeText's units and
 * rounding thresholds, Format's cut, AsciiLower, Quote against Windows' own command-line parser,
 * the UTF-8 and UTF-16 conversions, and FindNoCase. Each test stands alone and shares no state
 * with the others.
 */
#include "util/text.h"

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

namespace {

struct SizeCase {
  uint64_t bytes;
  const char* text;
};

constexpr uint64_t kMiB = 1024ull * 1024;
constexpr uint64_t kGiB = 1024 * kMiB;

const SizeCase kSizeCases[] = {
    {0, "0 MB"},
    {kMiB / 2 - 1, "0 MB"},
    {300 * kMiB, "300 MB"},
    {1023 * kMiB + 943718, "1024 MB"},  // 1023.9 MiB
    {kGiB - 1, "1024 MB"},
    {kGiB, "1.0 GB"},
    {1536 * kMiB, "1.5 GB"},
    {10 * kGiB - kMiB, "10.0 GB"},
    {10 * kGiB, "10 GB"},
    {123 * kGiB + 700 * kMiB, "124 GB"},
};

TEST(TextTest, SizeTextUsesBinaryUnitsAndItsThresholds) {
  for (const SizeCase& c : kSizeCases) EXPECT_EQ(util::SizeText(c.bytes), c.text) << c.bytes;
}

// The input is 3000 bytes with a marker at index 2046, so a result of 2047 bytes that ends on the
// marker shows that the first 2047 bytes are kept.
TEST(TextTest, FormatCutsAt2047Bytes) {
  std::string long_text(3000, 'x');
  long_text[2046] = 'y';
  std::string formatted = util::Format("%s", long_text.c_str());
  EXPECT_EQ(formatted.size(), 2047u);
  EXPECT_EQ(formatted.back(), 'y');
  EXPECT_EQ(util::Format("%02d:%s %.3f", 7, "ab", 0.5), "07:ab 0.500");
}

TEST(TextTest, AsciiLowerOnlyTouchesAsciiCapitals) {
  // Only A to Z change; the non-ASCII bytes of the UTF-8 text and the non-ASCII wide letters come
  // back unchanged.
  EXPECT_EQ(util::AsciiLower("ABC \xC3\x89t\xC3\xA9 [Z]@"), "abc \xC3\x89t\xC3\xA9 [z]@");
  EXPECT_EQ(util::AsciiLower(std::wstring(L"ABC \u00C9t\u00E9 [Z]@")), L"abc \u00C9t\u00E9 [z]@");
}

// Each quoted text must come back whole from Windows' own reading of a command line.
TEST(TextTest, QuoteFollowsWindowsArgumentRules) {
  struct Case {
    const wchar_t* text;
    const wchar_t* quoted;
  };
  // Backslashes are doubled only where they come before a quote, either an escaped one or the
  // closing one, as in "D:\" and "a\"b". Cmd's special characters such as % ^ & pass through
  // unchanged, since only argv parsing is checked.
  const Case cases[] = {
      {L"C:\\Program Files\\KVR Setup\\a b.exe", L"\"C:\\Program Files\\KVR Setup\\a b.exe\""},
      {L"", L"\"\""},
      {L"D:\\", L"\"D:\\\\\""},
      {L"D:\\Games\\", L"\"D:\\Games\\\\\""},
      {L"\\\\server\\share\\\\", L"\"\\\\server\\share\\\\\\\\\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"a\\\"b", L"\"a\\\\\\\"b\""},
      {L"100% & ^(x) %PATH% \u00e9", L"\"100% & ^(x) %PATH% \u00e9\""},
  };
  for (const Case& c : cases) {
    std::wstring quoted = util::Quote(c.text);
    EXPECT_EQ(quoted, c.quoted) << util::WideToUtf8(c.text);
    int count = 0;
    // The quoted text goes between a program name and a following word, so a count of 3 shows it
    // neither split apart nor swallowed "next".
    std::wstring line = L"program.exe " + quoted + L" next";
    LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(argv, nullptr);
    ASSERT_EQ(count, 3) << util::WideToUtf8(line);
    EXPECT_EQ(std::wstring(argv[1]), c.text);
    EXPECT_EQ(std::wstring(argv[2]), L"next");
    LocalFree(argv);
  }
}

TEST(TextTest, Utf8AndUtf16RoundTripBeyondTheBasicPlane) {
  const std::wstring wide = L"Korvath \u00c9ldrune \u65e5\u672c \U0001F3AE \U00010348";
  // The last two characters lie beyond the Basic Multilingual Plane, four bytes each in UTF-8 and
  // a surrogate pair each in the 16-bit wchar_t of Windows.
  const std::string utf8 = "Korvath \xC3\x89ldrune \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xAE \xF0\x90\x8D\x88";
  EXPECT_EQ(util::WideToUtf8(wide), utf8);
  EXPECT_EQ(util::Utf8ToWide(utf8), wide);
  EXPECT_EQ(util::WideToUtf8(L""), "");
  EXPECT_EQ(util::Utf8ToWide(""), L"");
}

TEST(TextTest, InvalidUtf8BecomesReplacementCharacters) {
  // The literal is split because a hex escape would otherwise also consume the hex digit b.
  EXPECT_EQ(util::Utf8ToWide("a\xFF" "b"), L"a\uFFFDb");
}

TEST(TextTest, FindNoCaseIgnoresAsciiCaseOnly) {
  // A match returns the list's own spelling; the third entry differs from its query only in
  // non-ASCII bytes, so it is not found.
  std::vector<std::string> list = {"Default.xex", "KVR_COMMON.BNK", "\xC3\x89t\xC3\xA9.txt"};
  EXPECT_EQ(util::FindNoCase(list, "default.XEX"), "Default.xex");
  EXPECT_EQ(util::FindNoCase(list, "kvr_common.bnk"), "KVR_COMMON.BNK");
  EXPECT_EQ(util::FindNoCase(list, "\xC3\xA9t\xC3\xA9.txt"), std::nullopt);
  EXPECT_EQ(util::FindNoCase(list, "missing"), std::nullopt);
}

}  // namespace
