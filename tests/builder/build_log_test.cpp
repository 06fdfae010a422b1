// The build's line logger: progress, build.log and the setup log from many threads at once.
#include "builder/progress.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "support/temp_folder.h"
#include "util/files.h"
#include "util/log.h"
#include "util/text.h"

namespace {

std::string WorkerLine(int worker, int index) {
  // Long enough that a torn or overwritten line cannot pass for a whole one.
  return util::Format("worker %d line %04d ", worker, index) + std::string(120, static_cast<char>('a' + worker));
}

// Every expected line exactly once, whole, in each worker's own order; `prefix` is what the file puts
// before each line and `end` its line end.
void ExpectEveryLineOnce(const std::string& text, size_t prefix, const std::string& end, int workers, int lines) {
  std::map<int, int> next;
  std::istringstream in(text);
  int count = 0;
  for (std::string line; std::getline(in, line); ++count) {
    ASSERT_GT(line.size(), prefix) << line;
    int worker = -1, index = -1;
    ASSERT_EQ(sscanf(line.c_str() + prefix, "worker %d line %d ", &worker, &index), 2) << line;
    ASSERT_EQ(line.substr(prefix), WorkerLine(worker, index) + end.substr(0, end.size() - 1)) << line;
    EXPECT_EQ(index, next[worker]++) << line;
  }
  EXPECT_EQ(count, workers * lines);
  for (int worker = 0; worker < workers; ++worker) EXPECT_EQ(next[worker], lines) << worker;
}

TEST(BuildLogTest, EightWorkersLoseNoLineAndTearNone) {
  TempFolder temp;
  util::SetLogFile(temp.path / L"setup.log");
  builder::Progress progress;
  constexpr int kWorkers = 8;
  constexpr int kLines = 400;
  {
    builder::BuildLog log{progress, temp.path / L"build.log"};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
      workers.emplace_back([&log, w] {
        for (int i = 0; i < kLines; ++i) log.Line(WorkerLine(w, i));
      });
    }
    for (std::thread& worker : workers) worker.join();
  }
  util::SetLogFile({});
  ExpectEveryLineOnce(util::ReadFileText(temp.path / L"build.log"), 0, "\n", kWorkers, kLines);
  ExpectEveryLineOnce(util::ReadFileText(temp.path / L"setup.log"), 9, "\r\n", kWorkers, kLines);
  EXPECT_EQ(progress.TailLines(1000).size(), 301u + 99u);  // trimmed by a hundred past four hundred
}

}  // namespace
