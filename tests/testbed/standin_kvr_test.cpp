#include <gtest/gtest.h>

#include "standin_support.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// The record's start line must equal this text byte for byte, so the same function builds both.
std::wstring GameCommand(const fs::path& game) {
  return util::Quote((StandinPath(L"kvr.exe")).wstring()) + L" --log_file=" + util::Quote((game / L"collect.log").wstring()) +
         L" --audio_mute=true";
}

// The error_code overload yields 0 for a missing cache folder instead of throwing.
int CountShaders(const fs::path& game) {
  int count = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(game / L"UserData" / L"cache" / L"shaders_new", error)) {
    count += entry.path().extension() == L".xsc";
  }
  return count;
}

struct WindowSearch {
  DWORD pid;
  HWND found;
};

// Walks every top-level window and keeps a visible, unowned one belonging to the process. Returns
// null when there is none yet.
HWND WindowOf(DWORD pid) {
  WindowSearch search{pid, nullptr};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<WindowSearch*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == s->pid && IsWindowVisible(window) && !GetWindow(window, GW_OWNER)) s->found = window;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

TEST(StandinKvrTest, RecordsItsStartAndExitsByItselfWithTheChosenCode) {
  TempFolder game;
  ScopedEnv exit_ms(L"KVRTB_KVR_EXIT_MS", L"300");
  ScopedEnv exit_code(L"KVRTB_KVR_EXIT_CODE", L"4");
  ScopedEnv mute(L"KVR_AUDIO_MUTE", L"1");
  // The game folder is also the working folder, and the exit code 4 comes from the environment.
  EXPECT_EQ(util::RunProcess(GameCommand(game.path), nullptr, {}, NORMAL_PRIORITY_CLASS, nullptr, nullptr, game.path), 4);
  std::string record = util::ReadFileText(game.path / L"UserData" / L"kvr_run.txt");
  EXPECT_EQ(record.rfind("start " + util::WideToUtf8(GameCommand(game.path)) + "\n", 0), 0u) << record;
  EXPECT_NE(record.find("\nfolder " + util::WideToUtf8(game.path.wstring()) + "\n"), std::string::npos);
  EXPECT_NE(record.find("\nenv KVR_AUDIO_MUTE=1\n"), std::string::npos);
  EXPECT_NE(record.find("\nwindow "), std::string::npos);
  EXPECT_NE(record.find("\nexit\n"), std::string::npos);
  EXPECT_EQ(CountShaders(game.path), 0);  // not a collection run
}

TEST(StandinKvrTest, CollectionRunSavesShadersOnScheduleAfterThoseAlreadyThere) {
  TempFolder game;
  // shader_0000 already exists, so new shaders take the following numbers and leave it unchanged.
  util::WriteFileText(game.path / L"UserData" / L"cache" / L"shaders_new" / L"shader_0000.xsc", "kept");
  ScopedEnv collect(L"KVR_COLLECT_SHADERS", L"1");
  ScopedEnv schedule(L"KVRTB_KVR_SHADER_MS", L"0,200,400");
  ScopedEnv exit_ms(L"KVRTB_KVR_EXIT_MS", L"300");
  EXPECT_EQ(util::RunProcess(GameCommand(game.path), nullptr, {}, NORMAL_PRIORITY_CLASS, nullptr, nullptr, game.path), 0);
  EXPECT_EQ(CountShaders(game.path), 3);  // the one at 400 ms comes after the exit
  fs::path saved = game.path / L"UserData" / L"cache" / L"shaders_new";
  EXPECT_EQ(util::ReadFileText(saved / L"shader_0000.xsc"), "kept");
  EXPECT_TRUE(fs::exists(saved / L"shader_0002.xsc"));
}

TEST(StandinKvrTest, OpensItsWindowLateRecordsWhereItIsMovedAndRunsUntilEnded) {
  TempFolder game;
  fs::path record = game.path / L"record.txt";
  ScopedEnv record_env(L"KVRTB_KVR_RECORD", record.wstring());
  ScopedEnv late(L"KVRTB_KVR_WINDOW_MS", L"1500");
  std::wstring command = GameCommand(game.path);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into its command buffer, so it gets command.data() rather than a
  // constant string.
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, game.path.c_str(), &startup, &process));
  CloseHandle(process.hThread);
  // Waits up to 4 s for the record to appear. The window is due only at 1500 ms, so none is
  // expected yet.
  for (int i = 0; i < 200 && util::ReadFileText(record).empty(); ++i) Sleep(20);
  EXPECT_EQ(WindowOf(process.dwProcessId), nullptr);
  HWND window = nullptr;
  for (int i = 0; i < 200 && !window; ++i, Sleep(50)) window = WindowOf(process.dwProcessId);
  ASSERT_NE(window, nullptr);
  SetWindowPos(window, HWND_BOTTOM, 40, 1250, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
  bool recorded = false;
  for (int i = 0; i < 100 && !recorded; ++i, Sleep(50)) {
    recorded = util::ReadFileText(record).find("window 40 1250 ") != std::string::npos;
  }
  EXPECT_TRUE(recorded) << util::ReadFileText(record);
  // No exit time is set, so the process must still be running until it is terminated.
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  TerminateProcess(process.hProcess, 0);
  WaitForSingleObject(process.hProcess, 5000);
  CloseHandle(process.hProcess);
}

}  // namespace
