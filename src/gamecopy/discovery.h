#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

namespace gamecopy {

// Likely game copies in the places people keep them: extracted disc folders and .iso files whose
// names mention the game. Canonical paths, in the order found, each once. Ends early with what it
// found when `cancel` becomes true.
std::vector<std::filesystem::path> FindGameCopies(const std::atomic<bool>& cancel);

// The folders searched, in order: around the program, the user's folders, then the conventional
// folder names on every fixed drive.
std::vector<std::filesystem::path> SearchRoots();

// Whether an .iso file's name mentions the game.
bool NameMentionsGame(const std::wstring& file_name);

// Whether a folder holds an extracted disc of the game.
bool LooksLikeCopyFolder(const std::filesystem::path& folder);

}  // namespace gamecopy
