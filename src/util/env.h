#pragma once

#include <guiddef.h>

#include <filesystem>
#include <string>

namespace util {

// Full path of the running program file.
std::filesystem::path ProgramPath();
std::filesystem::path ProgramFolder();

// A variable's value; empty when it is unset, empty, or needs 2048 or more UTF-16 units.
std::wstring GetEnv(const wchar_t* name);

// KVR_SETUP_SANDBOX as read once per process, or null when it is empty. Every part that touches
// per-user locations asks this first, so one variable redirects a whole run into a folder.
const std::wstring* SandboxFolder();

// A known folder of the user (FOLDERID_Desktop, ...); empty when Windows cannot give it.
std::filesystem::path KnownFolder(const GUID& id);

// The per-user data folder (%LOCALAPPDATA%\KorvathEldrunePC, or <sandbox>\local), created if missing.
std::filesystem::path DataFolder();

}  // namespace util
