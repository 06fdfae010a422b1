/*
 * Checks the per-user uninstall entry: where its key lives in a sandboxed run, which values it
 * writes with which types, that removal can repeat, and how FindInstalledGame rebuilds a manifest
 * from it. FindInstalledGame goes from the InstallLocation value to the folder, returns nothing
 * when that folder is missing, and fills the other fields from the folder's setup.ini only when
 * that file is there.
 */
#include "install/uninstall_entry.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "install_env.h"
#include "kvr_repository.h"
#include "registry_reader.h"
#include "support/temp_folder.h"
#include "util/files.h"
#include "util/text.h"

namespace {

// The key a real install would use; the sandboxed key is this path with a suffix, and this one
// must stay absent.
constexpr wchar_t kRealKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KorvathEldrunePC";

struct UninstallEntryTest : ::testing::Test {
  void TearDown() override { install::RemoveUninstallEntry(); }
  TempFolder temp;
};

install::InstallManifest GameIn(const std::filesystem::path& folder) {
  install::InstallManifest manifest;
  manifest.folder = folder;
  manifest.version = "1.7.2";
  return manifest;
}

// Writes InstallLocation directly, bypassing RegisterUninstallEntry, so any text can be fed to
// FindInstalledGame; the size counts the terminating NUL.
void SetLocation(const std::wstring& location) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, install::UninstallKeyPath().c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, L"InstallLocation", 0, REG_SZ, reinterpret_cast<const BYTE*>(location.c_str()),
                 static_cast<DWORD>((location.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

TEST_F(UninstallEntryTest, SandboxedKeyHasTheTestSuffix) {
  EXPECT_EQ(install::UninstallKeyPath(), std::wstring(kRealKey) + L"_test");
}

TEST_F(UninstallEntryTest, TheTenValuesWithTheirTypes) {
  std::filesystem::path folder = temp.path / L"My Games" / L"Korvath \u00c9ldrune";
  std::filesystem::path launcher = folder / L"Korvath Eldrune Launcher.exe";
  // 5 GiB is 5,368,709,120 bytes; the extra 1023 bytes make less than one more KiB, so the size
  // expected below is 5,242,880.
  ASSERT_TRUE(install::RegisterUninstallEntry(GameIn(folder), 5ull * 1024 * 1024 * 1024 + 1023));
  struct Text {
    const wchar_t* name;
    std::wstring value;
  };
  const Text texts[] = {
      {L"DisplayName", L"Korvath Eldrune (PC port)"},
      {L"DisplayIcon", launcher.wstring()},
      {L"DisplayVersion", L"1.7.2"},
      {L"Publisher", L"Korvath Eldrune PC port (built on this PC from your own game)"},
      {L"InstallLocation", folder.wstring()},
      {L"UninstallString", L"\"" + launcher.wstring() + L"\" --uninstall"},
      {L"ModifyPath", L"\"" + launcher.wstring() + L"\""},
      {L"URLInfoAbout", L"https://github.com/" KVR_REPOSITORY_TEXT},
  };
  for (const Text& text : texts) {
    RegistryValue value = ReadUninstallValue(text.name);
    ASSERT_TRUE(value.found) << util::WideToUtf8(text.name);
    EXPECT_EQ(value.type, static_cast<DWORD>(REG_SZ)) << util::WideToUtf8(text.name);
    // Each string is stored with its terminating NUL counted, so "1.7.2" takes six wide
    // characters, twelve bytes.
    EXPECT_EQ(value.bytes.size(), (text.value.size() + 1) * sizeof(wchar_t)) << "terminating NUL counted";
    EXPECT_EQ(value.Text(), text.value);
  }
  RegistryValue size = ReadUninstallValue(L"EstimatedSize");
  EXPECT_EQ(size.type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(size.Number(), 5242880u) << "5 GiB in KiB, rounded down";
  RegistryValue no_repair = ReadUninstallValue(L"NoRepair");
  EXPECT_EQ(no_repair.type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(no_repair.Number(), 1u);
  // Registration in a sandboxed run must write only the suffixed key, never this one.
  EXPECT_FALSE(KeyExists(kRealKey)) << "a sandboxed run never touches the real entry";
}

TEST_F(UninstallEntryTest, RemovingTwiceIsFine) {
  ASSERT_TRUE(install::RegisterUninstallEntry(GameIn(temp.path), 0));
  install::RemoveUninstallEntry();
  EXPECT_FALSE(KeyExists(install::UninstallKeyPath()));
  // A second removal with the key already gone must not fail, and no game is found afterwards.
  install::RemoveUninstallEntry();
  EXPECT_FALSE(install::FindInstalledGame().has_value());
}

TEST_F(UninstallEntryTest, FindsTheRegisteredGameWithItsManifest) {
  install::InstallManifest manifest = GameIn(temp.path / L"game \u00f8");
  manifest.build_dir = temp.path / L"work";
  manifest.desktop = true;
  ASSERT_TRUE(install::WriteInstallManifest(manifest));
  ASSERT_TRUE(install::RegisterUninstallEntry(manifest, 1));
  std::optional<install::InstallManifest> found = install::FindInstalledGame();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->folder, manifest.folder);
  EXPECT_EQ(found->build_dir, manifest.build_dir);
  EXPECT_EQ(found->version, "1.7.2");
  EXPECT_TRUE(found->desktop);
}

TEST_F(UninstallEntryTest, AManifestGoneGivesTheFolderOnly) {
  install::InstallManifest manifest = GameIn(temp.path / L"game");
  manifest.desktop = manifest.start_menu = true;
  ASSERT_TRUE(install::WriteInstallManifest(manifest));
  ASSERT_TRUE(install::RegisterUninstallEntry(manifest, 1));
  // With the manifest file gone, only the folder from the registry remains; version and shortcut
  // flags fall back to their defaults.
  std::filesystem::remove(manifest.folder / L"setup.ini");
  std::optional<install::InstallManifest> found = install::FindInstalledGame();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->folder, manifest.folder);
  EXPECT_EQ(found->version, "");
  EXPECT_FALSE(found->desktop);
  EXPECT_FALSE(found->start_menu);
}

TEST_F(UninstallEntryTest, AFolderGoneIsNotFound) {
  // The registered folder was never created, so the entry points at nothing and no game is found.
  ASSERT_TRUE(install::RegisterUninstallEntry(GameIn(temp.path / L"moved away"), 1));
  EXPECT_FALSE(install::FindInstalledGame().has_value());
}

// The same existing folder, spelled with "\\." steps to the wanted length.
std::wstring Padded(const std::filesystem::path& folder, size_t length) {
  // Each "\\." step adds two characters and names the same folder; one character left over is
  // filled by a trailing separator. Example: a 10-character folder padded to 13 reaches 12 after
  // one step, then 13 with the separator.
  std::wstring text = folder.wstring();
  while (text.size() + 2 <= length) text += L"\\.";
  if (text.size() < length) text += L"\\";
  return text;
}

TEST_F(UninstallEntryTest, ALocationOf520CharactersIsNotRegistered) {
  std::filesystem::create_directories(temp.path / L"game");
  // 518 characters are expected back whole, padding kept as written, while 520 make the entry
  // count as no game at all.
  std::wstring longest = Padded(temp.path / L"game", 518);
  std::wstring too_long = Padded(temp.path / L"game", 520);
  ASSERT_EQ(longest.size(), 518u);
  ASSERT_EQ(too_long.size(), 520u);
  SetLocation(longest);
  std::optional<install::InstallManifest> found = install::FindInstalledGame();
  ASSERT_TRUE(found.has_value()) << "the longest location that fits is read whole";
  EXPECT_EQ(found->folder.wstring(), longest);
  SetLocation(too_long);
  EXPECT_FALSE(install::FindInstalledGame().has_value());
}

}  // namespace
