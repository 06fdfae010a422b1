// A build with nothing to do: a 2000-part game is built once in a simulated PC, then the prepare mode
// runs again, five times. Stage times come from watching build.log for the stage lines while it runs.
#include <atomic>
#include <fstream>
#include <thread>

#include "bench_support.h"
#include "lib/world.h"
#include "util/process.h"

namespace {

constexpr int kParts = 2000;
constexpr int kRuns = 5;

const char* const kStageLines[] = {"== Translate the game to PC code", "== Compile", "== Put the game together"};
constexpr int kStageLineCount = 3;

// When each stage line appeared, in seconds since the start, plus the whole run.
struct RunTimes {
  int32_t code = -2;
  double seen[kStageLineCount] = {-1, -1, -1};
  double whole = 0;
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
    for (int i = 0; i < kStageLineCount; ++i) {
      if (times.seen[i] < 0 && text.find(kStageLines[i]) != std::string::npos) times.seen[i] = now;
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

  std::vector<double> stage1, stage2, both, whole;
  for (int run = 0; run < kRuns; ++run) {
    RunTimes again = TimePrepare(world, L"--no-shaders --jobs=2" + Folders(world));
    if (again.code != 0 || again.seen[0] < 0 || again.seen[1] < 0 || again.seen[2] < 0) {
      std::printf("run %d: exit code %d, a stage line was not seen\n", run + 1, again.code);
      return 1;
    }
    stage1.push_back(again.seen[1] - again.seen[0]);
    stage2.push_back(again.seen[2] - again.seen[1]);
    both.push_back(again.seen[2] - again.seen[0]);
    whole.push_back(again.whole);
    std::printf("run %d: stage 1 %.3f s, stage 2 %.3f s, together %.3f s, whole run %.3f s\n", run + 1, stage1.back(),
                stage2.back(), both.back(), whole.back());
  }
  std::printf("median of %d: stage 1 %.3f s, stage 2 %.3f s, stages 1 and 2 %.3f s (target 2 s or less), whole run "
              "%.3f s\n",
              kRuns, bench::Median(stage1), bench::Median(stage2), bench::Median(both), bench::Median(whole));
  std::printf("stage times are read from build.log every 2 ms; the machine is shared with other work, so figures vary "
              "between runs\n");
  return 0;
}
