/*
 * Checks the shader stage. The pure helpers read the converter's progress and failure from its
 * log, build its command line and count the shaders the game saved. The remaining tests make full
 * runs of PrepareShaderStage and AddSavedShaders on a sample setup package written to a temporary
 * folder. ShaderBuild holds one package, game folder, build folder and Progress. Each Run opens a
 * new BuildLog and takes the process environment at that moment, so variables set by ScopedVar
 * before a run reach the programs it starts. Runs within one test share the folders, so a later
 * run finds the pack, stamp and saved shaders an earlier one left.
 */
#include "builder/shaders.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <thread>

#include "support/error_mode.h"
#include "support/folder_link.h"
#include "support/temp_folder.h"
#include "lib/setup_package.h"
#include "util/env.h"
#include "util/files.h"
#include "util/text.h"

namespace builder {
namespace {

namespace fs = std::filesystem;

// One log text, whether reading it must succeed, and the expected local fraction and shader
// counts.
struct ProgressCase {
  const char* log;
  bool valid;
  double local;
  int done;
  int total;
};

TEST(ShadersTest, ReadsTheLastProgressLine) {
  // The expected fractions fit find filling 0.12 × found / total and convert 0.12 + 0.86 × done /
  // total. So 50 of 200 found gives 0.03, 100 of 200 converted gives 0.55 and 4 of 4 gives 0.98.
  // Only convert lines carry shader counts. A last line with a total of 0 or without its newline
  // makes the read invalid instead of falling back to an earlier line.
  const ProgressCase cases[] = {
      {"progress find 50 200\n", true, 0.03, 0, 0},
      {"progress find 200 200\nprogress convert 100 200\n", true, 0.55, 100, 200},
      {"progress convert 1 4\nnoise\nprogress convert 4 4\n", true, 0.98, 4, 4},
      {"progress convert 3 10\nprogress convert 4 0\n", false, 0, 0, 0},  // a total of 0
      {"progress convert 3 10\nprogress conv", false, 0, 0, 0},           // still being written
      {"progress convert 3 10\nprogress convert 4", false, 0, 0, 0},
      {"progress", false, 0, 0, 0},
      {"converting 3 shaders\n", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const ProgressCase& c : cases) {
    ConverterProgress read = ReadConverterProgress(c.log);
    EXPECT_EQ(read.valid, c.valid) << c.log;
    // An invalid read has no numbers worth checking.
    if (!c.valid) continue;
    EXPECT_NEAR(read.local, c.local, 1e-9) << c.log;
    EXPECT_EQ(read.shaders_done, c.done) << c.log;
    EXPECT_EQ(read.shaders_total, c.total) << c.log;
  }
}

TEST(ShadersTest, FailureReasonIsTheLastErrorElseTheExitCode) {
  struct Case {
    const char* log;
    int code;
    const char* reason;
  };
  // The reason is the text of the last error line, with CR LF trimmed and an unterminated last
  // line accepted. A bare "error" gives no reason, and neither does a log without errors, so the
  // exit code is named instead.
  const Case cases[] = {
      {"progress find 1 2\nerror A\nerror B\n", 1, "B"},
      {"error A\r\nerror B\r\nprogress convert 1 2\r\n", 1, "B"},
      {"progress find 1 2\nerror at the end", 1, "at the end"},
      {"progress find 1 2\n", 2, "the converter stopped with code 2"},
      {"error", 3, "the converter stopped with code 3"},
      {"", 2, "the converter stopped with code 2"},
  };
  for (const Case& c : cases) {
    // Every reason is followed by the converter log's path.
    EXPECT_EQ(ConverterFailure(c.log, c.code, "C:\\b\\shaders.log"), std::string(c.reason) + "; see C:\\b\\shaders.log")
        << c.log;
  }
}

TEST(ShadersTest, ConverterCommandLine) {
  Paths paths;
  paths.sdk_dir = L"C:\\Setup Files\\sdk";
  paths.game_dir = L"D:\\Games\\Korvath";
  paths.build_dir = L"D:\\Work\\build";
  const std::wstring base =
      L"\"C:\\Setup Files\\sdk\\shadertools\\python\\python.exe\" -I \"C:\\Setup Files\\sdk\\shadertools\\prepare_shaders.py\""
      L" \"D:\\Games\\Korvath\" \"D:\\Work\\build\\shaders\" \"D:\\Games\\Korvath\\native_shaders\"";
  // Jobs below 1 are raised to 1. The extra flag adds the game's UserData\cache\shaders_new folder
  // as one quoted --extra argument.
  EXPECT_EQ(ConverterCommandLine(paths, 6, false), base + L" --jobs=6");
  EXPECT_EQ(ConverterCommandLine(paths, 0, false), base + L" --jobs=1");
  EXPECT_EQ(ConverterCommandLine(paths, 2, true),
            base + L" --jobs=2 \"--extra=D:\\Games\\Korvath\\UserData\\cache\\shaders_new\"");
}

TEST(ShadersTest, CountsSavedShadersOfAnyCase) {
  TempFolder temp;
  // With the saved-shader folder missing the count is 0.
  EXPECT_EQ(CountNewShaders(temp.path), 0);
  fs::path saved = NewShadersFolder(temp.path);
  util::WriteFileText(saved / L"a.xsc", "a");
  util::WriteFileText(saved / L"b.XSC", "b");
  util::WriteFileText(saved / L"c.xsc.txt", "c");
  fs::create_directories(saved / L"d");
  // Only the two .xsc files count, whatever the case of the extension; c.xsc.txt and the folder d
  // do not.
  EXPECT_EQ(CountNewShaders(temp.path), 2);
}

// A package with the converter stand-in, a game folder and a build folder.
struct ShaderBuild {
  // With shader_tools false the package is written without its shader tools; no setup program is
  // written either way.
  explicit ShaderBuild(bool shader_tools = true) {
    testbed::SamplePackage sample;
    sample.shader_tools = shader_tools;
    sample.setup_program = false;
    package = testbed::WriteSamplePackage(sample, temp.path / L"package");
    paths.sdk_dir = package.sdk;
    paths.game_dir = temp.path / L"game";
    paths.build_dir = temp.path / L"build";
    fs::create_directories(paths.game_dir);
    fs::create_directories(paths.build_dir);
  }
  int Run() {
    // The log lives only for this run, so it is gone before a test reads build.log.
    BuildLog log{progress, paths.build_dir / L"build.log"};
    // Taken now, so that the stand-ins see the settings the test made.
    toolchain::BuildEnvironment environment = toolchain::OwnEnvironment();
    // The stage gets 2 jobs, the kSha1 value and version that end up in the stamp, and the
    // environment captured above.
    return PrepareShaderStage(paths, log, {2, kSha1, "0.1.1", &environment});
  }
  bool Logged(const std::string& text) const {
    // Matches the text followed by a newline, so the logged line must end there.
    return util::ReadFileText(paths.build_dir / L"build.log").find(text + "\n") != std::string::npos;
  }
  std::string Pack() const { return util::ReadFileText(paths.game_dir / L"native_shaders" / L"shaders.dxil.pak"); }
  std::string Stamp() const { return util::ReadFileText(paths.build_dir / L"shaders.ok"); }
  // Copies the testbed program in as the game's kvr.exe, replacing any earlier copy.
  void PlaceGame() const {
    fs::copy_file(testbed::TestbedProgramFolder() / L"kvr.exe", paths.game_dir / L"kvr.exe",
                  fs::copy_options::overwrite_existing);
  }

  static constexpr const char* kSha1 = "0123456789abcdef0123456789abcdef01234567";
  TempFolder temp;
  testbed::PackageLayout package;
  Paths paths;
  Progress progress;
};

struct ScopedVar {
  // Sets the variable for the whole process. The destructor removes it rather than restoring an
  // earlier value, and name must outlive the object, as the string literals used here do.
  ScopedVar(const wchar_t* name, const wchar_t* value) : name(name) { SetEnvironmentVariableW(name, value); }
  ~ScopedVar() { SetEnvironmentVariableW(name, nullptr); }
  const wchar_t* name;
};

// The note the stage leaves when shaders could not be prepared, with the reason in brackets.
std::string Expected(const char* reason) {
  return std::string("The native renderer's shaders could not be prepared (") + reason +
         "). The game still runs, with its compatibility renderer; Update or repair tries again.";
}

TEST(ShadersTest, StageCollectsTheGamesShadersThenSkipsUntilThePackGoes) {
  ShaderBuild build;
  ASSERT_TRUE(build.package.error.empty()) << build.package.error;
  build.PlaceGame();
  // These variables shape the programs this run starts; the lower-case kvr_audio_mute=0 must not
  // reach the game, as checked below.
  ScopedVar shaders(L"KVRTB_PYTHON_SHADERS", L"3");
  ScopedVar step(L"KVRTB_PYTHON_STEP_MS", L"150");  // slow enough for the log reader to see it converting
  ScopedVar saves(L"KVRTB_KVR_SHADER_MS", L"300,700");
  ScopedVar mute(L"kvr_audio_mute", L"0");
  QuietErrorMode quiet;
  EXPECT_EQ(build.Run(), 0) << build.progress.Error();
  EXPECT_TRUE(build.progress.Note().empty());
  EXPECT_TRUE(build.Logged("the game saved 2 shaders (start 1)"));
  EXPECT_TRUE(build.Logged("shaders prepared"));
  // The pack names the built-in shaders and both shaders the game saved.
  EXPECT_NE(build.Pack().find("built-in 3"), std::string::npos) << build.Pack();
  EXPECT_NE(build.Pack().find("saved shader_0000"), std::string::npos) << build.Pack();
  EXPECT_NE(build.Pack().find("saved shader_0001"), std::string::npos) << build.Pack();
  // The stamp is the kSha1 value and the package version, one per line.
  EXPECT_EQ(build.Stamp(), std::string(ShaderBuild::kSha1) + "\n0.1.1\n");
  EXPECT_EQ(util::ReadFileText(build.paths.build_dir / L"shaders" / L"converted_by.txt"), "0.1.1");
  EXPECT_GE(build.progress.shaders_done, 1);
  EXPECT_EQ(build.progress.shaders_total, 5);  // the second run converts the two saved ones too
  // The collection run's config file is removed once the run ends.
  EXPECT_FALSE(fs::exists(build.paths.build_dir / L"collect_config.toml"));

  // What the game saw of its start.
  std::string record = util::ReadFileText(build.paths.game_dir / L"UserData" / L"kvr_run.txt");
  // The game records its command line, working folder, show mode, error mode, each window move and
  // its environment.
  std::string game = util::WideToUtf8((build.paths.game_dir / L"kvr.exe").wstring());
  std::string collect_log = util::WideToUtf8((build.paths.build_dir / L"collect.log").wstring());
  EXPECT_NE(record.find("start \"" + game + "\" --log_file=\"" + collect_log + "\" --log_level=info"), std::string::npos)
      << record;
  EXPECT_NE(record.find("folder " + util::WideToUtf8(build.paths.game_dir.wstring()) + "\n"), std::string::npos);
  EXPECT_NE(record.find("show 7\n"), std::string::npos) << record;  // minimised, not activated
  // A run of our own, not the player's game: a crash in it must not hold the build in a dialog.
  if (quiet.ReachesAPlainChild(build.temp.path)) {
    // All the quiet bits must be set in the mode the game recorded; other bits may be set too.
    EXPECT_EQ(RecordedErrorMode(record) & kQuietErrorBits, kQuietErrorBits) << record;
  }
  // The game records each move of its window: the run kept moving it out of sight while it ran.
  size_t moves = 0;
  // Counts window lines; searching again from at + 1 moves past each match.
  for (size_t at = record.find("\nwindow "); at != std::string::npos; at = record.find("\nwindow ", at + 1)) ++moves;
  EXPECT_GE(moves, 10u) << record;
  EXPECT_NE(record.find("env KVR_COLLECT_SHADERS=1\n"), std::string::npos);
  EXPECT_NE(record.find("env KVR_AUDIO_MUTE=1\n"), std::string::npos);
  // Lower-casing the record catches the old value under any spelling of its name; only
  // KVR_AUDIO_MUTE=1 may remain.
  EXPECT_EQ(util::AsciiLower(record).find("kvr_audio_mute=0"), std::string::npos);
  EXPECT_NE(record.find("env KVR_CONFIG=" + util::WideToUtf8((build.paths.build_dir / L"collect_config.toml").wstring())),
            std::string::npos);

  // Unchanged copy and package: the converter is not run again.
  fs::remove(build.paths.build_dir / L"shaders.log");
  // With shaders.log removed first, its absence after this run shows the converter was not
  // started.
  EXPECT_EQ(build.Run(), 0);
  EXPECT_TRUE(build.Logged("shaders already prepared"));
  EXPECT_FALSE(fs::exists(build.paths.build_dir / L"shaders.log"));

  // Without the pack it converts again; the shaders already saved count, so the game is not waited on.
  fs::remove(build.paths.game_dir / L"native_shaders" / L"shaders.dxil.pak");
  // With kvr.exe gone no game can be started, so success here shows the shaders already saved were
  // converted instead.
  fs::remove(build.paths.game_dir / L"kvr.exe");
  EXPECT_EQ(build.Run(), 0);
  EXPECT_NE(build.Pack().find("saved shader_0001"), std::string::npos);
  EXPECT_EQ(build.Stamp(), std::string(ShaderBuild::kSha1) + "\n0.1.1\n");
}

TEST(ShadersTest, SkippedWithoutNoteOrStamp) {
  ShaderBuild build;
  build.paths.prepare_shaders = false;
  EXPECT_EQ(build.Run(), 0);
  EXPECT_TRUE(build.Logged("shader preparation skipped"));
  EXPECT_TRUE(build.progress.Note().empty());
  EXPECT_FALSE(fs::exists(build.paths.build_dir / L"shaders.ok"));
}

TEST(ShadersTest, PackageWithoutShaderToolsLeavesANote) {
  ShaderBuild build(false);
  EXPECT_EQ(build.Run(), 0);
  // The missing tools become a note in Progress rather than an error, and the stage still returns
  // 0.
  EXPECT_EQ(build.progress.Note(), Expected("this setup has no shader tools"));
  EXPECT_TRUE(build.Logged("shaders: this setup has no shader tools"));
  EXPECT_FALSE(fs::exists(build.paths.build_dir / L"shaders.ok"));
}

TEST(ShadersTest, ConverterFailureLeavesANoteAndTheStageSucceeds) {
  ShaderBuild build;
  // The old stamp names version 0.1.0 while the package is 0.1.1, so the stage converts again and
  // removes the old results.
  util::WriteFileText(build.paths.build_dir / L"shaders.ok", std::string(ShaderBuild::kSha1) + "\n0.1.0\n");
  util::WriteFileText(build.paths.build_dir / L"shaders" / L"converted_by.txt", "0.1.0");
  util::WriteFileText(build.paths.build_dir / L"shaders" / L"shaders_native" / L"old.dxil", "old");
  // A link left among the old results is never followed: what it points to stays.
  TempFolder outside;
  util::WriteFileText(outside.path / L"mine.txt", "mine");
  fs::path link = build.paths.build_dir / L"shaders" / L"shaders_native" / L"linked";
  ASSERT_TRUE(MakeFolderLink(link, outside.path));
  ScopedVar errors(L"KVRTB_PYTHON_ERRORS", L"first problem|second problem");
  ScopedVar code(L"KVRTB_PYTHON_EXIT_CODE", L"1");
  EXPECT_EQ(build.Run(), 0);
  std::string log = util::WideToUtf8((build.paths.build_dir / L"shaders.log").wstring());
  // The note names only the last of the reported errors, followed by the converter log's path.
  EXPECT_EQ(build.progress.Note(), Expected(("second problem; see " + log).c_str()));
  // A failed conversion leaves no stamp behind.
  EXPECT_FALSE(fs::exists(build.paths.build_dir / L"shaders.ok"));
  EXPECT_FALSE(fs::exists(build.paths.build_dir / L"shaders" / L"shaders_native" / L"old.dxil"));
  EXPECT_EQ(util::ReadFileText(outside.path / L"mine.txt"), "mine");
  RemoveFolderLink(link);
  // converted_by holds the version that ran even though the conversion failed.
  EXPECT_EQ(util::ReadFileText(build.paths.build_dir / L"shaders" / L"converted_by.txt"), "0.1.1");
  // A converter failure is only a note, so Error stays empty and the stage returns 0.
  EXPECT_TRUE(build.progress.Error().empty());
}

TEST(ShadersTest, StopEndsTheConverterAndItsWorker) {
  ShaderBuild build;
  ScopedVar worker(L"KVRTB_PYTHON_WORKER", L"1");
  ScopedVar shaders(L"KVRTB_PYTHON_SHADERS", L"100");
  ScopedVar step(L"KVRTB_PYTHON_STEP_MS", L"100");
  // The converter's worker writes its process id here, and the stopper waits for it so that the
  // stop reaches a running worker.
  fs::path pid_file = build.paths.build_dir / L"shaders" / L"worker.pid";
  std::thread stopper([&] {
    // Waits at most 300 × 50 ms = 15 s for the pid file, then up to 600 × 50 ms = 30 s for
    // progress, and sets cancel either way.
    for (int i = 0; i < 300 && util::ReadFileText(pid_file).empty(); ++i) Sleep(50);
    // Stopped once the converter has reported progress, however slowly a loaded machine gets there.
    for (int i = 0; i < 600 && build.progress.stage_fraction.load() <= 0.0f; ++i) Sleep(50);
    build.progress.cancel = true;
  });
  int result = build.Run();
  stopper.join();
  // A cancelled stage returns 4 with the cancel message in Error and no stamp. The fraction it
  // reached is kept, not reset.
  EXPECT_EQ(result, 4);
  EXPECT_EQ(build.progress.Error(), "Cancelled (finished parts are kept; building again continues).");
  EXPECT_FALSE(fs::exists(build.paths.build_dir / L"shaders.ok"));
  EXPECT_GT(build.progress.stage_fraction.load(), 0.0f);

  // The leading "0" turns an empty pid file into 0 instead of letting stoul throw, and the assert
  // below then fails.
  DWORD pid = static_cast<DWORD>(std::stoul("0" + util::ReadFileText(pid_file)));
  ASSERT_NE(pid, 0u);
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  // When OpenProcess fails, as it can once the process is gone, nothing is waited on; otherwise
  // the worker must exit within 5 s.
  if (process) {
    EXPECT_EQ(WaitForSingleObject(process, 5000), WAIT_OBJECT_0) << "the worker outlived the stop";
    CloseHandle(process);
  }
}

TEST(ShadersTest, AddSavedShadersWithThePackageGone) {
  // The package is written without shader tools, which AddSavedShaders reports as the package
  // being gone.
  ShaderBuild build(false);
  std::string error;
  EXPECT_FALSE(AddSavedShaders(build.paths, 2, build.progress, error));
  EXPECT_EQ(error, "the setup package this game was built with is gone");
  // The failure is the last line in Progress, prefixed with "saved shaders: ", and Progress is
  // left done and not running.
  std::vector<std::string> lines = build.progress.TailLines(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "saved shaders: the setup package this game was built with is gone");
  EXPECT_TRUE(build.progress.done);
  EXPECT_FALSE(build.progress.running);
}

TEST(ShadersTest, AddSavedShadersConvertsWithoutAStamp) {
  ShaderBuild build;
  // The file is placed where the game saves shaders. AddSavedShaders converts it into the pack
  // without writing a stamp and leaves the saved file in place.
  util::WriteFileText(NewShadersFolder(build.paths.game_dir) / L"late.xsc", "late");
  ScopedVar shaders(L"KVRTB_PYTHON_SHADERS", L"1");
  std::string error;
  // Failure comes back as false with the reason in error, which is printed if this check fails.
  EXPECT_TRUE(AddSavedShaders(build.paths, 2, build.progress, error)) << error;
  EXPECT_NE(build.Pack().find("saved late 4"), std::string::npos) << build.Pack();
  EXPECT_EQ(build.progress.TailLines(1), std::vector<std::string>{"saved shaders added"});
  EXPECT_FALSE(fs::exists(build.paths.build_dir / L"shaders.ok"));
  EXPECT_TRUE(fs::exists(NewShadersFolder(build.paths.game_dir) / L"late.xsc"));
}

}  // namespace
}  // namespace builder
