// make_world: lays out a simulated PC for the setup (see testbed/README.md).
//   make_world <folder> [--no-package] [--leave-out <sdk entry>] [--no-shader-tools]
//              [--size <bytes>] [--xex-version <n>] [--no-bank] [--partition <offset>]
//              [--copy <place>:<image|folder>:<name>]... [--visual-studio] [--user <name>]
//   make_world --user-folders    prints the Downloads, Desktop and Documents folders this process sees
//   make_world --sample-folder <folder>   writes the sample game's files into <folder>
//   make_world --run <folder> <program> [arguments]...   runs a program inside an earlier world, with
//              its variables and our standard handles, and exits with the program's exit code
// Game options apply to the copies that follow them. The world's variables are printed as
// NAME=value lines and written to <folder>\world.env. Exit code 0, 1 on failure, 2 on a bad command.

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "lib/world.h"
#include "util/files.h"
#include "util/text.h"

namespace {

int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "make_world: %s\n", message.c_str());
  return code;
}

// Binary output: the lines end in LF only, like world.env.
void Print(const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

int PrintUserFolders() {
  struct Known {
    const char* name;
    const KNOWNFOLDERID* id;
  };
  for (Known known : {Known{"Downloads", &FOLDERID_Downloads}, Known{"Desktop", &FOLDERID_Desktop},
                      Known{"Documents", &FOLDERID_Documents}}) {
    PWSTR path = nullptr;
    bool ok = SHGetKnownFolderPath(*known.id, 0, nullptr, &path) == S_OK;
    Print(std::string(known.name) + "=" + (ok ? util::WideToUtf8(path) : std::string()) + "\n");
    CoTaskMemFree(path);
  }
  return 0;
}

bool ParsePlace(const std::string& text, testbed::CopyPlace* place) {
  struct Named {
    const char* name;
    testbed::CopyPlace place;
  };
  for (Named named : {Named{"downloads", testbed::CopyPlace::Downloads}, Named{"desktop", testbed::CopyPlace::Desktop},
                      Named{"documents", testbed::CopyPlace::Documents},
                      Named{"drive-games", testbed::CopyPlace::DriveGames},
                      Named{"setup", testbed::CopyPlace::SetupFolder},
                      Named{"setup-games", testbed::CopyPlace::SetupGames},
                      Named{"elsewhere", testbed::CopyPlace::Elsewhere}}) {
    if (text == named.name) {
      *place = named.place;
      return true;
    }
  }
  return false;
}

// "<place>:<image|folder>:<name>" into a copy made with the game options seen so far.
bool ParseCopy(const std::string& text, const testbed::WorldCopy& current, testbed::WorldCopy* copy) {
  size_t first = text.find(':');
  size_t second = first == std::string::npos ? first : text.find(':', first + 1);
  if (second == std::string::npos) return false;
  *copy = current;
  std::string kind = text.substr(first + 1, second - first - 1);
  copy->as_image = kind == "image";
  copy->name = util::Utf8ToWide(text.substr(second + 1));
  return ParsePlace(text.substr(0, first), &copy->place) &&
         (kind == "folder" || (kind == "image" && !copy->name.empty()));
}

// The world's variables come back from its world.env.
int RunInWorld(const std::filesystem::path& folder, int argc, wchar_t** argv) {
  testbed::World world;
  std::istringstream lines(util::ReadFileText(folder / L"world.env"));
  for (std::string line; std::getline(lines, line);) {
    size_t equals = line.find('=', 1);
    if (equals != std::string::npos) {
      world.environment.push_back({util::Utf8ToWide(line.substr(0, equals)), util::Utf8ToWide(line.substr(equals + 1))});
    }
  }
  if (world.environment.empty()) return Fail(1, "no world.env in " + util::WideToUtf8(folder.wstring()));
  // The program sees the world's user folders while it runs; the user's own come back afterwards.
  std::string error;
  std::shared_ptr<const void> user_folders = testbed::RedirectUserFolders(error);
  if (!user_folders) return Fail(1, error);
  std::wstring command = util::Quote(argv[0]);
  for (int i = 1; i < argc; ++i) command += L" " + util::Quote(argv[i]);
  std::wstring block = testbed::WorldEnvironmentBlock(world);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT, block.data(),
                      nullptr, &startup, &process)) {
    return Fail(1, "could not start " + util::WideToUtf8(argv[0]));
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 2 && std::wstring(argv[1]) == L"--user-folders") return PrintUserFolders();
  if (argc >= 4 && std::wstring(argv[1]) == L"--run") return RunInWorld(argv[2], argc - 3, argv + 3);
  if (argc == 3 && std::wstring(argv[1]) == L"--sample-folder") {
    std::string error = testbed::WriteSampleGameFolder(testbed::SampleGame{}, argv[2]);
    return error.empty() ? 0 : Fail(1, error);
  }
  if (argc < 2) return Fail(2, "usage: make_world <folder> [options]");
  testbed::WorldOptions options;
  testbed::WorldCopy current;
  for (int i = 2; i < argc; ++i) {
    std::string option = util::WideToUtf8(argv[i]);
    if (option == "--no-package") {
      options.with_package = false;
      continue;
    }
    if (option == "--no-shader-tools") {
      options.package.shader_tools = false;
      continue;
    }
    if (option == "--no-bank") {
      current.game.with_bank = false;
      continue;
    }
    if (option == "--visual-studio") {  // one Build Tools instance with the C++ tools and clang
      options.with_visual_studio = true;
      options.visual_studio.instances.push_back({});
      continue;
    }
    if (i + 1 >= argc) return Fail(2, option + " needs a value");
    std::string value = util::WideToUtf8(argv[++i]);
    if (option == "--leave-out") {
      options.package.leave_out.push_back(value);
    } else if (option == "--size") {
      current.game.data_size = std::strtoull(value.c_str(), nullptr, 0);
    } else if (option == "--xex-version") {
      current.game.xex_version = std::atoi(value.c_str());
    } else if (option == "--partition") {
      current.partition_offset = std::strtoull(value.c_str(), nullptr, 0);
    } else if (option == "--user") {
      options.user_name = util::Utf8ToWide(value);
    } else if (option == "--copy") {
      testbed::WorldCopy copy;
      if (!ParseCopy(value, current, &copy)) return Fail(2, "bad copy " + value);
      options.copies.push_back(copy);
    } else {
      return Fail(2, "unknown option " + option);
    }
  }

  testbed::World world = testbed::BuildWorld(options, argv[1]);
  if (!world.error.empty()) return Fail(1, world.error);
  std::string text = testbed::WorldEnvironmentText(world);
  if (!util::WriteFileText(world.root / L"world.env", text)) return Fail(1, "could not write world.env");
  Print(text);
  for (const std::string& placeholder : world.placeholders) {
    std::fprintf(stderr, "make_world: %s is a placeholder (its stand-in was not built)\n", placeholder.c_str());
  }
  return 0;
}
