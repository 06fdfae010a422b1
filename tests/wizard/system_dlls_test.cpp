// The setup runs from folders that hold files the user did not choose. DLLs of the system's names
// placed beside it must never be loaded, and a missing shader compiler is a renderer failure.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "support/temp_folder.h"
#include "support/wine_host.h"
#include "window_run.h"

namespace {

// System DLLs the window loads at run time, directly or through Direct3D, COM and the shell.
constexpr const wchar_t* kPlantedNames[] = {L"d3d11.dll",   L"dxgi.dll",          L"d3dcompiler_47.dll",
                                            L"dwmapi.dll",  L"bcrypt.dll",        L"windowscodecs.dll",
                                            L"uxtheme.dll", L"version.dll",       L"propsys.dll",
                                            L"wintrust.dll", L"crypt32.dll",      L"dwrite.dll"};

TEST(SystemDllsTest, DllsPlantedBesideTheSetupAreNeverLoaded) {
  TempFolder temp;
  testbed::World world = testbed::BuildWorld(testbed::BuildableWorldOptions(), temp.path / L"pc");
  ASSERT_EQ(world.error, "");
  std::filesystem::path planted = util::ProgramFolder() / L"testbed" / L"planted.dll";
  for (const wchar_t* name : kPlantedNames) {
    std::filesystem::copy_file(planted, world.setup_folder / name);
  }
  int32_t code = -1;
  Picture shot = TakeShot(world, L"planted_dlls", {{L"KVR_SETUP_HIDDEN", L"1"}}, &code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(shot.width, 960u);
  for (const wchar_t* name : kPlantedNames) {
    EXPECT_FALSE(std::filesystem::exists(world.setup_folder / (std::wstring(name) + L".loaded")))
        << util::WideToUtf8(name) << " was loaded from the setup's folder";
  }
}

// The error box of a window that could not be made, once it shows: its text, then it is closed.
std::wstring DismissErrorBox() {
  for (int tenth = 0; tenth < 600; ++tenth) {
    // The box exists before its text is set: wait for the text, not just the window. The box is
    // not visible, as the test starts the setup hidden.
    HWND box = FindWindowW(L"#32770", L"Korvath Eldrune Setup");
    wchar_t text[256] = {};
    if (box && GetDlgItemTextW(box, 0xFFFF, text, 256) > 0) {
      PostMessageW(box, WM_COMMAND, IDOK, 0);
      return text;
    }
    Sleep(100);
  }
  return L"no error box";
}

// Wine's loader refuses a DLL that the prefix's per-program overrides set to nothing; Wine takes no
// override from the environment a Windows program hands to its child.
struct ScopedDisabledDll {
  explicit ScopedDisabledDll(const wchar_t* dll) {
    HKEY key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, (std::wstring(kAppKey) + L"\\DllOverrides").c_str(), 0, nullptr, 0,
                        KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
      return;
    }
    set = RegSetValueExW(key, dll, 0, REG_SZ, reinterpret_cast<const BYTE*>(L""), sizeof(wchar_t)) == ERROR_SUCCESS;
    RegCloseKey(key);
  }
  ~ScopedDisabledDll() { RegDeleteTreeW(HKEY_CURRENT_USER, kAppKey); }
  static constexpr wchar_t kAppKey[] = L"Software\\Wine\\AppDefaults\\KVRSetup.exe";
  bool set = false;
};

TEST(SystemDllsTest, WithoutTheShaderCompilerTheWindowReportsNoDirect3D) {
  SKIP_UNLESS_WINE("Wine's per-program DLL overrides, which take the shader compiler from KVRSetup.exe alone");
  TempFolder temp;
  testbed::World world = testbed::BuildWorld(testbed::BuildableWorldOptions(), temp.path / L"pc");
  ASSERT_EQ(world.error, "");
  ScopedDisabledDll compiler(L"d3dcompiler_47");
  ASSERT_TRUE(compiler.set);
  std::wstring text;
  std::thread watcher([&] { text = DismissErrorBox(); });
  int32_t code = RunWindow(world, {{L"KVR_SETUP_HIDDEN", L"1"}}, L"", 60);
  watcher.join();
  EXPECT_EQ(code, 4);
  EXPECT_EQ(util::WideToUtf8(text), "The setup's window could not be created (Direct3D 11 is not available).");
}

}  // namespace
