#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "standin_support.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// The SDK's shader tools, a built game folder and the converter's work folder.
struct ShaderJob {
  ShaderJob() {
    util::WriteFileText(tools / L"prepare_shaders.py", "# converter\n");
    fs::create_directories(game);
    fs::create_directories(work);
  }
  // An extra folder travels as one quoted --extra=<folder> argument, so spaces in it cannot split
  // it.
  std::wstring Command(const std::wstring& extra = {}) const {
    std::wstring command = util::Quote(StandinPath(L"python.exe").wstring()) + L" -I " +
                           util::Quote((tools / L"prepare_shaders.py").wstring()) + L" " + util::Quote(game.wstring()) +
                           L" " + util::Quote(work.wstring()) + L" " + util::Quote(output.wstring()) + L" --jobs=3";
    return extra.empty() ? command : command + L" " + util::Quote(L"--extra=" + extra);
  }
  StandinRun Run(const std::wstring& extra = {}) const {
    StandinRun run;
    run.code = util::RunProcess(Command(extra), nullptr, {}, NORMAL_PRIORITY_CLASS, nullptr, &run.output, tools);
    return run;
  }
  std::string Pack() const { return util::ReadFileText(output / L"shaders.dxil.pak"); }

  TempFolder temp;
  fs::path tools = temp.path / L"sdk" / L"shadertools";
  fs::path game = temp.path / L"game";
  fs::path work = temp.path / L"build" / L"shaders";
  fs::path output = game / L"native_shaders";
};

TEST(StandinPythonTest, ReportsFindAndConvertProgressAndWritesThePack) {
  ShaderJob job;
  ScopedEnv shaders(L"KVRTB_PYTHON_SHADERS", L"2");
  StandinRun run = job.Run();
  ASSERT_EQ(run.code, 0) << run.output;
  // With two built-in shaders, each phase counts 1 then 2 of 2.
  EXPECT_EQ(run.output, "progress find 1 2\nprogress find 2 2\nprogress convert 1 2\nprogress convert 2 2\n");
  EXPECT_NE(job.Pack().find("built-in 2"), std::string::npos);
  EXPECT_TRUE(fs::exists(job.work / L"shaders_native" / L"builtin_002.dxil"));
}

TEST(StandinPythonTest, TakesInTheSavedShaders) {
  ShaderJob job;
  fs::path saved = job.game / L"UserData" / L"cache" / L"shaders_new";
  util::WriteFileText(saved / L"b.xsc", "bb");
  // Saved shaders match .xsc in any case, and notes.txt is skipped. The pack lists them by name
  // with their sizes, a 1 and b 2, and convert counts 1 built-in + 2 saved = 3.
  util::WriteFileText(saved / L"a.XSC", "a");
  util::WriteFileText(saved / L"notes.txt", "not a shader");
  ScopedEnv shaders(L"KVRTB_PYTHON_SHADERS", L"1");
  StandinRun run = job.Run(saved.wstring());
  ASSERT_EQ(run.code, 0) << run.output;
  EXPECT_NE(run.output.find("progress convert 3 3\n"), std::string::npos);
  EXPECT_NE(job.Pack().find("saved a 1\nsaved b 2\n"), std::string::npos);
}

TEST(StandinPythonTest, PrintsErrorsAndExitsWithTheChosenCodeWithoutAPack) {
  ShaderJob job;
  // Errors are split at '|' and each is printed on its own "error" line.
  ScopedEnv errors(L"KVRTB_PYTHON_ERRORS", L"first problem|second problem");
  ScopedEnv code(L"KVRTB_PYTHON_EXIT_CODE", L"5");
  StandinRun run = job.Run();
  EXPECT_EQ(run.code, 5);
  EXPECT_NE(run.output.find("error first problem\nerror second problem\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(job.output / L"shaders.dxil.pak"));
}

TEST(StandinPythonTest, RefusesAWrongCommandLine) {
  ShaderJob job;
  std::wstring python = util::Quote(StandinPath(L"python.exe").wstring());
  EXPECT_NE(util::RunProcess(python + L" " + util::Quote((job.tools / L"prepare_shaders.py").wstring())), 0);  // no -I
  fs::remove(job.tools / L"prepare_shaders.py");
  // A missing script fails before the output folder is made.
  EXPECT_NE(job.Run().code, 0);
  EXPECT_FALSE(fs::exists(job.output));
}

TEST(StandinPythonTest, StoppingTheConverterEndsItsWorkerToo) {
  ShaderJob job;
  ScopedEnv worker(L"KVRTB_PYTHON_WORKER", L"1");
  ScopedEnv slow(L"KVRTB_PYTHON_STEP_MS", L"60000");
  std::atomic<bool> cancel{false};
  std::thread run([&] { util::RunProcess(job.Command(), nullptr, {}, NORMAL_PRIORITY_CLASS, &cancel, nullptr, job.tools); });
  fs::path pid_file = job.work / L"worker.pid";
  // The worker writes its pid to this file; the test polls up to 10 s for it.
  for (int i = 0; i < 200 && util::ReadFileText(pid_file).empty(); ++i) Sleep(50);
  DWORD pid = static_cast<DWORD>(std::strtoul(util::ReadFileText(pid_file).c_str(), nullptr, 10));
  ASSERT_NE(pid, 0u);
  // SYNCHRONIZE is all the handle needs for waiting.
  HANDLE worker_process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  ASSERT_NE(worker_process, nullptr);
  EXPECT_EQ(WaitForSingleObject(worker_process, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  cancel = true;
  run.join();
  // Cancelling the converter must end the worker within 5 s.
  EXPECT_EQ(WaitForSingleObject(worker_process, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(worker_process);
}

}  // namespace
