/*
 * Checks the text the builder hands to clang: the shared compile flags, the stamp and
 * shared-header texts, and the argument lines that build the precompiled header and each part. It
 * also covers the largest-first compile order, the compiler facts record, the inputs read back
 * from a make-style dependency file, and the header record that is written, parsed back and
 * refused when incomplete. Each function takes and returns plain strings or vectors, so every test
 * compares exact text. Windows paths reach the output with forward slashes and inside double
 * quotes.
 */
#include "builder/compile_text.h"

#include <gtest/gtest.h>

namespace {

TEST(CompileTextTest, FlagsEndWithTheQuotedIncludeFolders) {
  std::string flags = builder::CompileFlags(L"C:\\Work Dir\\build", L"C:\\KVR\\sdk");
  // rfind at position 0 checks that the flags start with exactly this prefix.
  EXPECT_EQ(flags.rfind("-march=x86-64-v2 -O3 -DNDEBUG -std=gnu++23 -D_DLL -D_MT -Xclang --dependent-lib=msvcrt ", 0), 0u);
  const std::string tail =
      "-DSPDLOG_FMT_EXTERNAL -DWIN32_LEAN_AND_MEAN -I\"C:/Work Dir/build/generated/default\" -I\"C:/KVR/sdk/include/orboglue\""
      " -I\"C:/KVR/sdk/include/simde\" -I\"C:/KVR/sdk/include/simde/simde\" -I\"C:/KVR/sdk/include/fmt\""
      " -I\"C:/KVR/sdk/include/spdlog\"";
  ASSERT_GE(flags.size(), tail.size());
  // The include folders close the flags, each with backslashes turned to slashes and quoted, so
  // the space in Work Dir stays inside one argument.
  EXPECT_EQ(flags.substr(flags.size() - tail.size()), tail);
  EXPECT_NE(flags.find(" -Wno-everything -fno-crash-diagnostics -DNOMINMAX -DORBO_HAS_D3D11=1 -DORBO_HAS_D3D12=1 "
                       "-DORBO_HAS_VULKAN=1 "
                       "-DSPDLOG_COMPILED_LIB "),
            std::string::npos);
}

TEST(CompileTextTest, StampAndSharedHeaderTexts) {
  // The stamp is the flags and both versions, one per line, each ending in a newline.
  EXPECT_EQ(builder::CompileStamp("-O3", "19.1.5", "14.44.35207"), "-O3\n19.1.5\n14.44.35207\n");
  // The header is marked as a system header and includes the build's generated header only when
  // compiled as C++.
  EXPECT_EQ(builder::SharedHeaderText(L"C:\\w\\build"),
            "#pragma clang system_header\n#ifdef __cplusplus\n#include \"C:/w/build/generated/default/kvr_pch.h\"\n#endif\n");
  EXPECT_STREQ(builder::kSharedHeaderSourceText, "/* the shared header of the translated code */\n");
}

TEST(CompileTextTest, HeaderAndPartArguments) {
  // The shared header is built with -emit-pch from the .hxx.cxx source into a .pch, with its
  // dependency file kvr_pch.d beside it.
  EXPECT_EQ(builder::SharedHeaderArguments("FLAGS", L"C:\\b\\obj"),
            "FLAGS -Xclang -emit-pch -Xclang -include -Xclang \"C:/b/obj/kvr_pch.hxx\" -x c++-header "
            "\"C:/b/obj/kvr_pch.hxx.cxx\" -o \"C:/b/obj/kvr_pch.hxx.pch\" -MD -MF \"C:/b/obj/kvr_pch.d\"");
  // Each part loads that .pch and the .hxx it was made from, then compiles its source to the given
  // object; the spaces in the names stay inside the quotes.
  EXPECT_EQ(builder::PartArguments("FLAGS", L"C:\\b\\obj", L"C:\\b\\generated\\default\\p 1.cpp", L"C:\\b\\obj\\p 1.obj"),
            "FLAGS -Xclang -include-pch -Xclang \"C:/b/obj/kvr_pch.hxx.pch\" -Xclang -include -Xclang "
            "\"C:/b/obj/kvr_pch.hxx\" -c \"C:/b/generated/default/p 1.cpp\" -o \"C:/b/obj/p 1.obj\"");
}

TEST(CompileTextTest, LargestFirstStableAndUnknownSizesFirst) {
  using Sizes = std::vector<std::optional<uint64_t>>;
  // Largest first and stable: both 30s come first in index order (1 before 3), then 20 at index 2,
  // then 10 at index 0.
  EXPECT_EQ(builder::CompileOrder(Sizes{10, 30, 20, 30}), (std::vector<size_t>{1, 3, 2, 0}));
  // Unknown sizes come before every known one, in index order, so the result is 1 and 3, then 50
  // and 5.
  EXPECT_EQ(builder::CompileOrder(Sizes{5, std::nullopt, 50, std::nullopt}), (std::vector<size_t>{1, 3, 2, 0}));
  EXPECT_TRUE(builder::CompileOrder(Sizes{}).empty());
}

TEST(CompileTextTest, CompilerFactsNameEveryFactOnItsOwnLine) {
  // Each fact gets a label and its own line, and each environment entry becomes a variable line,
  // even one with an empty value.
  EXPECT_EQ(builder::CompilerFactsText("-O3", "19.1.5", "1024 777", "14.44.35207", {"INCLUDE=C:\\inc", "LIB="}),
            "flags -O3\nclang 19.1.5\nclang program 1024 777\ntools 14.44.35207\nvariable INCLUDE=C:\\inc\n"
            "variable LIB=\n");
}

struct DependencyCase {
  const char* what;
  const char* text;
  std::vector<std::string> inputs;
};

// The target before the colon is dropped and backslash line breaks join lines. Escaped spaces,
// escaped hashes and doubled dollars are undone, while other backslashes stay. Text with no
// target, or no text at all, yields no inputs.
const DependencyCase kDependencyCases[] = {
    {"clang's layout", "C:/b/obj/kvr_pch.hxx.pch: C:/b/obj/kvr_pch.hxx.cxx \\\n  C:/b/obj/kvr_pch.hxx \\\n  C:/b/g/kvr_pch.h\n",
     {"C:/b/obj/kvr_pch.hxx.cxx", "C:/b/obj/kvr_pch.hxx", "C:/b/g/kvr_pch.h"}},
    {"escaped space, hash and dollar", "out.pch: C:/My\\ Games/a\\#1.h C:/x/$$y.h\n",
     {"C:/My Games/a#1.h", "C:/x/$y.h"}},
    {"Windows separators stay", "C:\\b\\x.pch: C:\\Program\\ Files\\VC\\include\\vector\n",
     {"C:\\Program Files\\VC\\include\\vector"}},
    {"CR LF line ends", "x.pch: a.h \\\r\n  b.h\r\n", {"a.h", "b.h"}},
    // clang doubles a name's backslashes before a space it escapes.
    {"backslashes before an escaped space", "x.pch: C:\\a\\\\\\ b\\x.h\n", {"C:\\a\\ b\\x.h"}},
    {"a network path", "x.pch: \\\\server\\share\\x.h\n", {"\\\\server\\share\\x.h"}},
    {"no target", "a.h b.h\n", {}},
    {"empty", "", {}},
};

TEST(CompileTextTest, DependencyFileInputs) {
  for (const DependencyCase& c : kDependencyCases) {
    EXPECT_EQ(builder::DependencyFileInputs(c.text), c.inputs) << c.what;
  }
}

TEST(CompileTextTest, HeaderRecordReadsBackAndRefusesWhatIsCutShort) {
  // A record holds a compiler text, the header's four-number stamp, and each input's path with its
  // own stamp. The second path has a space and a non-ASCII letter, and both must survive the round
  // trip.
  builder::HeaderRecord record{"abc", {10, 20, {3, 4}}, {{L"C:\\b\\obj\\kvr_pch.hxx", {1, 2, {3, 5}}},
                                                         {L"C:\\b\\g\\kvr pch é.h", {7, 8, {3, 6}}}}};
  std::string text = builder::HeaderRecordText(record);
  EXPECT_EQ(builder::ParseHeaderRecord(text), record);
  // Without the final newline the last line counts as torn, and the whole record is refused rather
  // than read in part.
  EXPECT_EQ(builder::ParseHeaderRecord(text.substr(0, text.size() - 1)), std::nullopt);  // torn last line
  EXPECT_EQ(builder::ParseHeaderRecord(text.substr(text.find("pch "))), std::nullopt);   // no compiler
  EXPECT_EQ(builder::ParseHeaderRecord("compiler abc\npch 10 20 3 4\n"), std::nullopt);  // no inputs
  // An input line with three numbers instead of a stamp's four spoils the record, even after valid
  // lines.
  EXPECT_EQ(builder::ParseHeaderRecord(text + "input 1 2 3\tC:\\x.h\n"), std::nullopt); // bad stamp
  EXPECT_EQ(builder::ParseHeaderRecord(""), std::nullopt);
}

}  // namespace
