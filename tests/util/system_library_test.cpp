#include "util/system_library.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/child_path.h"
#include "support/temp_folder.h"
#include "util/env.h"
#include "util/file_system.h"
#include "util/files.h"
#include "util/process.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;

// System DLLs the setup loads at run time that are no KnownDLLs, so nothing but the way they are
// loaded keeps Windows from taking a file of that name from the program's own folder.
constexpr const wchar_t* kSystemNames[] = {L"d3d11.dll", L"d3dcompiler_47.dll", L"dwmapi.dll", L"wintrust.dll"};

// Puts the test child at `program`, as a hard link where the volume allows one, and starts it there
// until it runs, for up to 5 s. Wine now and then refuses to start a program file just placed, with
// "Bad EXE format", for a while: a copy more often than a link to the built file. Nothing writes into
// `program`, whose bytes a link shares with the built test child.
bool PlaceTestChild(const fs::path& program) {
  if (!CreateHardLinkW(program.c_str(), TestChildPath().c_str(), nullptr) &&
      !CopyFileW(TestChildPath().c_str(), program.c_str(), FALSE)) {
    return false;
  }
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (util::RunProcess(util::Quote(program.wstring()) + L" exit 0") == 0) return true;
    Sleep(250);
  }
  return false;
}

// The program runs from Downloads, and as the launcher from the game folder: both hold files the user
// did not choose. A DLL of a system name placed beside it, or in its current folder, is never loaded,
// even without the program-wide search order the setup sets first thing: the test child sets none.
TEST(SystemLibraryTest, ADllOfASystemNameBesideTheProgramIsNeverLoaded) {
  TempFolder temp;
  fs::path planted = util::ProgramFolder() / L"testbed" / L"planted.dll";
  ASSERT_TRUE(fs::exists(planted)) << "built with the testbed";
  fs::path downloads = temp.path / L"Downloads";
  // A second download of the setup is named so by the browser.
  fs::path program = downloads / L"KVRSetup (1).exe";
  ASSERT_TRUE(util::MakeFolders(downloads).ok);
  ASSERT_TRUE(PlaceTestChild(program));
  wchar_t system[MAX_PATH] = {};
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  for (const wchar_t* name : kSystemNames) {
    SCOPED_TRACE(util::WideToUtf8(name));
    ASSERT_TRUE(CopyFileW(planted.c_str(), (downloads / name).c_str(), FALSE));
    fs::path answer = temp.path / (std::wstring(name) + L".txt");
    int32_t code = util::RunProcess(util::Quote(program.wstring()) + L" load-system-dll " + name + L" " +
                                        util::Quote(answer.wstring()),
                                    nullptr, {}, NORMAL_PRIORITY_CLASS, nullptr, nullptr, downloads);
    ASSERT_NE(code, 2) << "loaded before it was asked for, so its load proves nothing";
    EXPECT_FALSE(fs::exists(downloads / (std::wstring(name) + L".loaded"))) << "the planted DLL was loaded";
    EXPECT_EQ(code, 0);
    fs::path loaded = util::Utf8ToWide(util::ReadFileText(answer));
    EXPECT_TRUE(util::SameFile(loaded, fs::path(system) / name)) << util::WideToUtf8(loaded.wstring());
  }
}

}  // namespace
