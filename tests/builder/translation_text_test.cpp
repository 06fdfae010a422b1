#include "builder/translation_text.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"
#include "util/files.h"

namespace {

TEST(TranslationTextTest, Fnv1aMatchesKnownValues) {
  EXPECT_EQ(builder::Fnv1a64(""), 14695981039346656037ull);
  EXPECT_EQ(builder::Fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(builder::Fnv1a64("foobar"), 0x85944171f73967e8ull);
  EXPECT_EQ(builder::Fnv1a64(std::string("\0\xff", 2)), 0x0831c907b4ea2b60ull);
  EXPECT_NE(builder::Fnv1a64(std::string("\0", 1)), builder::Fnv1a64(""));
}

TEST(TranslationTextTest, StampHasThreeLines) {
  std::string digest(40, 'a');
  EXPECT_EQ(builder::TranslationStamp(digest, "1.2.0", ""), digest + "\n1.2.0\n14695981039346656037\n");
  EXPECT_NE(builder::TranslationStamp(digest, "1.2.0", "x = 1\n"), builder::TranslationStamp(digest, "1.2.0", "x = 2\n"));
}

TEST(TranslationTextTest, ProjectFileUsesForwardSlashes) {
  EXPECT_EQ(builder::ProjectFileText(L"C:\\Games\\My Game"),
            "[project]\n"
            "name = \"kvr\"\n"
            "sdk_version = \"0.10.0\"\n"
            "game_root = \"C:/Games/My Game\"\n"
            "\n"
            "[entrypoint]\n"
            "file_path = \"C:/Games/My Game/Default.xex\"\n"
            "out_directory_path = \"generated/default\"\n"
            "includes = [\"kvr_config.toml\"]\n");
  EXPECT_NE(builder::ProjectFileText(L"D:\\\u00c9ldrune").find("game_root = \"D:/\xC3\x89ldrune\"\n"), std::string::npos);
}

TEST(TranslationTextTest, TranslatorCommandLineQuotesBothPaths) {
  EXPECT_EQ(builder::TranslatorCommandLine(L"C:\\Setup Files\\sdk", L"C:\\Work Dir\\build"),
            L"\"C:\\Setup Files\\sdk\\bin\\orboglue.exe\" codegen \"C:\\Work Dir\\build\\kvr_manifest.toml\"");
}

TEST(TranslationTextTest, TickerStopsShortOfTheEnd) {
  EXPECT_FLOAT_EQ(builder::TranslationTickerFraction(0), 0.0f);
  EXPECT_FLOAT_EQ(builder::TranslationTickerFraction(30), 0.2f);
  EXPECT_FLOAT_EQ(builder::TranslationTickerFraction(142.5), 0.95f);
  EXPECT_FLOAT_EQ(builder::TranslationTickerFraction(600), 0.95f);
}

TEST(TranslationTextTest, PartsAreTheCppFilesDirectlyInTheFolderSorted) {
  TempFolder temp;
  for (const wchar_t* name : {L"part_2.cpp", L"kvr_init.cpp", L"part_10.cpp", L"x.CPP", L"x.cpp.bak", L"kvr_pch.h"}) {
    ASSERT_TRUE(util::WriteFileText(temp.path / name, "int x;\n"));
  }
  ASSERT_TRUE(util::WriteFileText(temp.path / L"sub" / L"nested.cpp", "int y;\n"));
  std::filesystem::create_directories(temp.path / L"folder.cpp");
  std::vector<std::filesystem::path> parts = builder::ListParts(temp.path);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].filename(), L"kvr_init.cpp");
  EXPECT_EQ(parts[1].filename(), L"part_10.cpp");
  EXPECT_EQ(parts[2].filename(), L"part_2.cpp");
  EXPECT_TRUE(builder::ListParts(temp.path / L"missing").empty());
}

}  // namespace
