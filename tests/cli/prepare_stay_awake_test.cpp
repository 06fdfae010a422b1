// The prepare mode keeps the PC from sleeping for its whole run and lets go when it returns, and
// its standard output stays the protocol lines the driving program reads.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "cli/prepare.h"
#include "support/execution_state_recorder.h"
#include "support/temp_folder.h"
#include "support/world_env.h"
#include "util/files.h"
#include "util/log.h"
#include "util/text.h"

namespace {

// Runs cli::Prepare in this process with its standard output going to `file`; its lines.
std::vector<std::string> PrepareInProcess(const cli::Args& args, const std::filesystem::path& file, int& code) {
  HANDLE out = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  EXPECT_NE(out, INVALID_HANDLE_VALUE);
  HANDLE before = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, out);
  code = cli::Prepare(args);
  SetStdHandle(STD_OUTPUT_HANDLE, before);
  CloseHandle(out);
  std::istringstream in(util::ReadFileText(file));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(PrepareStayAwakeTest, ThePcStaysAwakeForTheWholeRunAndTheLinesStayTheProtocol) {
  TempFolder temp;
  testbed::World world = testbed::BuildWorld(testbed::BuildableWorldOptions(), temp.path / L"pc");
  ASSERT_EQ(world.error, "");
  WorldEnv env(world);
  cli::Args args{{"--game", util::WideToUtf8(world.copies[0].wstring()), "--install",
                  util::WideToUtf8(world.install.wstring()), "--work", util::WideToUtf8(world.work.wstring()),
                  "--no-shaders", "--jobs=2"}};
  struct Case {
    const char* name;
    bool translator_fails;
  };
  for (const Case& run : {Case{"a failing translator", true}, Case{"a finished build", false}}) {
    SCOPED_TRACE(run.name);
    std::optional<ScopedEnv> failing;
    if (run.translator_fails) failing.emplace(L"KVRTB_ORBOGLUE_FAIL_CODE", L"3");
    ExecutionStateRecorder recorder;
    int code = -1;
    std::vector<std::string> lines = PrepareInProcess(args, temp.path / L"out.txt", code);
    ASSERT_FALSE(lines.empty());
    if (run.translator_fails) {
      EXPECT_EQ(code, cli::kExitOther);
      EXPECT_EQ(lines.back().rfind("error ", 0), 0u) << lines.back();
      lines.pop_back();
    } else {
      EXPECT_EQ(code, cli::kExitOk);
      EXPECT_EQ(lines.back(), "progress 1.000 Ready to play");
    }
    for (const std::string& line : lines) EXPECT_EQ(line.rfind("progress ", 0), 0u) << line;

    std::vector<ExecutionStateRecorder::Call> calls = recorder.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].flags, static_cast<uint32_t>(ES_CONTINUOUS | ES_SYSTEM_REQUIRED));
    EXPECT_EQ(calls[1].flags, static_cast<uint32_t>(ES_CONTINUOUS));
    // On the thread that runs the prepare mode from start to end.
    EXPECT_EQ(calls[0].thread, GetCurrentThreadId());
    EXPECT_EQ(calls[1].thread, GetCurrentThreadId());
  }
  util::SetLogFile({});
}

}  // namespace
