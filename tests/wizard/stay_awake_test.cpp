// The PC is kept from sleeping while the window's build runs, and let go when it ends, however it
// ends.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>

#include "support/execution_state_recorder.h"
#include "support/temp_folder.h"
#include "util/log.h"
#include "window_run.h"
#include "wizard/build_page.h"

namespace {

constexpr uint32_t kAwake = ES_CONTINUOUS | ES_SYSTEM_REQUIRED;

struct BuildEnd {
  const char* name;
  const wchar_t* variable;  // a stand-in setting that decides the outcome; null for none
  const wchar_t* value;
  bool stop;  // the user stops the build as soon as it starts
  bool succeeds;
};

TEST(StayAwakeTest, TheWindowsBuildKeepsThePcAwakeUntilItEnds) {
  TempFolder temp;
  testbed::World world = testbed::BuildWorld(testbed::BuildableWorldOptions(), temp.path / L"pc");
  ASSERT_EQ(world.error, "");
  WorldEnv env(world);
  ScopedEnv saves(L"KVRTB_KVR_SHADER_MS", L"100");
  ScopedEnv leaves(L"KVRTB_KVR_EXIT_MS", L"400");
  const BuildEnd kEnds[] = {
      {"a failing translator", L"KVRTB_ORBOGLUE_FAIL_CODE", L"3", false, false},
      {"a stop", nullptr, nullptr, true, false},
      {"a finished build", nullptr, nullptr, false, true},
  };
  for (const BuildEnd& end : kEnds) {
    SCOPED_TRACE(end.name);
    std::optional<ScopedEnv> outcome;
    if (end.variable) outcome.emplace(end.variable, end.value);
    wizard::App app;
    ChooseWorldBuild(app, world, 2);

    ExecutionStateRecorder recorder(&app.progress.done);
    wizard::StartBuild(app);
    if (end.stop) app.progress.cancel = true;
    app.build_thread.join();
    ASSERT_TRUE(app.progress.done);
    EXPECT_EQ(app.progress.succeeded.load(), end.succeeds) << app.progress.Error();

    std::vector<ExecutionStateRecorder::Call> calls = recorder.Calls();
    ASSERT_EQ(calls.size(), 2u);
    // Asked for before the build ended, let go after, both by the build's own thread: the request
    // belongs to the thread that makes it.
    EXPECT_EQ(calls[0].flags, kAwake);
    EXPECT_FALSE(calls[0].watched);
    EXPECT_EQ(calls[1].flags, static_cast<uint32_t>(ES_CONTINUOUS));
    EXPECT_TRUE(calls[1].watched);
    EXPECT_EQ(calls[0].thread, calls[1].thread);
    EXPECT_NE(calls[0].thread, GetCurrentThreadId());
  }
  util::SetLogFile({});
}

}  // namespace
