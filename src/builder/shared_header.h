#pragma once

#include <filesystem>
#include <string>

#include "builder/compile.h"

namespace builder {

// The precompiled header of stage 2: built again whenever clang would refuse it (any file it read
// changed its size, time or identity, or the compiler facts differ), else kept. `header_digest` is
// the digest of the contents of every file the header read: a header rebuilt from the same bytes
// keeps it, so no part compiles again because of the rebuild alone. It is empty when the header's
// inputs are not known, and every part then compiles. False after log.Fail.
bool PrepareSharedHeader(const Paths& paths, const BuildLog& log, const CompileContext& context,
                         const std::filesystem::path& obj_dir, const std::string& flags,
                         const std::string& compiler_digest, std::string& header_digest);

}  // namespace builder
