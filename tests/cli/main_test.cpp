#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kvr_version.h"
#include "support/child_path.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "util/files.h"
#include "util/process.h"
#include "util/text.h"

namespace {

// KVRSetup.exe is a GUI program: what the prepare mode prints must reach the standard-output handle
// it inherited, here a pipe as a driving program would read it.
TEST(MainTest, PrepareWithoutAGameSaysSoOnTheInheritedPipe) {
  TempFolder temp;
  // The prepare mode makes the data folder even when it is given a work folder: never the user's.
  ScopedEnv sandbox(L"KVR_SETUP_SANDBOX", temp.path.wstring());
  std::filesystem::path game = temp.path / L"game \u00e9";
  std::string output;
  int32_t code = util::RunProcess(util::Quote(KvrSetupPath().wstring()) + L" --prepare --install " +
                                      util::Quote(game.wstring()) + L" --work " + util::Quote((temp.path / L"w").wstring()),
                                  nullptr, {}, NORMAL_PRIORITY_CLASS, nullptr, &output);
  EXPECT_EQ(code, 2);
  EXPECT_EQ(output, "error The game was not given (--game=<your .iso, or the folder with Default.xex>).\n");
  std::string log = util::ReadFileText(game / L"UserData" / L"logs" / L"setup.log");
  EXPECT_NE(log.find(" ---- prepare: "), std::string::npos) << log;
  EXPECT_NE(log.find("--prepare --install"), std::string::npos) << log;
}

TEST(MainTest, PrepareWithAMissingGameCopyIsNotABuildError) {
  TempFolder temp;
  ScopedEnv sandbox(L"KVR_SETUP_SANDBOX", temp.path.wstring());
  std::string output;
  int32_t code = util::RunProcess(util::Quote(KvrSetupPath().wstring()) + L" --prepare=yes --game=" +
                                      util::Quote((temp.path / L"missing.iso").wstring()) + L" --install=" +
                                      util::Quote((temp.path / L"g").wstring()),
                                  nullptr, {}, NORMAL_PRIORITY_CLASS, nullptr, &output);
  EXPECT_EQ(code, 2);
  EXPECT_EQ(output, "error The game was not given (--game=<your .iso, or the folder with Default.xex>).\n");
}

// Nothing goes into a game folder that could not be made as it should be: the run stops first,
// naming the folder that failed.
TEST(MainTest, PrepareIntoAGameFolderThatCannotBeMadeSaysWhy) {
  TempFolder temp;
  ScopedEnv sandbox(L"KVR_SETUP_SANDBOX", temp.path.wstring());
  std::filesystem::path file = temp.path / L"file";
  ASSERT_TRUE(util::WriteFileText(file, "x"));
  std::string output;
  int32_t code = util::RunProcess(util::Quote(KvrSetupPath().wstring()) + L" --prepare --install " +
                                      util::Quote((file / L"game").wstring()),
                                  nullptr, {}, NORMAL_PRIORITY_CLASS, nullptr, &output);
  EXPECT_EQ(code, 4);
  EXPECT_EQ(output.rfind("error Could not create the game folder " + util::WideToUtf8(file.wstring()) + ": ", 0), 0u)
      << output;
  EXPECT_EQ(output.find('\n'), output.size() - 1) << "one line";
}

TEST(MainTest, AnythingButPrepareOpensTheWindowAndPrintsNothing) {
  TempFolder temp;
  std::filesystem::path shot = temp.path / L"window.png";
  ScopedEnv sandbox(L"KVR_SETUP_SANDBOX", temp.path.wstring());
  ScopedEnv no_scan(L"KVR_SETUP_NO_SCAN", L"1");
  ScopedEnv hidden(L"KVR_SETUP_HIDDEN", L"1");
  ScopedEnv shot_env(L"KVR_SETUP_SHOT", shot.wstring());
  std::string output;
  int32_t code = util::RunProcess(util::Quote(KvrSetupPath().wstring()) + L" --prepared", nullptr, {},
                                  NORMAL_PRIORITY_CLASS, nullptr, &output);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(output, "");
  EXPECT_TRUE(std::filesystem::exists(shot)) << "the window took its picture";
}

struct LoadedImage {
  HMODULE module = LoadLibraryExW(KvrSetupPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ~LoadedImage() {
    if (module) FreeLibrary(module);
  }
  std::string Resource(LPCWSTR type, LPCWSTR name) const {
    HRSRC found = FindResourceW(module, name, type);
    if (!found) return {};
    HGLOBAL loaded = LoadResource(module, found);
    return std::string(static_cast<const char*>(LockResource(loaded)), SizeofResource(module, found));
  }
};

TEST(MainTest, ProgramCarriesItsManifestIconAndVersion) {
  LoadedImage image;
  ASSERT_NE(image.module, nullptr);

  std::string manifest = image.Resource(RT_MANIFEST, MAKEINTRESOURCEW(1));
  EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
  EXPECT_NE(manifest.find("PerMonitorV2"), std::string::npos);
  EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls"), std::string::npos);
  EXPECT_NE(manifest.find("8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"), std::string::npos);
  EXPECT_NE(manifest.find("<longPathAware"), std::string::npos);

  // The icon group 1 lists several sizes.
  std::string group = image.Resource(RT_GROUP_ICON, MAKEINTRESOURCEW(1));
  ASSERT_GE(group.size(), 6u);
  uint16_t count = static_cast<uint16_t>(static_cast<uint8_t>(group[4]) | (static_cast<uint8_t>(group[5]) << 8));
  EXPECT_GE(count, 4);

  std::string version = image.Resource(RT_VERSION, MAKEINTRESOURCEW(VS_VERSION_INFO));
  std::wstring wide_version(reinterpret_cast<const wchar_t*>(version.data()), version.size() / sizeof(wchar_t));
  EXPECT_NE(wide_version.find(util::Utf8ToWide(KVR_VERSION_TEXT)), std::wstring::npos);
}

}  // namespace
