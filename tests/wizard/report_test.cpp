// "Copy a report" after a failed build: the report's parts, its file name, the way Explorer is
// asked to show it, and whole reports of a failed translation, part compile and link in a simulated
// PC, saved on that PC's Desktop.
#include "wizard/report.h"

#include <gtest/gtest.h>

#include <vector>

#include "builder/progress.h"
#include "support/temp_folder.h"
#include "support/world_env.h"
#include "toolchain/tools_discovery.h"
#include "util/file_system.h"
#include "util/files.h"
#include "util/log.h"
#include "window_run.h"
#include "wizard/build_page.h"
#include "wizard/clipboard.h"

namespace {

namespace fs = std::filesystem;

TEST(ReportTest, LastLinesKeepsTheEndWithoutLineEnds) {
  struct Case {
    std::string text;
    size_t count;
    std::string tail;
  };
  for (const Case& c : std::vector<Case>{
           {"", 3, ""},
           {"a\nb\n", 3, "a\nb"},
           {"a\nb\nc\nd\n", 2, "c\nd"},
           {"a\r\nb\r\nc", 2, "b\nc"},
           {"a\n\nb\n", 2, "\nb"},
           {"one line without an end", 1, "one line without an end"},
       }) {
    EXPECT_EQ(wizard::LastLines(c.text, c.count), c.tail) << c.text;
  }
}

TEST(ReportTest, TheFailedStepsLogIsTheOneTheErrorNames) {
  struct Case {
    std::string error;
    fs::path log;
  };
  for (const Case& c : std::vector<Case>{
           {"Compiling kvr_part_001.cpp failed (code 1); see C:\\work\\obj\\kvr_part_001.log",
            L"C:\\work\\obj\\kvr_part_001.log"},
           {"Putting the game together failed (code 1); see C:\\w; see x\\link.log", L"C:\\w; see x\\link.log"},
           {"Translating the game produced no code.", {}},
           {"Something failed; see the log", {}},
           {"", {}},
       }) {
    EXPECT_EQ(wizard::FailedStepLog(c.error), c.log) << c.error;
  }
}

TEST(ReportTest, TheFileNameHoldsADateAndTimeWindowsAccepts) {
  SYSTEMTIME time{};
  time.wYear = 2026;
  time.wMonth = 12;
  time.wDay = 4;
  time.wHour = 9;
  time.wMinute = 5;
  time.wSecond = 3;
  std::wstring name = wizard::ReportFileName(time);
  EXPECT_EQ(name, L"KVRSetup report 2026-12-04 09-05-03.txt");
  EXPECT_EQ(name.find_first_of(L"<>:\"/\\|?*"), std::wstring::npos);
}

TEST(ReportTest, ExplorerGetsThePathAsOneQuotedArgument) {
  EXPECT_EQ(wizard::ExplorerSelectArguments(L"C:\\Users\\Zo\u00eb\\Desktop\\KVRSetup report 2026-12-04 09-05-03.txt"),
            L"/select,\"C:\\Users\\Zo\u00eb\\Desktop\\KVRSetup report 2026-12-04 09-05-03.txt\"");
  EXPECT_EQ(wizard::ExplorerSelectArguments(L"D:\\100% & ^(x) %PATH%, y\\r.txt"),
            L"/select,\"D:\\100% & ^(x) %PATH%, y\\r.txt\"");
}

// A report file on the world's Desktop, and its text with the line ends as people's editors want.
struct SavedReport {
  fs::path file;
  std::string text;
};

// Runs a build from the window's state in `world` with `variable` failing it, then presses "Copy a
// report" the way its button does, without opening Explorer.
SavedReport ReportOfAFailedBuild(const testbed::World& world, const wchar_t* variable, const wchar_t* value,
                                 wizard::App& app) {
  ScopedEnv failing(variable, value);
  app.version = "1.4.0";
  ChooseWorldBuild(app, world, 2);
  app.tools = toolchain::DiscoverTools(app.package.min_tools_minor);
  wizard::StartBuild(app);
  app.build_thread.join();
  EXPECT_TRUE(app.progress.done && !app.progress.succeeded);

  std::string error;
  SavedReport report;
  report.file = wizard::WriteReport(app, error);
  EXPECT_EQ(error, "");
  report.text = util::ReadFileText(report.file);
  return report;
}

// The text of the section whose heading starts with `heading`, up to the next section.
std::string SectionOf(const std::string& text, const std::string& heading) {
  size_t start = text.find("\r\n==== " + heading);
  if (start == std::string::npos) return {};
  size_t end = text.find("\r\n==== ", start + 1);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

void ExpectHead(const std::string& text, const std::string& error_start) {
  EXPECT_EQ(text.rfind("KVRSetup report\r\nProgram version: 1.4.0\r\nWindows: Windows ", 0), 0u) << text;
  EXPECT_NE(text.find("\r\nC++ tools: Microsoft C++ "), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nError: " + error_start), std::string::npos) << text;
}

TEST(ReportTest, FailedStepsAreReportedWithTheirLogs) {
  TempFolder temp;
  testbed::World world = testbed::BuildWorld(testbed::BuildableWorldOptions(), temp.path / L"pc");
  ASSERT_EQ(world.error, "");
  WorldEnv env(world);
  // Should a build get as far as the shaders, the game it starts leaves at once.
  ScopedEnv leaves(L"KVRTB_KVR_EXIT_MS", L"400");
  // Lines of earlier runs: only the last 200 lines of the setup log go into a report.
  std::string earlier;
  for (int i = 0; i < 300; ++i) earlier += "09:00:00 earlier run " + std::to_string(i) + "\r\n";
  ASSERT_TRUE(util::WriteFileText(world.install / L"UserData" / L"logs" / L"setup.log", earlier));

  {
    SCOPED_TRACE("a failed translation");
    wizard::App app;
    SavedReport report = ReportOfAFailedBuild(world, L"KVRTB_ORBOGLUE_FAIL_CODE", L"3", app);
    const std::string& text = report.text;
    ExpectHead(text, "Translating the game failed (code 3); see ");
    // The translator's log is build.log itself: it is not repeated.
    EXPECT_EQ(SectionOf(text, "The failed step's log: "), "") << text;
    EXPECT_NE(SectionOf(text, "build.log, the last 200 lines: ").find("FAILED: Translating the game failed"),
              std::string::npos)
        << text;
  }
  {
    SCOPED_TRACE("a failed part compile");
    wizard::App app;
    SavedReport report = ReportOfAFailedBuild(world, L"KVRTB_CLANG_FAIL", L"kvr_part_001.cpp", app);
    const std::string& text = report.text;
    ExpectHead(text, "Compiling kvr_part_001.cpp failed (code 1); see ");
    std::string step_log = SectionOf(text, "The failed step's log: ");
    EXPECT_NE(step_log.find(util::WideToUtf8((world.work / L"obj" / L"kvr_part_001.log").wstring())), std::string::npos)
        << text;
    EXPECT_NE(step_log.find("error"), std::string::npos) << text;
    EXPECT_NE(SectionOf(text, "build.log, the last 200 lines: ").find("FAILED: Compiling kvr_part_001.cpp"),
              std::string::npos)
        << text;
    EXPECT_NE(SectionOf(text, "Setup log, the last 200 lines: ").find("FAILED: Compiling kvr_part_001.cpp"),
              std::string::npos)
        << text;
  }
  {
    SCOPED_TRACE("a failed link");
    wizard::App app;
    SavedReport report = ReportOfAFailedBuild(world, L"KVRTB_CLANG_FAIL", L"kvr.exe", app);
    EXPECT_TRUE(util::SameFile(report.file.parent_path(), world.desktop)) << util::WideToUtf8(report.file.wstring());
    EXPECT_EQ(report.file.filename().wstring().rfind(L"KVRSetup report ", 0), 0u);
    const std::string& text = report.text;
    ExpectHead(text, "Putting the game together failed (code 1); see ");

    std::string build_log = SectionOf(text, "build.log, the last 200 lines: ");
    EXPECT_NE(build_log.find(util::WideToUtf8((world.work / L"build.log").wstring())), std::string::npos) << text;
    EXPECT_NE(build_log.find("FAILED: Putting the game together failed"), std::string::npos) << text;
    std::string step_log = SectionOf(text, "The failed step's log: ");
    EXPECT_NE(step_log.find(util::WideToUtf8((world.work / L"link.log").wstring())), std::string::npos) << text;
    EXPECT_NE(step_log.find("error"), std::string::npos) << text;
    std::string setup_log = SectionOf(text, "Setup log, the last 200 lines: ");
    EXPECT_NE(setup_log.find("FAILED: Putting the game together failed"), std::string::npos) << text;
    EXPECT_NE(setup_log.find("earlier run 299\r\n"), std::string::npos) << text;
    EXPECT_EQ(setup_log.find("earlier run 0\r\n"), std::string::npos) << text;
    // Every line ends in CR LF.
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
      ASSERT_EQ(text[at - 1], '\r') << at;
    }
  }
  util::SetLogFile({});
}

// "Copy a report" copies: the report's text is on the clipboard, ready to paste where the player asks
// for help, and the note says so and where the file is.
TEST(ReportTest, CopyAReportPutsTheReportOnTheClipboardAndOnTheDesktop) {
  TempFolder temp;
  testbed::World world = testbed::BuildWorld(testbed::BuildableWorldOptions(), temp.path / L"pc");
  ASSERT_EQ(world.error, "");
  WorldEnv env(world);
  wizard::App app;
  app.version = "1.4.0";
  app.page = wizard::Page::Build;
  app.manifest.build_dir = world.work;
  builder::FailProgress(app.progress, "Putting the game together failed (code 1); see C:\\work\\link.log");
  fs::path file;
  std::string clipboard;
  wizard::DriveApp(app, 3, [&](int frame) {
    if (frame == 2) {
      wizard::CopyToClipboard("something else");
      file = wizard::SaveAndCopyReport(app);
      clipboard = wizard::ClipboardText();
    }
    return true;
  });
  ASSERT_FALSE(file.empty()) << app.report_note;
  EXPECT_TRUE(util::SameFile(file.parent_path(), world.desktop));
  std::string text = util::ReadFileText(file);
  EXPECT_EQ(text.rfind("KVRSetup report\r\n", 0), 0u) << text;
  EXPECT_EQ(clipboard, text);
  EXPECT_FALSE(app.report_failed);
  EXPECT_EQ(app.report_note, "Copied; paste it where you ask for help. Saved on your Desktop as \"" +
                                 util::WideToUtf8(file.filename().wstring()) + "\".");
}

}  // namespace
