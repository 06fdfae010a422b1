#include "install/manifest.h"

#include <gtest/gtest.h>

#include "install_env.h"
#include "support/temp_folder.h"
#include "util/files.h"
#include "util/text.h"

namespace {

install::InstallManifest ReadText(const TempFolder& temp, const std::string& text) {
  EXPECT_TRUE(util::WriteFileText(temp.path / L"setup.ini", text));
  std::optional<install::InstallManifest> manifest = install::ReadInstallManifest(temp.path);
  EXPECT_TRUE(manifest.has_value());
  return manifest.value_or(install::InstallManifest{});
}

TEST(ManifestTest, WrittenTextIsExact) {
  TempFolder temp;
  install::InstallManifest manifest;
  manifest.folder = temp.path / L"game";
  manifest.build_dir = L"D:\\work";
  manifest.source = L"E:\\game.iso";
  manifest.version = "1.4.0";
  manifest.start_menu = true;
  ASSERT_TRUE(install::WriteInstallManifest(manifest));
  EXPECT_EQ(util::ReadFileText(manifest.folder / L"setup.ini"),
            "# Written by KVR Setup: what it installed (for repair, update and uninstall).\n"
            "version=1.4.0\nbuild_dir=D:\\work\nsource=E:\\game.iso\npackage=\n"
            "desktop=0\nstart_menu=1\nby_launcher=0\n");
}

TEST(ManifestTest, RoundTripKeepsNonAsciiPaths) {
  TempFolder temp;
  install::InstallManifest written;
  written.folder = temp.path / L"J\u00e9u \u30b2\u30fc\u30e0";
  written.build_dir = temp.path / L"Arbeit \u00fc\u00df";
  written.source = L"F:\\\u041a\u043e\u043f\u0438\u044f\\disc \U0001F3AE.iso";
  written.package = L"C:\\Downloads\\KVRSetup 1.2";
  written.version = "1.2.0-\xc3\xa9";
  written.desktop = true;
  written.by_launcher = true;
  ASSERT_TRUE(install::WriteInstallManifest(written));
  std::optional<install::InstallManifest> read = install::ReadInstallManifest(written.folder);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->folder, written.folder);
  EXPECT_EQ(read->build_dir, written.build_dir);
  EXPECT_EQ(read->source, written.source);
  EXPECT_EQ(read->package, written.package);
  EXPECT_EQ(read->version, written.version);
  EXPECT_TRUE(read->desktop);
  EXPECT_FALSE(read->start_menu);
  EXPECT_TRUE(read->by_launcher);
}

TEST(ManifestTest, CrLfReadsLikeLf) {
  TempFolder temp;
  install::InstallManifest manifest = ReadText(temp, "version=2.0\r\nsource=C:\\x.iso\r\r\ndesktop=1\r\n");
  EXPECT_EQ(manifest.version, "2.0");
  EXPECT_EQ(manifest.source, L"C:\\x.iso");
  EXPECT_TRUE(manifest.desktop);
}

TEST(ManifestTest, OnlyTheValueOneSetsAFlag) {
  TempFolder temp;
  EXPECT_FALSE(ReadText(temp, "desktop=true\n").desktop);
  EXPECT_FALSE(ReadText(temp, "desktop=1 \n").desktop);
  EXPECT_FALSE(ReadText(temp, "start_menu=yes\n").start_menu);
  EXPECT_TRUE(ReadText(temp, "desktop=1\n").desktop);
  EXPECT_TRUE(ReadText(temp, "by_launcher=1").by_launcher);
}

TEST(ManifestTest, ValueIsEverythingAfterTheFirstEquals) {
  TempFolder temp;
  install::InstallManifest manifest = ReadText(temp, "source=C:\\Games\\a=b.iso\nversion=2.0 #note\n");
  EXPECT_EQ(manifest.source, L"C:\\Games\\a=b.iso");
  EXPECT_EQ(manifest.version, "2.0 #note");
}

TEST(ManifestTest, CommentsUnknownAndSpacedKeysAreIgnored) {
  TempFolder temp;
  install::InstallManifest manifest =
      ReadText(temp, "#version=2.0\n version=3.0\nVersion=4.0\nno equals here\n\n=\ncolour=blue\nstart_menu =1\n");
  EXPECT_EQ(manifest.version, "");
  EXPECT_FALSE(manifest.start_menu);
  EXPECT_EQ(manifest.folder, temp.path);
}

TEST(ManifestTest, AKeyThatComesTwiceTakesTheLaterValue) {
  TempFolder temp;
  install::InstallManifest manifest = ReadText(temp, "version=1.0\ndesktop=1\nversion=2.0\ndesktop=0\n");
  EXPECT_EQ(manifest.version, "2.0");
  EXPECT_FALSE(manifest.desktop);
}

TEST(ManifestTest, MissingFileIsNotFoundButAnEmptyOneIsFound) {
  TempFolder temp;
  EXPECT_FALSE(install::ReadInstallManifest(temp.path).has_value());
  install::InstallManifest manifest = ReadText(temp, "");
  EXPECT_EQ(manifest.folder, temp.path);
  EXPECT_EQ(manifest.version, "");
  EXPECT_TRUE(manifest.build_dir.empty());
}

TEST(ManifestTest, SetupFilesLinesThatCouldLeaveTheFolderAreNeverActedOn) {
  const std::filesystem::path folder = L"D:\\Games\\Korvath Eldrune";
  for (const char* line : {"", "\r", "..\\secret.txt", "data\\..\\..\\x", "a..b", "C:\\Windows\\win.ini", "C:x",
                           "kvr.exe:stream", "\\Windows\\win.ini", "/etc/passwd", "\\\\server\\share\\x", "//server/share/x"}) {
    EXPECT_FALSE(install::SetupFilesEntry(folder, line).has_value()) << line;
  }
  EXPECT_EQ(install::SetupFilesEntry(folder, "data/maps\\level1.pak\r\r"), folder / L"data" / L"maps" / L"level1.pak");
  EXPECT_EQ(install::SetupFilesEntry(folder, "m\xc3\xbasica.xma"), folder / L"m\u00fasica.xma");
}

std::vector<std::filesystem::path> SetupFiles(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> entries;
  install::ForEachSetupFile(folder, [&entries](const std::filesystem::path& entry) { entries.push_back(entry); });
  return entries;
}

TEST(ManifestTest, TheSetupFilesListGivesTheAcceptedLines) {
  TempFolder temp;
  ASSERT_TRUE(util::WriteFileText(temp.path / L"setup_files.txt", "a.bin\n\n..\\b.bin\r\nsub\\c.bin\r\nD:\\d.bin\nsub\nlast.bin"));
  std::vector<std::filesystem::path> expected = {temp.path / L"a.bin", temp.path / L"sub" / L"c.bin", temp.path / L"sub",
                                                 temp.path / L"last.bin"};
  EXPECT_EQ(SetupFiles(temp.path), expected);
  EXPECT_TRUE(SetupFiles(temp.path / L"missing").empty());
}

// A hostile list of one endless line must not take all memory; the lines around it still count.
TEST(ManifestTest, ALineLongerThanAnyPathIsSkippedWhole) {
  TempFolder temp;
  ASSERT_TRUE(util::WriteFileText(temp.path / L"setup_files.txt", "a.bin\n" + std::string(300000, 'x') + "\nb.bin\n"));
  std::vector<std::filesystem::path> expected = {temp.path / L"a.bin", temp.path / L"b.bin"};
  EXPECT_EQ(SetupFiles(temp.path), expected);
}

}  // namespace
