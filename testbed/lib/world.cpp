#include "lib/world.h"

#include <windows.h>

#include <mutex>

#include "util/files.h"
#include "util/text.h"

namespace testbed {
namespace {

constexpr wchar_t kMarker[] = L"kvr_world.txt";
constexpr wchar_t kUserShellFolders[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// The user folders the setup asks the shell for, as value names of the user's shell folder key.
struct UserFolder {
  const wchar_t* value;
  const wchar_t* folder;
};
constexpr UserFolder kUserFolders[] = {
    {L"{374DE290-123F-4565-9164-39C4925E467B}", L"Downloads"},
    {L"Desktop", L"Desktop"},
    {L"Personal", L"Documents"},
};

// The values of the user's shell folders as found, put back when the last holder lets go.
struct FoundUserFolders {
  struct Value {
    const wchar_t* name;
    bool present;
    DWORD type;
    std::wstring text;
  };
  std::vector<Value> values;

  ~FoundUserFolders() {
    for (const Value& value : values) {
      if (!value.present) {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kUserShellFolders, value.name);
      } else {
        RegSetKeyValueW(HKEY_CURRENT_USER, kUserShellFolders, value.name, value.type, value.text.c_str(),
                        static_cast<DWORD>((value.text.size() + 1) * sizeof(wchar_t)));
      }
    }
  }
};

FoundUserFolders::Value ReadUserFolder(const wchar_t* name) {
  FoundUserFolders::Value value{name, false, REG_EXPAND_SZ, {}};
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, kUserShellFolders, name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                   &value.type, nullptr, &size) != 0) {
    return value;
  }
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  value.present = RegGetValueW(HKEY_CURRENT_USER, kUserShellFolders, name,
                               RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &value.type, text.data(), &size) == 0;
  value.text = text.c_str();
  return value;
}

}  // namespace

// Each process expands these values with its own environment, so one world's HOMEDRIVE and
// HOMEPATH move the folders for the programs started with that environment only. Every world of
// this process shares one redirection; the last one to go puts the user's values back, as on a
// Windows PC they are the user's own (a Desktop moved into OneDrive, say).
std::shared_ptr<const void> RedirectUserFolders(std::string& error) {
  static std::mutex mutex;
  static std::weak_ptr<FoundUserFolders> current;
  std::lock_guard<std::mutex> lock(mutex);
  if (std::shared_ptr<FoundUserFolders> live = current.lock()) return live;
  auto found = std::make_shared<FoundUserFolders>();
  for (const UserFolder& folder : kUserFolders) found->values.push_back(ReadUserFolder(folder.value));
  for (const UserFolder& folder : kUserFolders) {
    std::wstring value = std::wstring(L"%HOMEDRIVE%%HOMEPATH%\\") + folder.folder;
    if (RegSetKeyValueW(HKEY_CURRENT_USER, kUserShellFolders, folder.value, REG_EXPAND_SZ, value.c_str(),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) != 0) {
      error = "Could not redirect the user's shell folders.";
      return nullptr;  // `found` puts back what was changed
    }
  }
  current = found;
  return found;
}

