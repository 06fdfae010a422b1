#include "gamecopy/sha1.h"

#include <windows.h>
#include <bcrypt.h>

#include <fstream>
#include <vector>

#include "util/text.h"

namespace gamecopy {
namespace {

constexpr size_t kChunk = 1 << 20;

// One CNG hash, released in every case.
struct Sha1Hash {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;

  Sha1Hash() {
    if (BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA1_ALGORITHM, nullptr, 0))) {
      if (!BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) hash = nullptr;
    } else {
      algorithm = nullptr;
    }
  }
  ~Sha1Hash() {
    if (hash) BCryptDestroyHash(hash);
    if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
  Sha1Hash(const Sha1Hash&) = delete;
  Sha1Hash& operator=(const Sha1Hash&) = delete;

  bool Ready() const { return hash != nullptr; }
  void Add(const char* bytes, size_t count) {
    BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes)), static_cast<ULONG>(count), 0);
  }
  std::string Finish() {
    unsigned char digest[20];
    if (!BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, sizeof(digest), 0))) return {};
    std::string text;
    for (unsigned char byte : digest) text += util::Format("%02x", byte);
    return text;
  }
};

}  // namespace

std::string Sha1OfFile(const std::filesystem::path& path) {
  Sha1Hash sha1;
  if (!sha1.Ready()) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::vector<char> buffer(kChunk);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.gcount() > 0) sha1.Add(buffer.data(), static_cast<size_t>(in.gcount()));
  }
  return sha1.Finish();
}

std::string Sha1OfEntry(const DiscImage& image, const DiscEntry& entry) {
  std::ifstream in(image.path, std::ios::binary);
  Sha1Hash sha1;
  if (!in || !sha1.Ready()) return {};
  in.seekg(static_cast<std::streamoff>(entry.offset));
  std::vector<char> buffer(kChunk);
  for (uint64_t remaining = entry.size; remaining > 0;) {
    size_t wanted = static_cast<size_t>(std::min<uint64_t>(remaining, kChunk));
    in.read(buffer.data(), static_cast<std::streamsize>(wanted));
    if (static_cast<size_t>(in.gcount()) < wanted) return {};
    sha1.Add(buffer.data(), wanted);
    remaining -= wanted;
  }
  return sha1.Finish();
}

}  // namespace gamecopy
