#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "standin_support.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// A build folder with the project file and configuration the setup writes, and a game copy.
struct Project {
  // The default executable is 10,000 bytes of X; tests pass other bytes to compare outputs.
  explicit Project(const std::string& xex = std::string(10000, 'X')) {
    util::WriteFileText(game / L"Default.xex", xex);
    util::WriteFileText(build / L"kvr_config.toml", "[config]\n");
    std::string game_text = util::WideToUtf8(game.wstring());
    // Backslashes become slashes because the path goes inside TOML basic strings, where a
    // backslash starts an escape.
    for (char& c : game_text) {
      if (c == '\\') c = '/';
    }
    util::WriteFileText(build / L"kvr_manifest.toml",
                        "[project]\nname = \"kvr\"\nsdk_version = \"0.10.0\"\ngame_root = \"" + game_text +
                            "\"\n\n[entrypoint]\nfile_path = \"" + game_text +
                            "/Default.xex\"\nout_directory_path = \"generated/default\"\nincludes = [\"kvr_config.toml\"]\n");
  }
  StandinRun Run(const fs::path& folder) {
    return RunStandin(L"orboglue.exe", L"codegen " + util::Quote((build / L"kvr_manifest.toml").wstring()), folder);
  }
  // Returns name and size pairs sorted by name, or an empty list when the output folder is
  // missing.
  std::vector<std::pair<std::string, uintmax_t>> Outputs() const {
    std::vector<std::pair<std::string, uintmax_t>> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(out, error)) {
      files.emplace_back(entry.path().filename().string(), entry.file_size());
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  TempFolder temp;
  fs::path game = temp.path / L"My Game";
  fs::path build = temp.path / L"build";
  fs::path out = build / L"generated" / L"default";
};

TEST(StandinOrboglueTest, WritesHeaderInitAndPartsOfTheChosenSizes) {
  Project project;
  ScopedEnv sizes(L"KVRTB_ORBOGLUE_PART_SIZES", L"3000,500,0");
  StandinRun run = project.Run(project.build);
  ASSERT_EQ(run.code, 0) << run.output;
  auto files = project.Outputs();
  // Expects three parts, from sizes 3000, 500 and 0, plus kvr_init.cpp and kvr_pch.h. Sorting by
  // name puts init first and pch last.
  ASSERT_EQ(files.size(), 5u);
  EXPECT_EQ(files[0].first, "kvr_init.cpp");
  EXPECT_EQ(files[1], std::make_pair(std::string("kvr_part_000.cpp"), uintmax_t{3000}));
  EXPECT_EQ(files[2], std::make_pair(std::string("kvr_part_001.cpp"), uintmax_t{500}));
  EXPECT_EQ(files[3], std::make_pair(std::string("kvr_part_002.cpp"), uintmax_t{0}));
  EXPECT_EQ(files[4].first, "kvr_pch.h");
}

TEST(StandinOrboglueTest, OutputFollowsTheExecutable) {
  // The same executable bytes give the same part, and different bytes change both the part and the
  // header.
  Project first(std::string(5000, 'A')), second(std::string(5000, 'B')), again(std::string(5000, 'A'));
  for (Project* project : {&first, &second, &again}) ASSERT_EQ(project->Run(project->build).code, 0);
  auto part = [](const Project& p) { return util::ReadFileText(p.out / L"kvr_part_001.cpp"); };
  EXPECT_NE(part(first), part(second));
  EXPECT_EQ(part(first), part(again));
  EXPECT_NE(util::ReadFileText(first.out / L"kvr_pch.h"), util::ReadFileText(second.out / L"kvr_pch.h"));
}

TEST(StandinOrboglueTest, FailsWithoutItsInputsOrWhenTold) {
  Project project;
  // Outside the build folder the relative names of the project file do not resolve.
  EXPECT_NE(project.Run(project.temp.path).code, 0);
  fs::remove(project.game / L"Default.xex");
  EXPECT_NE(project.Run(project.build).code, 0);
  // With the executable gone, not even the output folder is made.
  EXPECT_FALSE(fs::exists(project.out));

  Project failing;
  ScopedEnv code(L"KVRTB_ORBOGLUE_FAIL_CODE", L"7");
  // The chosen code comes back and no source is written.
  EXPECT_EQ(failing.Run(failing.build).code, 7);
  EXPECT_FALSE(fs::exists(failing.out / L"kvr_init.cpp"));
}

TEST(StandinOrboglueTest, CanSucceedWithoutWritingAnySource) {
  Project project;
  ScopedEnv no_cpp(L"KVRTB_ORBOGLUE_NO_CPP", L"1");
  ScopedEnv log(L"KVRTB_ORBOGLUE_LOG", (project.temp.path / L"runs.txt").wstring());
  ASSERT_EQ(project.Run(project.build).code, 0);
  auto files = project.Outputs();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].first, "kvr_pch.h");
  // One log line per run: the command and the build folder.
  EXPECT_EQ(util::ReadFileText(project.temp.path / L"runs.txt"), "codegen " + util::WideToUtf8(project.build.wstring()) + "\n");
}

TEST(StandinOrboglueTest, RunsForTheChosenTimeUntilEnded) {
  Project project;
  ScopedEnv time(L"KVRTB_ORBOGLUE_MS", L"60000");
  std::atomic<bool> cancel{false};
  bool written_early = true;
  // After 2 s the helper notes whether the header exists yet, then cancels the 60 s run.
  std::thread stopper([&] {
    Sleep(2000);
    written_early = fs::exists(project.out / L"kvr_pch.h");
    cancel = true;
  });
  std::wstring command = util::Quote(StandinPath(L"orboglue.exe").wstring()) + L" codegen " +
                         util::Quote((project.build / L"kvr_manifest.toml").wstring());
  // A cancelled run returns 1 here, and the header is never written.
  EXPECT_EQ(util::RunProcess(command, nullptr, {}, NORMAL_PRIORITY_CLASS, &cancel, nullptr, project.build), 1);
  stopper.join();
  EXPECT_FALSE(written_early);
  EXPECT_FALSE(fs::exists(project.out / L"kvr_pch.h"));
}

}  // namespace
