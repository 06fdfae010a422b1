// The linker beside clang++ only has to be present and runnable: the compiler stand-in links itself.
#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc > 1 && std::wcscmp(argv[1], L"--version") == 0) {
    std::fputs("LLD 19.1.5 (compatible with GNU linkers)\n", stdout);
    return 0;
  }
  if (argc < 2) std::fputs("lld-link: error: no input files\n", stderr);
  return argc < 2 ? 1 : 0;
}
