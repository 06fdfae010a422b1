// A build with nothing to do: a 2000-part game is built once in a simulated PC, then the prepare mode
// runs again, five times. Where the time goes comes from watching setup.log and build.log for the
// lines that end each step while it runs; before stage 0 these split the processes the prepare mode
// starts: itself, vswhere, clang++ --version and cmd with vcvars64.bat.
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

// The lines that mark the steps of a run, in order, from setup.log (the tools found) and build.log;
// the last one is the build's end.
struct Mark {
  bool in_setup_log;
  const char* text;
};
const Mark kMarks[] = {{true, "---- prepare: "},
                       {true, "C++ tools: "},
                       {true, "clang: "},
                       {false, "KVR Setup "},
                       {false, "C++ tools "},
                       {false, "== Read your game files"},
                       {false, "== Translate the game to PC code"},
                       {false, "== Compile"},
                       {false, "== Put the game together"},
                       {false, "== Prepare the shaders"},
                       {false, "Done: built in"}};
constexpr int kMarkCount = static_cast<int>(std::size(kMarks));
constexpr int kFirstStageMark = 5;  // stage 0 starts
// What each span between two marks holds, the first from the process's start, the last up to its exit.
const char* const kSpans[] = {"KVRSetup.exe's own start",
                              "vswhere (tools discovery)",
                              "clang++ --version",
                              "the setup package",
                              "cmd with vcvars64.bat",
                              "until stage 0 starts",
                              "stage 0",
                              "stage 1",
                              "stage 2",
                              "stage 3",
                              "stage 4",
                              "the end"};
constexpr int kSpanCount = kMarkCount + 1;
static_assert(std::size(kSpans) == kSpanCount);

// When each mark appeared, in seconds since the start, plus the whole run.
struct RunTimes {
  int32_t code = -2;
  double seen[kMarkCount];
  double whole = 0;

  RunTimes() { std::fill(std::begin(seen), std::end(seen), -1.0); }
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

uint64_t FileSize(const std::filesystem::path& file) {
  std::error_code ignored;
  uintmax_t size = std::filesystem::file_size(file, ignored);
  return size == static_cast<uintmax_t>(-1) ? 0 : size;
}

// Runs KVRSetup.exe --prepare with `arguments` while reading build.log and what setup.log gains every
// 2 ms.
RunTimes TimePrepare(const testbed::World& world, const std::wstring& arguments) {
  std::filesystem::path build_log = world.work / L"build.log";
  std::filesystem::path setup_log = world.install / L"UserData" / L"logs" / L"setup.log";
  std::error_code ignored;
  std::filesystem::remove(build_log, ignored);
  std::wstring block = testbed::WorldEnvironmentBlock(world);
  RunTimes times;
  std::atomic<bool> finished{false};
  uint64_t build_offset = 0, setup_offset = FileSize(setup_log);
  double start = bench::Seconds();
  std::thread child([&] {
    std::string output;
    times.code = util::RunProcess(util::Quote(world.setup_exe.wstring()) + L" --prepare " + arguments, block.c_str(), {},
                                  NORMAL_PRIORITY_CLASS, nullptr, &output);
    times.whole = bench::Seconds() - start;
    finished = true;
  });
  std::string build_text, setup_text;
  for (bool last_look = false; !last_look;) {
    last_look = finished;
    build_text += ReadNewBytes(build_log, build_offset);
    setup_text += ReadNewBytes(setup_log, setup_offset);
    double now = bench::Seconds() - start;
    for (int i = 0; i < kMarkCount; ++i) {
      const std::string& text = kMarks[i].in_setup_log ? setup_text : build_text;
      if (times.seen[i] < 0 && text.find(kMarks[i].text) != std::string::npos) times.seen[i] = now;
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
  testbed::World world = bench::BuildPcWorld(bench::FreshFolder(L"noop_rebuild"));
  if (!world.error.empty()) return 1;
  world.environment.push_back({L"KVRTB_ORBOGLUE_PARTS", std::to_wstring(kParts)});

  RunTimes first = TimePrepare(world, L"--game " + util::Quote(world.copies[0].wstring()) + Folders(world) +
                                          L" --no-shaders --jobs=2");
  std::printf("no-op rebuild: first build of %d parts took %.1f s (exit code %d)\n", kParts, first.whole, first.code);
  if (first.code != 0) return 1;

  std::vector<double> spans[kSpanCount], both, whole, before_stage_0;
  for (int run = 0; run < kRuns; ++run) {
    RunTimes again = TimePrepare(world, L"--no-shaders --jobs=2" + Folders(world));
    if (again.code != 0 || !again.AllSeen()) {
      std::printf("run %d: exit code %d, a stage line was not seen\n", run + 1, again.code);
      return 1;
    }
    for (int i = 0; i < kSpanCount; ++i) spans[i].push_back(again.Span(i));
    both.push_back(again.seen[kFirstStageMark + 3] - again.seen[kFirstStageMark + 1]);
    before_stage_0.push_back(again.seen[kFirstStageMark]);
    whole.push_back(again.whole);
    std::printf("run %d: stages 1 and 2 %.3f s, whole run %.3f s\n", run + 1, both.back(), whole.back());
  }
  std::printf("median of %d runs, where the time goes (up to stage 0: the processes the prepare mode starts):\n",
              kRuns);
  for (int i = 0; i < kSpanCount; ++i) std::printf("  %-30s %.3f s\n", kSpans[i], bench::Median(spans[i]));
  std::printf("  %-30s %.3f s\n", "(all before stage 0)", bench::Median(before_stage_0));
  std::printf("median: stages 1 and 2 %.3f s, whole run %.3f s (target 1.0 s or less for the whole run)\n",
              bench::Median(both), bench::Median(whole));
  std::printf("times are read from build.log every 2 ms; the machine is shared with other work, so figures vary "
              "between runs\n");
  return 0;
}
