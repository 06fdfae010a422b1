// make_disc_image: writes an XDVDFS disc image from a tree description (see testbed/README.md).
//   make_disc_image <image> (--tree <file> | --sample <bytes> | --many <count>) [--partition <offset>] [--noise]
//                   [--truncate <bytes>] [--cut-in-file <path>] [--cut-in-table <path> | --cut-root-table]
// Exit code 0 on success, 1 on a bad description or a failed write, 2 on a bad command line.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "lib/disc_image_writer.h"
#include "lib/sample_game.h"
#include "util/files.h"
#include "util/text.h"

namespace {

int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "make_disc_image: %s\n", message.c_str());
  return code;
}

// Names in a description escape bytes as %XX, so spaces, '%' and any other byte can be written.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

uint64_t Fnv1a(const std::string& text) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

// Reads the indented description into `root`; returns an error sentence or empty.
std::string ParseTree(const std::string& text, std::vector<testbed::DiscNode>& root) {
  std::vector<std::vector<testbed::DiscNode>*> open{&root};
  std::vector<std::string> prefixes{""};
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos || line[indent] == '#') continue;
    size_t depth = indent / 2;
    if (indent % 2 != 0 || depth >= open.size()) return util::Format("line %d: unexpected indentation", number);
    open.resize(depth + 1);
    prefixes.resize(depth + 1);
    std::istringstream words(line.substr(indent));
    std::string kind, name, word;
    words >> kind >> name;
    name = Unescape(name);
    std::vector<std::string> rest;
    while (words >> word) rest.push_back(word);
    std::string path = prefixes.back() + name;
    testbed::DiscNode node;
    if (kind == "folder") {
      node = testbed::DiscFolder(name, {});
      for (const std::string& option : rest) {
        if (option == "name-past-table") {
          node.name_past_table = true;
        } else if (option.rfind("table-of=", 0) == 0) {
          node.table_of = Unescape(option.substr(9));
        } else if (option.rfind("table-size=", 0) == 0) {
          node.table_size = std::strtoull(option.c_str() + 11, nullptr, 0);
        } else {
          return util::Format("line %d: unknown folder option %s", number, option.c_str());
        }
      }
    } else if (kind == "file" && !rest.empty()) {
      uint64_t seed = rest.size() > 1 && rest[1] != "past-end" ? std::strtoull(rest[1].c_str(), nullptr, 0) : Fnv1a(path);
      node = testbed::DiscGeneratedFile(name, std::strtoull(rest[0].c_str(), nullptr, 0), seed);
      node.past_end = rest.back() == "past-end";
    } else if (kind == "text") {
      std::string content;
      for (const std::string& piece : rest) content += (content.empty() ? "" : " ") + piece;
      node = testbed::DiscFile(name, Unescape(content));
    } else {
      return util::Format("line %d: expected folder, file or text", number);
    }
    open.back()->push_back(std::move(node));
    if (kind == "folder") {
      open.push_back(&open.back()->back().children);
      prefixes.push_back(path + "\\");
    }
  }
  return {};
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return Fail(2, "usage: make_disc_image <image> (--tree <file> | --sample <bytes> | --many <count>) [options]");
  std::filesystem::path image = argv[1];
  testbed::DiscImageSpec spec;
  std::string tree_file;
  uint64_t many = 0;
  testbed::SampleGame sample{0};
  for (int i = 2; i < argc; ++i) {
    std::string option = util::WideToUtf8(argv[i]);
    std::string value = i + 1 < argc ? util::WideToUtf8(argv[i + 1]) : std::string();
    bool takes_value = true;
    if (option == "--tree") {
      tree_file = value;
    } else if (option == "--sample") {
      sample.data_size = std::strtoull(value.c_str(), nullptr, 0);
    } else if (option == "--many") {
      many = std::strtoull(value.c_str(), nullptr, 0);
    } else if (option == "--partition") {
      spec.partition_offset = std::strtoull(value.c_str(), nullptr, 0);
    } else if (option == "--truncate") {
      spec.truncate_at = std::strtoull(value.c_str(), nullptr, 0);
    } else if (option == "--cut-in-file") {
      spec.cut_in_file = value;
    } else if (option == "--cut-in-table") {
      spec.cut_in_table = value;
    } else if (option == "--cut-root-table") {
      spec.cut_in_table = std::string();
      takes_value = false;
    } else if (option == "--noise") {
      spec.noise_before_partition = true;
      takes_value = false;
    } else {
      return Fail(2, "unknown option " + option);
    }
    if (takes_value && i + 1 >= argc) return Fail(2, option + " needs a value");
    if (takes_value) ++i;
  }

  testbed::DiscImageResult result;
  if (many > 0) {
    result = testbed::WriteManyEntriesImage(image, many, spec.partition_offset);
  } else if (sample.data_size > 0) {
    spec.root = testbed::SampleGameTree(sample);
    if (spec.root.empty()) return Fail(1, "the sample game's size is out of range");
    result = testbed::WriteDiscImage(spec, image);
  } else if (!tree_file.empty()) {
    std::string text = util::ReadFileText(util::Utf8ToWide(tree_file));
    if (text.empty()) return Fail(1, "cannot read " + tree_file);
    std::string error = ParseTree(text, spec.root);
    if (!error.empty()) return Fail(1, tree_file + ": " + error);
    result = testbed::WriteDiscImage(spec, image);
  } else {
    return Fail(2, "give --tree <file>, --sample <bytes> or --many <count>");
  }
  if (!result.error.empty()) return Fail(1, result.error);
  std::printf("%llu bytes, %llu entries\n", static_cast<unsigned long long>(result.image_size),
              static_cast<unsigned long long>(result.entry_count));
  return 0;
}
