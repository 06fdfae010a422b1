#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "builder/compile.h"
#include "builder/progress.h"

namespace builder {

// Copies `source` to <game_dir>\<target_name>, replacing it in one move, so the game folder never
// holds a part-written file under that name; a target with the same size and time stays as it is.
// Logs and returns false when it cannot.
bool CopyIntoGame(const Paths& paths, const BuildLog& log, const std::filesystem::path& source,
                  const std::wstring& target_name);

// Stage 3: links kvr.exe in the work folder, unless link.ok shows that nothing it depends on changed,
// then puts it, its debug database, the SDK's DLLs and the C++ runtime into the game folder where
// they differ. False after log.Fail (the build's result is then 4).
bool LinkGame(const Paths& paths, const BuildLog& log, const CompileContext& context,
              const std::vector<std::filesystem::path>& parts);

}  // namespace builder
