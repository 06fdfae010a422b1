// A build with nothing to do: a 2000-part game is built once in a simulated PC, then the prepare mode
// runs again, five times. Where the time goes comes from watching build.log for the stage lines while
// it runs.
#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include "bench_support.h"
#include "lib/world.h"
#include "util/process.h"

namespace {

constexpr int kParts = 2000;
constexpr int kRuns = 5;

// The build.log lines that mark the steps of a run, in order; the last one is the build's end.
const char* const kMarks[] = {"== Read your game files", "== Translate the game to PC code", "== Compile",
                              "== Put the game together", "== Prepare the shaders", "Done: built in"};
constexpr int kMarkCount = 6;
// What each span between two marks holds, the first from the process's start, the last up to its exit.
const char* const kSpans[] = {"start, tools and vcvars64.bat", "stage 0", "stage 1", "stage 2",
                              "stage 3", "stage 4", "the end"};
constexpr int kSpanCount = kMarkCount + 1;

// When each mark appeared, in seconds since the start, plus the whole run.
struct RunTimes {
  int32_t code = -2;
  double seen[kMarkCount] = {-1, -1, -1, -1, -1, -1};
  double whole = 0;

  bool AllSeen() const {
    return std::all_of(std::begin(seen), std::end(seen), [](double time) { return time >= 0; });
  }
  double Span(int i) const { return (i == kMarkCount ? whole : seen[i]) - (i == 0 ? 0 : seen[i - 1]); }
};

// The bytes appended to `file` since the last call; the build starts its log afresh, so a shorter file
// is read from its start.
std::string ReadNewBytes(const std::filesystem::path& file, uint64_t& offset) {
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in) return {};
  if (static_cast<uint64_t>(in.tellg()) < offset) offset = 0;
  in.seekg(static_cast<std::streamoff>(offset));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  offset += bytes.size();
  return bytes;
}

// Runs KVRSetup.exe --prepare with `arguments` while reading build.log every 2 ms.
RunTimes TimePrepare(const testbed::World& world, const std::wstring& arguments) {
  std::filesystem::path build_log = world.work / L"build.log";
  std::error_code ignored;
  std::filesystem::remove(build_log, ignored);
  std::wstring block = testbed::WorldEnvironmentBlock(world);
  RunTimes times;
  std::atomic<bool> finished{false};
  double start = bench::Seconds();
  std::thread child([&] {
    std::string output;
    times.code = util::RunProcess(util::Quote(world.setup_exe.wstring()) + L" --prepare " + arguments, block.c_str(), {},
                                  NORMAL_PRIORITY_CLASS, nullptr, &output);
    times.whole = bench::Seconds() - start;
    finished = true;
  });
  std::string text;
  uint64_t offset = 0;
  for (bool last_look = false; !last_look;) {
    last_look = finished;
    text += ReadNewBytes(build_log, offset);
    double now = bench::Seconds() - start;
    for (int i = 0; i < kMarkCount; ++i) {
      if (times.seen[i] < 0 && text.find(kMarks[i]) != std::string::npos) times.seen[i] = now;
    }
    if (!last_look) Sleep(2);
  }
  child.join();
  return times;
}

std::wstring Folders(const testbed::World& world) {
  return L" --install " + util::Quote(world.install.wstring()) + L" --work " + util::Quote(world.work.wstring());
}

}  // namespace

int main() {
  testbed::WorldOptions options;
  options.copies.push_back({});
  options.with_visual_studio = true;
  options.visual_studio.instances.push_back({});
  testbed::World world = testbed::BuildWorld(options, bench::FreshFolder(L"noop_rebuild") / L"pc");
  if (!world.error.empty()) {
    std::printf("the world could not be built: %s\n", world.error.c_str());
    return 1;
  }
  world.environment.push_back({L"KVRTB_ORBOGLUE_PARTS", std::to_wstring(kParts)});

  RunTimes first = TimePrepare(world, L"--game " + util::Quote(world.copies[0].wstring()) + Folders(world) +
                                          L" --no-shaders --jobs=2");
  std::printf("no-op rebuild: first build of %d parts took %.1f s (exit code %d)\n", kParts, first.whole, first.code);
  if (first.code != 0) return 1;

  std::vector<double> spans[kSpanCount], both, whole;
  for (int run = 0; run < kRuns; ++run) {
    RunTimes again = TimePrepare(world, L"--no-shaders --jobs=2" + Folders(world));
    if (again.code != 0 || !again.AllSeen()) {
      std::printf("run %d: exit code %d, a stage line was not seen\n", run + 1, again.code);
      return 1;
    }
    for (int i = 0; i < kSpanCount; ++i) spans[i].push_back(again.Span(i));
    both.push_back(again.seen[3] - again.seen[1]);
    whole.push_back(again.whole);
    std::printf("run %d: stages 1 and 2 %.3f s, whole run %.3f s\n", run + 1, both.back(), whole.back());
  }
  std::printf("median of %d runs, where the time goes:\n", kRuns);
  for (int i = 0; i < kSpanCount; ++i) std::printf("  %-30s %.3f s\n", kSpans[i], bench::Median(spans[i]));
  std::printf("median: stages 1 and 2 %.3f s, whole run %.3f s (target 1.0 s or less for the whole run)\n",
              bench::Median(both), bench::Median(whole));
  std::printf("times are read from build.log every 2 ms; the machine is shared with other work, so figures vary "
              "between runs\n");
  return 0;
}
