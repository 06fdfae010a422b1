// An update that changes little: a 2000-part game is built once in a simulated PC, then the prepare
// mode runs again in rounds: with nothing changed (the reference), after a new package version whose
// translator writes the same code, and after a translator that changes 20 parts. Each run counts the
// compiler runs it made, from the clang++ stand-in's run log.
#include <set>
#include <sstream>

#include "bench_support.h"
#include "lib/world.h"
#include "util/process.h"

namespace {

constexpr int kParts = 2000;
constexpr int kChangedParts = 20;
constexpr int kRounds = 3;
constexpr uint64_t kPartBytes = 2000;

struct Run {
  int32_t code = -2;
  double seconds = 0;
  int headers = 0;
  std::set<std::string> compiled;
};

void SetSetting(testbed::World& world, const std::wstring& name, const std::wstring& value) {
  for (auto& [key, current] : world.environment) {
    if (key == name) {
      current = value;
      return;
    }
  }
  world.environment.push_back({name, value});
}

Run Prepare(const testbed::World& world, const std::filesystem::path& clang_log, const std::wstring& arguments) {
  std::error_code ignored;
  std::filesystem::remove(clang_log, ignored);
  std::wstring block = testbed::WorldEnvironmentBlock(world);
  Run run;
  double start = bench::Seconds();
  std::string output;
  run.code = util::RunProcess(util::Quote(world.setup_exe.wstring()) + L" --prepare --no-shaders --jobs=2 --install " +
                                  util::Quote(world.install.wstring()) + L" --work " + util::Quote(world.work.wstring()) +
                                  arguments,
                              block.c_str(), {}, NORMAL_PRIORITY_CLASS, nullptr, &output);
  run.seconds = bench::Seconds() - start;
  std::istringstream lines(util::ReadFileText(clang_log));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("header ", 0) == 0) ++run.headers;
    if (line.rfind("compile ", 0) == 0) run.compiled.insert(line.substr(8));
  }
  return run;
}

// A new package version in sdk.ini, nothing else.
bool RaiseVersion(const testbed::World& world, int round) {
  std::filesystem::path ini = world.sdk / L"sdk.ini";
  std::string text = util::ReadFileText(ini);
  size_t at = text.find("version=");
  if (at == std::string::npos) return false;
  size_t end = text.find('\n', at);
  text.replace(at, end - at, util::Format("version=0.2.%d", round));
  return util::WriteFileText(ini, text);
}

// Makes kChangedParts parts, spread over the game and other ones each round, one byte longer; returns
// the translator's setting for all sizes.
std::wstring GrowParts(int round, std::vector<uint64_t>& sizes, std::set<std::string>& changed) {
  std::wstring setting;
  changed.clear();
  for (int i = 0; i < kParts; ++i) {
    if (i % (kParts / kChangedParts) == round) {
      ++sizes[static_cast<size_t>(i)];
      changed.insert(util::Format("kvr_part_%03d.cpp", i));
    }
    setting += (i ? L"," : L"") + std::to_wstring(sizes[static_cast<size_t>(i)]);
  }
  return setting;
}

// The file work a new translation brings in any case, bare Win32 on one thread: the old sources
// deleted, the new ones written (by the translator) and each read once (to learn that it is the same).
double FileWorkFloor(const std::filesystem::path& folder) {
  util::MakeFolders(folder);
  const std::string bytes(kPartBytes, 'x');
  auto name = [&](int i) { return (folder / util::Utf8ToWide(util::Format("kvr_part_%03d.cpp", i))).wstring(); };
  for (int i = 0; i < kParts; ++i) util::WriteFileText(name(i), bytes);
  std::vector<char> buffer(kPartBytes);
  double start = bench::Seconds();
  for (int i = 0; i < kParts; ++i) DeleteFileW(name(i).c_str());
  for (int i = 0; i < kParts; ++i) {
    HANDLE file = CreateFileW(name(i).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, bytes.data(), kPartBytes, &written, nullptr);
    CloseHandle(file);
  }
  for (int i = 0; i < kParts; ++i) {
    HANDLE file = CreateFileW(name(i).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD read = 0;
    ReadFile(file, buffer.data(), kPartBytes, &read, nullptr);
    CloseHandle(file);
  }
  return bench::Seconds() - start;
}

bool Report(const char* what, int round, const Run& run) {
  std::printf("round %d, %s: %.3f s, exit code %d, %d header compile(s), %zu part(s) compiled\n", round + 1, what,
              run.seconds, run.code, run.headers, run.compiled.size());
  return run.code == 0;
}

}  // namespace

int main() {
  std::filesystem::path folder = bench::FreshFolder(L"update_rebuild");
  testbed::World world = bench::BuildPcWorld(folder);
  if (!world.error.empty()) return 1;
  const std::filesystem::path clang_log = folder / L"clang.log";
  SetSetting(world, L"KVRTB_CLANG_LOG", clang_log.wstring());
  SetSetting(world, L"KVRTB_ORBOGLUE_PARTS", std::to_wstring(kParts));
  SetSetting(world, L"KVRTB_ORBOGLUE_PART_BYTES", std::to_wstring(kPartBytes));

  Run first = Prepare(world, clang_log, L" --game " + util::Quote(world.copies[0].wstring()));
  std::printf("first build of %d parts: %.1f s, exit code %d, %zu parts compiled\n", kParts, first.seconds, first.code,
              first.compiled.size());
  if (first.code != 0) return 1;

  std::vector<double> noop, update, changed_runs, floors;
  std::vector<uint64_t> sizes(kParts, kPartBytes);
  bool as_promised = true;
  for (int round = 0; round < kRounds; ++round) {
    Run still = Prepare(world, clang_log, L"");
    if (!Report("nothing changed", round, still)) return 1;
    noop.push_back(still.seconds);

    if (!RaiseVersion(world, round)) return 1;
    Run raised = Prepare(world, clang_log, L"");
    if (!Report("new package version, same code", round, raised)) return 1;
    update.push_back(raised.seconds);
    as_promised = as_promised && raised.compiled.empty() && raised.headers <= 1;

    std::set<std::string> changed;
    SetSetting(world, L"KVRTB_ORBOGLUE_PART_SIZES", GrowParts(round, sizes, changed));
    if (!RaiseVersion(world, round + kRounds)) return 1;  // the translator runs again
    Run twenty = Prepare(world, clang_log, L"");
    if (!Report("20 parts changed", round, twenty)) return 1;
    changed_runs.push_back(twenty.seconds);
    as_promised = as_promised && twenty.compiled == changed;
    floors.push_back(FileWorkFloor(folder / L"floor"));
    std::printf("round %d, file work floor: %.3f s\n", round + 1, floors.back());
  }
  double reference = bench::Median(noop);
  std::printf("median of %d rounds: no-op %.3f s (the reference)\n", kRounds, reference);
  std::printf("  new package version, same code: %.3f s, %.2f times the no-op (target 3 or less, 0 parts compiled)\n",
              bench::Median(update), bench::Median(update) / reference);
  std::printf("  20 of %d parts changed: %.3f s, %.2f times the no-op (exactly those 20 compiled)\n", kParts,
              bench::Median(changed_runs), bench::Median(changed_runs) / reference);
  double floor = bench::Median(floors);
  std::printf("  the file work any new translation of %d parts brings (delete, write, read each once; bare Win32, "
              "one thread): %.3f s; the new package version's run beyond the no-op is %.2f times that\n",
              kParts, floor, (bench::Median(update) - reference) / floor);
  std::printf("compiled exactly what changed in every round: %s\n", as_promised ? "yes" : "NO");
  return as_promised ? 0 : 1;
}
