#include "gamecopy/identify.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "gamecopy/disc_image.h"
#include "gamecopy/sha1.h"
#include "lib/sample_game.h"
#include "support/temp_folder.h"
#include "util/file_system.h"
#include "util/files.h"

namespace {

namespace fs = std::filesystem;
using gamecopy::GameCheck;
using gamecopy::IdentifyGameCopy;

const char kWrongVersion[] =
    "This is Korvath: Eldrune, but another version of it (another region, or a changed Default.xex) than the one "
    "this port was made for.";

TEST(IdentifyTest, Sha1OfFileMatchesKnownDigests) {
  TempFolder temp;
  util::WriteFileText(temp.path / L"empty", "");
  util::WriteFileText(temp.path / L"abc", "abc");
  // Crosses the 1 MiB read size, so the chunks are joined correctly.
  util::WriteFileText(temp.path / L"big", std::string(3 * 1048576 + 7, 'a'));
  EXPECT_EQ(gamecopy::Sha1OfFile(temp.path / L"empty"), kSha1OfEmpty);
  EXPECT_EQ(gamecopy::Sha1OfFile(temp.path / L"abc"), kSha1OfAbc);
  EXPECT_EQ(gamecopy::Sha1OfFile(temp.path / L"big"), "ba93b0c4acebfa4cd092922222c8491f8326af34");
  EXPECT_EQ(gamecopy::Sha1OfFile(temp.path / L"missing"), "");
}

TEST(IdentifyTest, SetupItems) {
  struct Case {
    const wchar_t* path;
    bool setup_item;
  };
  const Case cases[] = {
      {L"logs", true},          {L"LOGS\\old.txt", true},   {L"cmdbuf", true},     {L"native_shaders\\a.pak", true},
      {L"Cache", true},         {L"crashes", true},         {L"UserData", true},   {L"captures", true},
      {L"kvr.exe", true},       {L"orboruntime.DLL", true}, {L"kvr.pdb", true},    {L"x.log", true},
      {L"a\\b.dmp", true},      {L"setup.ini", true},       {L"Play.lnk", true},   {L"kvr.ico", true},
      {L"kvr_config.toml", true}, {L"unins000.dat", true},  {L"sub\\Uninstall.txt", true},
      {L"Default.xex", false},  {L"setup_files.txt", false}, {L"media\\logs", false}, {L"kvr_common.bnk", false},
      {L"cachefile", false},    {L"a.exe.bak", false},      {L"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(gamecopy::IsSetupItem(c.path), c.setup_item) << fs::path(c.path).string();
}

TEST(IdentifyTest, LabelsAndKind) {
  GameCheck check;
  const char* const labels[] = {"Supported version", "Wrong version", "Not this game", "Cannot be read"};
  for (int verdict = -1; verdict <= 4; ++verdict) {
    check.verdict = static_cast<gamecopy::GameVerdict>(verdict);
    EXPECT_EQ(gamecopy::VerdictLabel(check), labels[verdict >= 0 && verdict <= 2 ? verdict : 3]);
  }
  check.is_image = true;
  EXPECT_EQ(gamecopy::KindAndSize(check), "Disc image");
  check.is_image = false;
  check.size = 1536ull << 20;
  EXPECT_EQ(gamecopy::KindAndSize(check), "Game folder  \xC2\xB7  1.5 GB");
}

// The folder rows of the verdict table; the image rows are with the disc image tests.
TEST(IdentifyTest, FolderVerdicts) {
  TempFolder temp;
  fs::path sdk = MakeSdkAccepting(temp.path, "A9993E364706816ABA3E25717850C26C9CD0D89D," + std::string(kSha1OfEmpty));

  struct Case {
    const char* name;
    const char* xex;  // null: no Default.xex
    bool bank;
    gamecopy::GameVerdict verdict;
    const char* message;
  };
  const Case cases[] = {
      {"supported", "abc", false, gamecopy::Supported, ""},
      {"empty xex", "", true, gamecopy::Supported, ""},
      {"wrong version", "abcd", true, gamecopy::WrongVersion, kWrongVersion},
      {"another game", "abcd", false, gamecopy::NotThisGame, "This is another game."},
      {"no xex", nullptr, true, gamecopy::NotThisGame,
       "This folder has no Default.xex: choose the folder the disc was extracted to."},
  };
  for (const Case& c : cases) {
    fs::path copy = temp.path / c.name;
    fs::create_directories(copy);
    if (c.xex) util::WriteFileText(copy / L"Default.xex", c.xex);
    if (c.bank) util::WriteFileText(copy / L"kvr_common.bnk", "bank");
    GameCheck check = IdentifyGameCopy(copy, sdk);
    EXPECT_EQ(check.verdict, c.verdict) << c.name;
    EXPECT_EQ(check.message, c.message) << c.name;
    EXPECT_FALSE(check.is_image);
    EXPECT_EQ(check.path, copy);
  }
}

TEST(IdentifyTest, UnreadableXexCannotBeRead) {
  TempFolder temp;
  MakeSdkAccepting(temp.path, kSha1OfAbc);
  fs::path copy = temp.path / L"copy";
  // A folder named Default.xex has a status but cannot be read as a file.
  fs::create_directories(copy / L"Default.xex");
  GameCheck check = IdentifyGameCopy(copy, temp.path / L"sdk");
  EXPECT_EQ(check.verdict, gamecopy::CannotBeRead);
  EXPECT_EQ(check.message, "Default.xex could not be read.");
}

TEST(IdentifyTest, FolderSizeLeavesOutWhatTheSetupAdded) {
  TempFolder temp;
  MakeSdkAccepting(temp.path, kSha1OfAbc);
  fs::path copy = temp.path / L"game";
  util::WriteFileText(copy / L"Default.xex", "abc");                     // 3
  util::WriteFileText(copy / L"setup_files.txt", std::string(10, 'x'));  // 10
  util::WriteFileText(copy / L"media" / L"deep" / L"a.bin", std::string(100, 'x'));
  util::WriteFileText(copy / L"media" / L"logs" / L"b.log", std::string(1000, 'x'));  // counted: only the top level is judged
  for (const wchar_t* item : {L"kvr.exe", L"orboruntime.dll", L"setup.ini", L"Play.lnk", L"unins000.dat",
                              L"UserData\\logs\\setup.log", L"native_shaders\\shaders.dxil.pak", L"logs\\x.txt"}) {
    util::WriteFileText(copy / item, std::string(5000, 's'));
  }
  GameCheck check = IdentifyGameCopy(copy, temp.path / L"sdk");
  EXPECT_EQ(check.verdict, gamecopy::Supported);
  EXPECT_EQ(check.size, 3u + 10u + 100u + 1000u);
}

TEST(IdentifyTest, MissingPathIsAnUnreadableImage) {
  TempFolder temp;
  MakeSdkAccepting(temp.path, kSha1OfAbc);
  GameCheck check = IdentifyGameCopy(temp.path / L"nowhere.iso", temp.path / L"sdk");
  EXPECT_TRUE(check.is_image);
  EXPECT_EQ(check.verdict, gamecopy::CannotBeRead);
  EXPECT_EQ(check.message, "The file could not be opened: " + util::ErrorText(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(check.size, 0u);
}

TEST(IdentifyTest, ExistingFileThatIsNoImageIsNotThisGame) {
  TempFolder temp;
  MakeSdkAccepting(temp.path, kSha1OfAbc);
  util::WriteFileText(temp.path / L"notes.iso", std::string(200000, 'n'));
  GameCheck check = IdentifyGameCopy(temp.path / L"notes.iso", temp.path / L"sdk");
  EXPECT_TRUE(check.is_image);
  EXPECT_EQ(check.verdict, gamecopy::NotThisGame);
  EXPECT_EQ(check.message, "Not an Xbox 360 disc image.");
}

// The image rows of the verdict table.
TEST(IdentifyTest, ImageVerdicts) {
  using testbed::DiscFile;
  TempFolder temp;
  fs::path sdk = MakeSdkAccepting(temp.path, testbed::SampleXexSha1() + "," + kSha1OfEmpty);
  auto sample = [&](const char* name, int version, bool bank) {
    testbed::SampleGame game;
    game.xex_version = version;
    game.with_bank = bank;
    fs::path file = temp.path / name;
    EXPECT_EQ(testbed::WriteSampleGameImage(game, file), "");
    return file;
  };
  auto image = [&](const char* name, std::vector<testbed::DiscNode> root) {
    testbed::DiscImageSpec spec;
    spec.root = std::move(root);
    fs::path file = temp.path / name;
    EXPECT_EQ(testbed::WriteDiscImage(spec, file).error, "");
    return file;
  };
  testbed::DiscNode lost_xex = DiscFile("Default.xex", std::string(5000, 'x'));
  lost_xex.past_end = true;

  struct Case {
    fs::path file;
    gamecopy::GameVerdict verdict;
    std::string message;
  };
  const Case cases[] = {
      {sample("supported.iso", 0, true), gamecopy::Supported, ""},
      {sample("wrong.iso", 1, true), gamecopy::WrongVersion, kWrongVersion},
      {sample("other.iso", 1, false), gamecopy::NotThisGame, "This is another game."},
      {image("empty_xex.iso", {DiscFile("DEFAULT.XEX", "")}), gamecopy::Supported, ""},
      {image("no_xex.iso", {testbed::DiscFolder("sub", {DiscFile("Default.xex", "abc")}), DiscFile("kvr_common.bnk", "b")}),
       gamecopy::NotThisGame, "This disc image has no Default.xex."},
      {image("damaged.iso", {DiscFile("Default.xex", "abc"), DiscFile("..", "b")}), gamecopy::NotThisGame,
       "The disc image is damaged (its file table could not be read)."},
      {image("lost_xex.iso", {lost_xex, DiscFile("kvr_common.bnk", "b")}), gamecopy::CannotBeRead,
       "Default.xex could not be read."},
  };
  for (const Case& c : cases) {
    GameCheck check = IdentifyGameCopy(c.file, sdk);
    EXPECT_TRUE(check.is_image);
    EXPECT_EQ(check.path, c.file);
    EXPECT_EQ(check.verdict, c.verdict) << c.file.string();
    EXPECT_EQ(check.message, c.message) << c.file.string();
    gamecopy::DiscImage opened;
    std::string message;
    if (opened.Open(c.file, message)) {
      EXPECT_EQ(check.size, opened.total_size) << c.file.string();
    }
  }
}

TEST(IdentifyTest, ImageThatExistsButCannotBeOpenedIsNotThisGame) {
  TempFolder temp;
  fs::path sdk = MakeSdkAccepting(temp.path, kSha1OfAbc);
  fs::path file = temp.path / L"locked.iso";
  util::WriteFileText(file, "x");
  HANDLE exclusive = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  GameCheck check = IdentifyGameCopy(file, sdk);
  CloseHandle(exclusive);
  EXPECT_EQ(check.verdict, gamecopy::NotThisGame);
  EXPECT_EQ(check.message, "The file could not be opened: " + util::ErrorText(ERROR_SHARING_VIOLATION));
}

}  // namespace
