// Fuzzing of the disc image reader and extractor: mutated images drawn from a fixed seed (flipped
// descriptor and table bytes, truncations, hostile names, folder records pointing back at tables
// already read, file records pointing anywhere), each opened and, when it opens, extracted.
// Reports the cases run, crashes, hangs (a case running past the time limit), writes outside the
// destination, results that are no sentence of the reader or the extractor, and the peak memory.
// Usage: bench_fuzz_images.exe [--cases N] [--from FIRST] [--seed S] [--limit SECONDS]
// Each case draws from its own generator (seed and case number), so a long run can be split into
// shards (--from) that run side by side, each in a Wine prefix of its own.
// Exit code 0 when nothing went wrong and the peak stayed under 64 MiB, 1 otherwise, 3 on a hang or a
// crash (the run stops there and says which case it was).
#include <windows.h>
#include <psapi.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <set>
#include <string>
#include <thread>

#include "gamecopy/disc_image.h"
#include "lib/image_mutations.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kPeakTarget = 64ull << 20;

const std::set<std::string> kOpenMessages = {"The file could not be opened.", "Not an Xbox 360 disc image.",
                                             "The disc image is damaged (its file table could not be read)."};

using Clock = std::chrono::steady_clock;

// What the run has seen; read by the crash and hang reports too.
struct Tally {
  std::atomic<int> current{-1};
  std::atomic<int64_t> case_started{0};  // Clock ticks; 0 between cases
  std::string current_what;
  int run = 0;
  int opened = 0;
  int extracted = 0;
  int outside = 0;
  int wrong = 0;
  double slowest = 0;
  std::string slowest_what;
};

Tally tally;

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

void PrintSummary(int crashes, int hangs, double limit) {
  PROCESS_MEMORY_COUNTERS memory{};
  GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof(memory));
  const double mib = 1 << 20;
  std::printf("cases run: %d (opened %d, extracted %d)\n", tally.run, tally.opened, tally.extracted);
  std::printf("crashes: %d\n", crashes);
  std::printf("hangs: %d (limit %.0f s per case; slowest case %.3f s: %s)\n", hangs, limit, tally.slowest,
              tally.slowest_what.c_str());
  std::printf("writes outside the destination: %d\n", tally.outside);
  std::printf("results that are no sentence of the reader or the extractor: %d\n", tally.wrong);
  std::printf("peak memory: working set %.1f MiB, private %.1f MiB (target < %.0f MiB)\n",
              memory.PeakWorkingSetSize / mib, memory.PeakPagefileUsage / mib, kPeakTarget / mib);
  std::fflush(stdout);
}

[[noreturn]] void StopOn(const char* what, double limit) {
  std::printf("%s in case %d: %s\n", what, tally.current.load(), tally.current_what.c_str());
  bool hang = std::string(what) == "hang";
  PrintSummary(hang ? 0 : 1, hang ? 1 : 0, limit);
  ExitProcess(3);
}

double limit_seconds = 10;

LONG WINAPI OnCrash(EXCEPTION_POINTERS* exception) {
  std::printf("exception 0x%08lx\n", exception->ExceptionRecord->ExceptionCode);
  StopOn("crash", limit_seconds);
}

void Watch() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int64_t started = tally.case_started.load();
    if (started == 0) continue;
    double seconds = std::chrono::duration<double>(Clock::duration(Clock::now().time_since_epoch().count() - started)).count();
    if (seconds > limit_seconds) StopOn("hang", limit_seconds);
  }
}

fs::path WorkFolder(int first) {
  wchar_t temp[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH + 1, temp);
  fs::path folder = fs::path(temp) / L"kvr_bench" / (L"fuzz_images_" + std::to_wstring(first));
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  fs::create_directories(folder, ignored);
  return folder;
}

