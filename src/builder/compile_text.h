#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/file_stamp.h"

namespace builder {

// The clang++ flags shared by the header compile and every part. A crashing clang writes no
// reproducer (the part preprocessed) into %TEMP%: parts that run out of memory together would fill
// the disk.
std::string CompileFlags(const std::filesystem::path& build_dir, const std::filesystem::path& sdk_dir);

// The text of obj\flags.txt: a change of flags, clang or the VC tools throws every object away.
std::string CompileStamp(const std::string& flags, const std::string& clang_version, const std::string& tools_version);

// obj\kvr_pch.hxx, the header that is precompiled and force-included into every part.
std::string SharedHeaderText(const std::filesystem::path& build_dir);

// obj\kvr_pch.hxx.cxx, the nearly empty source the header compile runs on.
inline constexpr char kSharedHeaderSourceText[] = "/* the shared header of the translated code */\n";

// Arguments of the header compile (which also writes obj\kvr_pch.d, the files it read) and of one
// part's compile, for a response file.
std::string SharedHeaderArguments(const std::string& flags, const std::filesystem::path& obj_dir);
std::string PartArguments(const std::string& flags, const std::filesystem::path& obj_dir,
                          const std::filesystem::path& part, const std::filesystem::path& object);

// The order the parts are handed out in: largest source first, equal sizes in name order. A part whose
// size is unknown (nullopt) comes before all others.
std::vector<size_t> CompileOrder(const std::vector<std::optional<uint64_t>>& sizes);

// The environment variables that change what a compile makes (clang++'s include paths and its
// option override) and what a link makes (lld-link's library path and its extra options).
inline constexpr const wchar_t* kCompileVariables[] = {L"INCLUDE",        L"EXTERNAL_INCLUDE", L"CPATH",
                                                       L"CPLUS_INCLUDE_PATH", L"C_INCLUDE_PATH", L"CCC_OVERRIDE_OPTIONS"};
inline constexpr const wchar_t* kLinkVariables[] = {L"LIB", L"LINK", L"_LINK_", L"CCC_OVERRIDE_OPTIONS"};

// Everything besides its own source and the shared header that goes into every object: the flags,
// the compiler (its version and its program's size and time), the tools version and the variables
// of kCompileVariables, each given as "NAME=value" in the table's order.
std::string CompilerFactsText(const std::string& flags, const std::string& clang_version,
                              const std::string& clang_program, const std::string& tools_version,
                              const std::vector<std::string>& variables);

// The files a make-style dependency file (clang's -MD -MF output) names after its target's colon,
// with its escapes undone: "\ " is a space, "\#" a hash, "$$" a dollar, and a backslash before a
// line end joins the lines. Other backslashes are Windows path separators and stay.
std::vector<std::string> DependencyFileInputs(const std::string& text);

// What the precompiled header was made from: the digest of the compiler facts, the .pch as written
// and every file it read, each with its stamp. Clang refuses the header once any of these files
// changes, so the header is built again whenever any stamp differs.
struct HeaderRecord {
  std::string compiler;
  util::FileStamp pch;
  std::vector<std::pair<std::filesystem::path, util::FileStamp>> inputs;
  bool operator==(const HeaderRecord&) const = default;
};
std::string HeaderRecordText(const HeaderRecord& record);
std::optional<HeaderRecord> ParseHeaderRecord(const std::string& text);

}  // namespace builder
