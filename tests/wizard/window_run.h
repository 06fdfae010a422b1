#pragma once

// The setup window run for real: KVRSetup.exe started inside a testbed world with window switches,
// and the screenshots it leaves.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "lib/world.h"
#include "support/png_reader.h"
#include "util/env.h"
#include "util/files.h"
#include "util/process.h"
#include "util/text.h"
#include "wizard/app.h"
#include "wizard/window.h"

// build/bin/shots: every screenshot a test takes stays there for a person to look at.
inline std::filesystem::path ShotFolder() {
  std::filesystem::path folder = util::ProgramFolder() / L"shots";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return folder;
}

// Starts the world's KVRSetup.exe with `arguments` and the world's variables plus `extra`, waits for
// it and returns its exit code. The window is never shown to anyone: RunProcess starts it hidden.
inline int32_t RunWindow(testbed::World world, const std::vector<std::pair<std::wstring, std::wstring>>& extra,
                         const std::wstring& arguments = L"") {
  for (const auto& variable : extra) world.environment.push_back(variable);
  std::wstring block = testbed::WorldEnvironmentBlock(world);
  return util::RunProcess(util::Quote(world.setup_exe.wstring()) + (arguments.empty() ? L"" : L" " + arguments),
                          block.c_str(), {}, NORMAL_PRIORITY_CLASS);
}

// Runs the window in screenshot mode and reads the picture back; `name` names the kept PNG.
inline Picture TakeShot(const testbed::World& world, const std::wstring& name,
                        std::vector<std::pair<std::wstring, std::wstring>> extra, int32_t* exit_code = nullptr) {
  std::filesystem::path file = ShotFolder() / (name + L".png");
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  extra.push_back({L"KVR_SETUP_SHOT", file.wstring()});
  int32_t code = RunWindow(world, extra);
  if (exit_code) *exit_code = code;
  return ReadPicture(file);
}

// The header band over the top of the background gradient, away from the accent glow.
inline constexpr uint32_t kHeaderBandSeen = 0x23252B;

// A picture of the App as it stands, drawn in this process; kept as build/bin/shots/<name>.png.
inline Picture ShootState(wizard::App& app, const std::wstring& name, int frames = 4) {
  std::filesystem::path file = ShotFolder() / (name + L".png");
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  EXPECT_TRUE(wizard::ShootApp(app, file, frames)) << util::WideToUtf8(name);
  return ReadPicture(file);
}