namespace {

// Clears `root` for a new world, refusing to touch a folder that holds anything but a world.
std::string ClearRoot(const std::filesystem::path& root) {
  std::error_code error;
  bool empty = !std::filesystem::exists(root, error) || std::filesystem::is_empty(root, error);
  if (!empty && !std::filesystem::exists(root / kMarker, error)) {
    return util::WideToUtf8(root.wstring()) + " holds something else than a world; it is left alone.";
  }
  std::filesystem::remove_all(root, error);
  if (error) return "Could not clear " + util::WideToUtf8(root.wstring()) + ".";
  return {};
}

std::filesystem::path PlaceFolder(const World& world, CopyPlace place) {
  switch (place) {
    case CopyPlace::Downloads: return world.downloads;
    case CopyPlace::Desktop: return world.desktop;
    case CopyPlace::Documents: return world.documents;
    case CopyPlace::DriveGames: return world.drive / L"Games";
    case CopyPlace::SetupFolder: return world.setup_folder;
    case CopyPlace::SetupGames: return world.setup_folder / L"Games";
    case CopyPlace::Elsewhere: break;
  }
  return world.elsewhere;
}

// The folders of a world. Everything a search of the setup's parent folder could reach by accident
// (users, the drive, elsewhere) lies three levels below the root, beyond that search's depth.
void NameFolders(World& world, const std::filesystem::path& root, const std::wstring& user_name) {
  world.root = root;
  world.setup_folder = root / L"Setup";
  world.setup_exe = world.setup_folder / L"KVRSetup.exe";
  world.sdk = world.setup_folder / L"sdk";
  world.sandbox = root / L"Sandbox";
  world.work = root / L"Work";
  world.install = root / L"Install" / L"Korvath Eldrune";
  world.user_profile = root / L"Users" / user_name;
  world.downloads = world.user_profile / L"Downloads";
  world.desktop = world.user_profile / L"Desktop";
  world.documents = world.user_profile / L"Documents";
  world.program_files = root / L"Program Files";
  world.program_files_x86 = root / L"Program Files (x86)";
  world.drive = root / L"Drives" / L"D";
  world.elsewhere = root / L"Other" / L"Stuff" / L"Kept";
}

void SetEnvironment(World& world) {
  std::wstring profile = world.user_profile.wstring();
  std::wstring drive = world.user_profile.root_name().wstring();
  world.environment = {
      {L"KVR_SETUP_SANDBOX", world.sandbox.wstring()},
      {L"KVR_SETUP_SDK", world.sdk.wstring()},
      {L"KVR_SETUP_WORK", world.work.wstring()},
      {L"KVR_SETUP_INSTALL", world.install.wstring()},
      {L"ProgramFiles(x86)", world.program_files_x86.wstring()},
      {L"ProgramW6432", world.program_files.wstring()},
      {L"USERPROFILE", profile},
      {L"HOMEDRIVE", drive},
      {L"HOMEPATH", profile.substr(drive.size())},
      // What the clang stand-in "links" is the game stand-in, so a built game can be started.
      {L"KVRTB_CLANG_GAME", (TestbedProgramFolder() / L"kvr.exe").wstring()},
  };
}

std::string PlaceCopy(const WorldCopy& copy, const std::filesystem::path& target) {
  if (copy.as_image) return WriteSampleGameImage(copy.game, target, copy.partition_offset);
  return WriteSampleGameFolder(copy.game, target);
}

}  // namespace

World BuildWorld(const WorldOptions& options, const std::filesystem::path& root) {
  World world;
  NameFolders(world, std::filesystem::absolute(root), options.user_name);
  SetEnvironment(world);
  world.error = ClearRoot(world.root);
  if (!world.error.empty()) return world;
  if (!util::WriteFileText(world.root / kMarker, "A simulated PC of the KVRSetup testbed.\n")) {
    world.error = "Could not create " + util::WideToUtf8(world.root.wstring()) + ".";
    return world;
  }
  std::error_code error;
  for (const std::filesystem::path& folder :
       {world.sandbox, world.work, world.downloads, world.desktop, world.documents,
        world.program_files, world.program_files_x86, world.drive / L"Games", world.elsewhere}) {
    std::filesystem::create_directories(folder, error);
  }
  if (options.with_package) {
    PackageLayout layout = WriteSamplePackage(options.package, world.setup_folder);
    world.placeholders = layout.placeholders;
    world.error = layout.error;
  }
  if (world.error.empty() && options.with_visual_studio) {
    world.error = LayOutVisualStudio(world.program_files_x86, options.visual_studio, TestbedProgramFolder());
  }
  for (const WorldCopy& copy : options.copies) {
    if (!world.error.empty()) return world;
    std::filesystem::path place = PlaceFolder(world, copy.place);
    world.copies.push_back(copy.name.empty() ? place : place / copy.name);
    world.error = PlaceCopy(copy, world.copies.back());
  }
  if (world.error.empty()) world.user_folders = RedirectUserFolders(world.error);
  return world;
}

std::wstring WorldEnvironmentBlock(const World& world) {
  std::wstring block;
  wchar_t* own = GetEnvironmentStringsW();
  for (const wchar_t* entry = own; entry && *entry; entry += wcslen(entry) + 1) {
    std::wstring text = entry;
    size_t equals = text.find(L'=', 1);  // names such as "=C:" begin with '='
    bool replaced = false;
    for (const auto& variable : world.environment) {
      replaced = replaced || (equals == variable.first.size() &&
                              CompareStringOrdinal(text.c_str(), static_cast<int>(equals), variable.first.c_str(),
                                                   static_cast<int>(equals), TRUE) == CSTR_EQUAL);
    }
    if (!replaced) block += text + L'\0';
  }
  if (own) FreeEnvironmentStringsW(own);
  for (const auto& variable : world.environment) block += variable.first + L"=" + variable.second + L'\0';
  block += L'\0';
  return block;
}

std::string WorldEnvironmentText(const World& world) {
  std::string text;
  for (const auto& variable : world.environment) {
    text += util::WideToUtf8(variable.first) + "=" + util::WideToUtf8(variable.second) + "\n";
  }
  return text;
}

WorldOptions BuildableWorldOptions() {
  WorldOptions options;
  options.copies.push_back({});
  options.with_visual_studio = true;
  options.visual_studio.instances.push_back({});
  return options;
}

}  // namespace testbed
