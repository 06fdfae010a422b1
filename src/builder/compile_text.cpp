/*
 * Builds the texts the compile stage writes and reads: clang's flags, the argument lines for the
 * shared-header and part compiles, the obj\flags.txt stamp, the compiler facts that are hashed for
 * object records, and the order in which parts are handed out. It also reads clang's make-style
 * dependency file into a list of input paths. HeaderRecordText writes the header record in exactly
 * the line form that ParseHeaderRecord accepts, so a record round-trips.
 */
#include "builder/compile_text.h"

#include <algorithm>
#include <numeric>

#include "builder/slash_path.h"
#include "util/text.h"

namespace builder {

std::string CompileFlags(const std::filesystem::path& build_dir, const std::filesystem::path& sdk_dir) {
  const std::filesystem::path include = sdk_dir / L"include";
  // The -I folders are searched in the order listed, so the generated default folder comes before
  // the SDK's include folders.
  return "-march=x86-64-v2 -O3 -DNDEBUG -std=gnu++23 -D_DLL -D_MT -Xclang --dependent-lib=msvcrt -msse4.1 "
         "-fasync-exceptions -gline-tables-only -Wno-everything -fno-crash-diagnostics -DNOMINMAX -DORBO_HAS_D3D11=1 "
         "-DORBO_HAS_D3D12=1 -DORBO_HAS_VULKAN=1 -DSPDLOG_COMPILED_LIB -DSPDLOG_FMT_EXTERNAL -DWIN32_LEAN_AND_MEAN -I" +
         QuotedSlashPath(build_dir / L"generated" / L"default") +
         " -I" + QuotedSlashPath(include / L"orboglue") +
         " -I" + QuotedSlashPath(include / L"simde") +
         " -I" + QuotedSlashPath(include / L"simde" / L"simde") +
         " -I" + QuotedSlashPath(include / L"fmt") +
         " -I" + QuotedSlashPath(include / L"spdlog");
}

std::string CompileStamp(const std::string& flags, const std::string& clang_version, const std::string& tools_version) {
  // Each value sits on its own line-ended line, so a change to any of the three changes the whole
  // text that is compared against flags.txt.
  return flags + "\n" + clang_version + "\n" + tools_version + "\n";
}

std::string SharedHeaderText(const std::filesystem::path& build_dir) {
  // kvr_pch.h is included only when the file is compiled as C++.
  return "#pragma clang system_header\n#ifdef __cplusplus\n#include \"" +
         SlashPath(build_dir / L"generated" / L"default" / L"kvr_pch.h") + "\"\n#endif\n";
}

std::string SharedHeaderArguments(const std::string& flags, const std::filesystem::path& obj_dir) {
  // The nearly empty .cxx is compiled as a C++ header with kvr_pch.hxx force-included, so the .pch
  // holds that header. -MD -MF writes kvr_pch.d, which DependencyFileInputs reads. PartArguments
  // names the same .pch and .hxx paths, so the two functions must change together.
  return flags + " -Xclang -emit-pch -Xclang -include -Xclang " + QuotedSlashPath(obj_dir / L"kvr_pch.hxx") +
         " -x c++-header " + QuotedSlashPath(obj_dir / L"kvr_pch.hxx.cxx") + " -o " +
         QuotedSlashPath(obj_dir / L"kvr_pch.hxx.pch") + " -MD -MF " + QuotedSlashPath(obj_dir / L"kvr_pch.d");
}

std::string PartArguments(const std::string& flags, const std::filesystem::path& obj_dir,
                          const std::filesystem::path& part, const std::filesystem::path& object) {
  return flags + " -Xclang -include-pch -Xclang " + QuotedSlashPath(obj_dir / L"kvr_pch.hxx.pch") +
         " -Xclang -include -Xclang " + QuotedSlashPath(obj_dir / L"kvr_pch.hxx") + " -c " + QuotedSlashPath(part) +
         " -o " + QuotedSlashPath(object);
}

std::vector<size_t> CompileOrder(const std::vector<std::optional<uint64_t>>& sizes) {
  std::vector<size_t> order(sizes.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    // Unknown sizes sort before known ones, and two unknowns tie, so the stable sort keeps their
    // order. Example: sizes {5, none, 9, 5} give the order {1, 2, 0, 3}.
    if (!sizes[a] || !sizes[b]) return !sizes[a] && sizes[b];
    return *sizes[a] > *sizes[b];
  });
  return order;
}