// Opens and extracts one image; false when a result is no sentence of the reader or the extractor.
bool RunCase(const fs::path& image_file, const fs::path& destination, testbed::MutationKind kind) {
  gamecopy::DiscImage image;
  std::string message;
  if (!image.Open(image_file, message)) return kOpenMessages.count(message) == 1;
  ++tally.opened;
  std::error_code ignored;
  fs::create_directories(destination, ignored);
  if (kind == testbed::kMutateHostileName || image.entries.empty() || image.entries.size() > 200000) return false;
  std::atomic<bool> cancel{false};
  if (image.ExtractTo(destination, {}, [](uint64_t, uint64_t) {}, cancel, message)) {
    ++tally.extracted;
    return true;
  }
  return StartsWith(message, "The disc image is cut short: ") || StartsWith(message, "Could not write ");
}

}  // namespace

int main(int argc, char** argv) {
  int cases = 10000;
  int first = 0;
  uint32_t seed = 20261213;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--cases") cases = std::atoi(argv[i + 1]);
    if (option == "--from") first = std::atoi(argv[i + 1]);
    if (option == "--seed") seed = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 0));
    if (option == "--limit") limit_seconds = std::atof(argv[i + 1]);
  }
  SetUnhandledExceptionFilter(OnCrash);
  std::set_terminate([] { StopOn("crash (uncaught C++ exception)", limit_seconds); });
  std::thread(Watch).detach();

  fs::path work = WorkFolder(first);
  fs::path image_file = work / L"image.iso";
  fs::path destination = work / L"a" / L"b" / L"c" / L"dest";
  testbed::MutationBase base = testbed::MakeMutationBase(work / L"base.iso");
  if (!base.error.empty()) {
    std::printf("%s\n", base.error.c_str());
    return 1;
  }
  fs::remove(work / L"base.iso");
  fs::create_directories(destination.parent_path());
  const std::set<fs::path> expected_outside = {image_file, work / L"a", work / L"a" / L"b", work / L"a" / L"b" / L"c"};
  std::printf("seed %u, cases %d to %d\n", seed, first, first + cases - 1);

  for (int i = first; i < first + cases; ++i) {
    std::mt19937 random(seed + static_cast<uint32_t>(i) * 0x9E3779B9u);
    auto kind = static_cast<testbed::MutationKind>(i % testbed::kMutationKinds);
    testbed::MutatedImage mutated = testbed::WriteMutatedImage(base, kind, random, image_file);
    if (!mutated.error.empty()) {
      std::printf("case %d: %s\n", i, mutated.error.c_str());
      return 1;
    }
    tally.current_what = mutated.what;
    tally.current = i;
    Clock::time_point start = Clock::now();
    tally.case_started = start.time_since_epoch().count();
    bool sound = RunCase(image_file, destination, kind);
    tally.case_started = 0;
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ++tally.run;
    if (seconds > tally.slowest) {
      tally.slowest = seconds;
      tally.slowest_what = mutated.what;
    }
    if (!sound && ++tally.wrong <= 10) std::printf("case %d, wrong result: %s\n", i, mutated.what.c_str());
    std::set<fs::path> outside = testbed::EverythingOutside(work, destination);
    if (outside != expected_outside) {
      if (++tally.outside <= 10) std::printf("case %d wrote outside the destination: %s\n", i, mutated.what.c_str());
      for (const fs::path& path : outside) {
        std::error_code ignored;
        if (!expected_outside.count(path)) fs::remove_all(path, ignored);
      }
    }
    std::error_code ignored;
    fs::remove_all(destination, ignored);
    if (tally.run % 500 == 0) {
      std::printf("%d cases\n", tally.run);
      std::fflush(stdout);
    }
  }
  PrintSummary(0, 0, limit_seconds);
  PROCESS_MEMORY_COUNTERS memory{};
  GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof(memory));
  bool clean = tally.outside == 0 && tally.wrong == 0 && memory.PeakWorkingSetSize < kPeakTarget &&
               memory.PeakPagefileUsage < kPeakTarget;
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return clean ? 0 : 1;
}
