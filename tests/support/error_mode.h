#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

// What KVRSetup.exe's error mode turns off: the dialog for a drive without a medium, and the one for
// a crash. Windows keeps a few bits of its own once set, so tests look for these two.
constexpr UINT kQuietErrorBits = SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX;

// KVRSetup.exe's error mode (util::SetQuietErrorMode) for one test, set from no mode at all: on
// Windows GoogleTest gives the test program a quiet mode of its own, which would stand in for ours.
// The test program's mode comes back afterwards.
struct QuietErrorMode {
  QuietErrorMode();
  ~QuietErrorMode();
  QuietErrorMode(const QuietErrorMode&) = delete;
  QuietErrorMode& operator=(const QuietErrorMode&) = delete;

  // Whether the system hands this mode to a child started the plain way, as Windows does. Wine keeps
  // each process's mode to itself, so there no test can see which mode reaches a child. The test
  // child leaves its answer in `folder`.
  bool ReachesAPlainChild(const std::filesystem::path& folder) const;

  UINT before;
};

// The error mode the test child wrote into `answer`.
UINT ChildErrorMode(const std::filesystem::path& answer);

// The error mode the game stand-in recorded at its start; every bit set when it recorded none.
UINT RecordedErrorMode(const std::string& record);