std::string CompilerFactsText(const std::string& flags, const std::string& clang_version,
                              const std::string& clang_program, const std::string& tools_version,
                              const std::vector<std::string>& variables) {
  std::string text = "flags " + flags + "\nclang " + clang_version + "\nclang program " + clang_program +
                     "\ntools " + tools_version + "\n";
  // Variables keep the caller's order, so the digest of this text depends on that order.
  for (const std::string& variable : variables) text += "variable " + variable + "\n";
  return text;
}

std::vector<std::string> DependencyFileInputs(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  bool any = false;
  // A word is kept only if it received a character, so runs of blanks make no empty words.
  auto end_word = [&] {
    if (any) words.push_back(word);
    word.clear();
    any = false;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (c == '\\' && next == '\\') {
      // Before a space, clang doubles the backslashes of the name: 2k+1 of them are k and an escaped
      // space, 2k are k and the end of the name. Elsewhere they are the name's own separators.
      size_t run = text.find_first_not_of('\\', i);
      size_t count = (run == std::string::npos ? text.size() : run) - i;
      bool before_space = run != std::string::npos && text[run] == ' ';
      // Example: three backslashes and then a space give one backslash and a space inside the
      // name. Two backslashes and then a space give one backslash, and the space then ends the
      // name.
      word.append(before_space ? count / 2 : count, '\\');
      any = true;
      // This leaves i on the run's last backslash; the loop's ++i then moves past it.
      i += count - 1;
      if (before_space && count % 2 == 1) {
        word += ' ';
        ++i;
      }
    } else if (c == '\\' && (next == ' ' || next == '#')) {
      word += next;
      any = true;
      ++i;
    } else if (c == '\\' && (next == '\n' || (next == '\r' && i + 2 < text.size() && text[i + 2] == '\n'))) {
      end_word();
      i += next == '\r' ? 2 : 1;
    } else if (c == '$' && next == '$') {
      word += '$';
      any = true;
      ++i;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      end_word();
    } else {
      word += c;
      any = true;
    }
  }
  end_word();
  std::vector<std::string> inputs;
  bool after_target = false;
  // Everything up to the first word ending in ':' is the target and is dropped. Later words, even
  // ones ending in ':', are inputs. Text with no such word gives no inputs.
  for (const std::string& w : words) {
    if (after_target) {
      inputs.push_back(w);
    } else if (w.back() == ':') {
      after_target = true;
    }
  }
  return inputs;
}

std::string HeaderRecordText(const HeaderRecord& record) {
  std::string text = "compiler " + record.compiler + "\npch " + util::StampText(record.pch) + "\n";
  for (const auto& [path, stamp] : record.inputs) {
    text += "input " + util::StampText(stamp) + "\t" + util::WideToUtf8(path.wstring()) + "\n";
  }
  return text;
}

std::optional<HeaderRecord> ParseHeaderRecord(const std::string& text) {
  HeaderRecord record;
  bool has_pch = false;
  size_t start = 0;
  // Only complete lines are read. Text after the last line end leaves `start` short of the end,
  // which the check below rejects.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = text.substr(start, end - start);
    if (line.rfind("compiler ", 0) == 0) {
      record.compiler = line.substr(9);
    } else if (line.rfind("pch ", 0) == 0) {
      std::optional<util::FileStamp> stamp = util::ParseStamp(line.substr(4));
      if (!stamp) return std::nullopt;
      record.pch = *stamp;
      has_pch = true;
    } else if (line.rfind("input ", 0) == 0) {
      size_t tab = line.find('\t');
      // An input line with no tab, or with an empty path, makes the whole record invalid.
      if (tab == std::string::npos || tab + 1 == line.size()) return std::nullopt;
      std::optional<util::FileStamp> stamp = util::ParseStamp(line.substr(6, tab - 6));
      if (!stamp) return std::nullopt;
      record.inputs.emplace_back(util::Utf8ToWide(line.substr(tab + 1)), *stamp);
    } else {
      return std::nullopt;
    }
  }
  // A record cut short by a crash ends without its last line end, or lacks its head.
  if (start != text.size() || !has_pch || record.compiler.empty() || record.inputs.empty()) return std::nullopt;
  return record;
}

}  // namespace builder
