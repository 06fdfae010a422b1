#include "util/log.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "support/child_path.h"
#include "support/temp_folder.h"
#include "util/files.h"
#include "util/process.h"
#include "util/text.h"

namespace {

TEST(LogTest, PrefixHasTwoDigitsPerField) {
  EXPECT_EQ(util::LogTimePrefix(9, 0, 5), "09:00:05 ");
  EXPECT_EQ(util::LogTimePrefix(23, 59, 59), "23:59:59 ");
  EXPECT_EQ(util::LogTimePrefix(0, 0, 0), "00:00:00 ");
}

// Runs in a child, because the log file is process-wide: an entry logged before SetLogFile must not
// appear later in the file.
TEST(LogTest, NothingIsWrittenBeforeTheLogFileIsSet) {
  TempFolder temp;
  std::filesystem::path log = temp.path / L"logs" / L"setup.log";
  ASSERT_EQ(util::RunProcess(TestChildCommand(L"log-order " + util::Quote(log.wstring()))), 0);
  std::string text = util::ReadFileText(log);
  EXPECT_EQ(text.find("before"), std::string::npos) << text;
  EXPECT_NE(text.find("after the log file was set\r\n"), std::string::npos) << text;
}

TEST(LogTest, EntriesHaveTheTimePrefixAndCrLfOnDisk) {
  TempFolder temp;
  std::filesystem::path log = temp.path / L"nested" / L"logs" / L"setup.log";
  util::SetLogFile(log);
  util::LogLine("---- prepare: \"KVRSetup.exe\" --prepare \xC3\x89");
  util::LogLine("two\nlines");
  std::string text = util::ReadFileText(log);
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  util::SetLogFile({});
  ASSERT_EQ(lines.size(), 3u) << text;
  EXPECT_EQ(lines[0][2], ':');
  EXPECT_EQ(lines[0][5], ':');
  EXPECT_EQ(lines[0].substr(8), " ---- prepare: \"KVRSetup.exe\" --prepare \xC3\x89\r");
  EXPECT_EQ(lines[1].substr(8), " two\r");
  EXPECT_EQ(lines[2], "lines\r");
  EXPECT_EQ(text.find("\n\n"), std::string::npos);
}

TEST(LogTest, ConcurrentWritersGiveWholeLines) {
  TempFolder temp;
  std::filesystem::path log = temp.path / L"setup.log";
  util::SetLogFile(log);
  constexpr int kThreads = 8;
  constexpr int kLines = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) util::LogLine(util::Format("writer %d line %03d ", t, i) + std::string(200, 'a' + t));
    });
  }
  for (std::thread& thread : threads) thread.join();
  util::SetLogFile({});

  std::map<int, int> next_line;
  std::istringstream in(util::ReadFileText(log));
  int count = 0;
  for (std::string line; std::getline(in, line); ++count) {
    int writer = -1, index = -1;
    ASSERT_EQ(sscanf(line.c_str() + 9, "writer %d line %d ", &writer, &index), 2) << line;
    ASSERT_EQ(line, line.substr(0, 9) + util::Format("writer %d line %03d ", writer, index) +
                        std::string(200, static_cast<char>('a' + writer)) + "\r");
    EXPECT_EQ(index, next_line[writer]++);
  }
  EXPECT_EQ(count, kThreads * kLines);
}

// The window moves the log into the game folder, and lets it go, while its workers log: no entry may
// be written through a file already let go, nor cut short by the switch.
TEST(LogTest, SwitchingTheLogWhileAnotherThreadLogsKeepsEveryLineWhole) {
  TempFolder temp;
  std::filesystem::path log = temp.path / L"logs" / L"setup.log";
  constexpr int kSwitches = 300;
  const std::string tail(200, 't');
  std::atomic<bool> switching{true};
  std::thread writer([&] {
    for (int i = 0; switching; ++i) util::LogLine(util::Format("writer %06d ", i) + tail);
  });
  for (int i = 0; i < kSwitches; ++i) {
    util::SetLogFile(log);
    util::LogLine(util::Format("switch %06d ", i) + tail);
    util::SetLogFile({});
  }
  switching = false;
  writer.join();

  std::map<std::string, int> next = {{"switch", 0}, {"writer", 0}};
  std::istringstream in(util::ReadFileText(log));
  for (std::string line; std::getline(in, line);) {
    ASSERT_EQ(line.size(), 9 + 14 + tail.size() + 1) << line;
    std::string who = line.substr(9, 6);
    int index = -1;
    ASSERT_EQ(sscanf(line.c_str() + 15, " %6d ", &index), 1) << line;
    ASSERT_EQ(line.substr(9), util::Format("%s %06d ", who.c_str(), index) + tail + "\r") << line;
    ASSERT_TRUE(next.count(who)) << line;
    // The writer's entries made while the log was let go are lost; the switching thread's all land.
    if (who == "writer") {
      EXPECT_GE(index, next[who]) << "in the order they were written";
    } else {
      EXPECT_EQ(index, next[who]) << "every entry written while the log was set";
    }
    next[who] = index + 1;
  }
  EXPECT_EQ(next["switch"], kSwitches);
}

// The log stays open for the run; a log deleted meanwhile (by the user, or an uninstall) takes the
// entries written after it with it, until the log is set again.
TEST(LogTest, ADeletedLogLosesEntriesUntilTheLogIsSetAgain) {
  TempFolder temp;
  std::filesystem::path log = temp.path / L"logs" / L"setup.log";
  util::SetLogFile(log);
  util::LogLine("first");
  ASSERT_TRUE(DeleteFileW(log.c_str()));
  util::LogLine("lost");
  util::SetLogFile(log);
  util::LogLine("third");
  util::SetLogFile({});
  util::LogLine("after the log was let go");
  std::string text = util::ReadFileText(log);
  EXPECT_EQ(text.find("first"), std::string::npos) << text;
  EXPECT_EQ(text.find("lost"), std::string::npos) << text;
  EXPECT_NE(text.find("third"), std::string::npos) << text;
  EXPECT_EQ(text.find("after"), std::string::npos) << text;
}

// Letting the log go releases the file, so its folder can be removed (an uninstall does this).
TEST(LogTest, AnEmptyPathLetsTheFileGo) {
  TempFolder temp;
  std::filesystem::path folder = temp.path / L"logs";
  util::SetLogFile(folder / L"setup.log");
  util::LogLine("one");
  util::SetLogFile({});
  ASSERT_TRUE(DeleteFileW((folder / L"setup.log").c_str()));
  EXPECT_TRUE(RemoveDirectoryW(folder.c_str())) << GetLastError();
}

}  // namespace
