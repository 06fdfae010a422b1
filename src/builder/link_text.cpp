/*
 * Builds the text of the linker's response file for kvr.exe. It holds one line of flags, then one
 * quoted forward-slash path per line for the parts' objects, the SDK's objects and resources, the
 * SDK's libraries, the system libraries as -l options, and the output. SdkLinkInputs scans only
 * the top level of <sdk>\obj and <sdk>\lib and sorts what it finds, so the same files always give
 * the same text.
 */
#include "builder/link_text.h"

#include <algorithm>

#include "builder/slash_path.h"
#include "util/text.h"

namespace builder {
namespace {

// Each name is written as -l<name>, in this order, after both copies of the SDK's libraries.
constexpr const char* kSystemLibraries[] = {
    "winmm",    "dbghelp", "xaudio2",  "ole32",    "d3d12",  "d3d11", "dxgi",    "dxguid",
    "delayimp", "kernel32", "user32",  "gdi32",    "imm32",  "oleaut32", "version", "uuid",
    "advapi32", "setupapi", "shell32", "hid",      "dinput8", "winspool", "comdlg32", "oldnames"};

// The extension is compared in ASCII lower case, so .OBJ and .obj match; a path with no extension
// gives an empty string and is skipped.
std::string LowerExtension(const std::filesystem::path& path) {
  return util::AsciiLower(util::WideToUtf8(path.extension().wstring()));
}

// Files directly in <sdk>\obj and <sdk>\lib that the linker takes, sorted by full path.
std::vector<std::filesystem::path> SdkLinkInputs(const std::filesystem::path& sdk_dir) {
  std::vector<std::filesystem::path> inputs;
  for (const wchar_t* folder : {L"obj", L"lib"}) {
    std::error_code ec;
    // A missing folder or a read error quietly ends that folder's scan with whatever was found so
    // far, so a missing lib folder gives no libraries rather than a failure.
    for (std::filesystem::directory_iterator it(sdk_dir / folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::string extension = LowerExtension(it->path());
      if (extension == ".obj" || extension == ".lib" || extension == ".res") inputs.push_back(it->path());
    }
  }
  // Sorting by the full wide path makes the result independent of the order the directory listing
  // returns.
  std::sort(inputs.begin(), inputs.end(),
            [](const std::filesystem::path& a, const std::filesystem::path& b) { return a.wstring() < b.wstring(); });
  return inputs;
}

}  // namespace

std::string LinkResponseText(const std::filesystem::path& build_dir, const std::filesystem::path& sdk_dir,
                             const std::vector<std::filesystem::path>& parts) {
  std::string text =
      "-fuse-ld=lld -march=x86-64-v2 -O3 -D_DLL -D_MT -Xclang --dependent-lib=msvcrt -Xlinker /subsystem:windows "
      "-Wl,/DELAYLOAD:d3d12.dll -Wl,/DEBUG -Wl,/OPT:REF -Wl,/OPT:ICF -Wl,/PDBALTPATH:kvr.pdb\n";
  for (const std::filesystem::path& part : parts) {
    // Only the part's file name is kept: a part src\foo.cpp becomes <build_dir>/obj/foo.obj.
    text += QuotedSlashPath(build_dir / L"obj" / part.filename().replace_extension(L".obj")) + "\n";
  }
  std::vector<std::filesystem::path> inputs = SdkLinkInputs(sdk_dir);
  std::string libraries;
  // Objects and resources go straight into the text after the parts' objects, while library lines
  // are held back to follow them all.
  for (const std::filesystem::path& input : inputs) {
    std::string line = QuotedSlashPath(input) + "\n";
    if (LowerExtension(input) == ".lib") {
      libraries += line;
    } else {
      text += line;
    }
  }
  // With SDK libraries a.lib and b.lib, this writes a, b, a, b.
  text += libraries + libraries;
  for (const char* library : kSystemLibraries) text += std::string("-l") + library + "\n";
  text += "-o " + QuotedSlashPath(build_dir / L"kvr.exe") + "\n";
  return text;
}

}  // namespace builder
