#include "gamecopy/sha1.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "gamecopy/file_reader.h"
#include "util/text.h"

namespace gamecopy {
namespace {

constexpr size_t kChunk = 1 << 20;

// The algorithm's provider, opened once for the process: opening one costs far more than a hash of
// a small file. Providers may be shared by threads; each hash object stays with its own.
BCRYPT_ALG_HANDLE Provider(const wchar_t* algorithm_id) {
  auto open = [](const wchar_t* id) {
    BCRYPT_ALG_HANDLE handle = nullptr;
    return BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle, id, nullptr, 0)) ? handle : nullptr;
  };
  static const BCRYPT_ALG_HANDLE sha1 = open(BCRYPT_SHA1_ALGORITHM);
  static const BCRYPT_ALG_HANDLE sha256 = open(BCRYPT_SHA256_ALGORITHM);
  return std::wstring_view(algorithm_id) == BCRYPT_SHA1_ALGORITHM ? sha1 : sha256;
}

// One CNG hash, released in every case.
struct CngHash {
  BCRYPT_HASH_HANDLE hash = nullptr;
  size_t digest_size = 0;

  CngHash(const wchar_t* algorithm_id, size_t digest_bytes) : digest_size(digest_bytes) {
    BCRYPT_ALG_HANDLE algorithm = Provider(algorithm_id);
    if (!algorithm || !BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) hash = nullptr;
  }
  ~CngHash() {
    if (hash) BCryptDestroyHash(hash);
  }
  CngHash(const CngHash&) = delete;
  CngHash& operator=(const CngHash&) = delete;

  bool Ready() const { return hash != nullptr; }
  void Add(const char* bytes, size_t count) {
    BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes)), static_cast<ULONG>(count), 0);
  }
  std::string Finish() {
    std::vector<unsigned char> digest(digest_size);
    if (!BCRYPT_SUCCESS(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0))) return {};
    std::string text;
    for (unsigned char byte : digest) text += util::Format("%02x", byte);
    return text;
  }
};

std::string DigestOfFile(const std::filesystem::path& path, const wchar_t* algorithm_id, size_t digest_bytes) {
  CngHash digest(algorithm_id, digest_bytes);
  FileReader file;
  if (!digest.Ready() || OpenForReading(file, path) != 0) return {};
  std::vector<char> buffer(kChunk);
  for (uint64_t offset = 0;; offset += kChunk) {
    size_t read = 0;
    if (ReadAt(file, offset, buffer.data(), kChunk, read) != 0) return {};
    digest.Add(buffer.data(), read);
    if (read < kChunk) return digest.Finish();
  }
}

}  // namespace

std::string Sha1OfFile(const std::filesystem::path& path) {
  return DigestOfFile(path, BCRYPT_SHA1_ALGORITHM, 20);
}

std::string Sha256OfFile(const std::filesystem::path& path) {
  return DigestOfFile(path, BCRYPT_SHA256_ALGORITHM, 32);
}

std::string Sha256OfOpenFile(void* file, uint64_t size) {
  CngHash digest(BCRYPT_SHA256_ALGORITHM, 32);
  if (!digest.Ready()) return {};
  // Thousands of small files are hashed in a row: the buffer is neither large nor cleared, and a
  // file is read no further than its size, which saves the read that would find its end.
  constexpr uint64_t kRead = 256 * 1024;
  std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kRead);
  for (uint64_t left = size; left > 0;) {
    DWORD read = 0;
    DWORD wanted = static_cast<DWORD>(std::min(left, kRead));
    if (!ReadFile(static_cast<HANDLE>(file), buffer.get(), wanted, &read, nullptr) || read == 0) return {};
    digest.Add(buffer.get(), read);
    left -= read;
  }
  return digest.Finish();
}

std::string Sha256OfText(const std::string& text) {
  CngHash digest(BCRYPT_SHA256_ALGORITHM, 32);
  if (!digest.Ready()) return {};
  digest.Add(text.data(), text.size());
  return digest.Finish();
}

std::string Sha1OfEntry(const DiscImage& image, const DiscEntry& entry) {
  CngHash sha1(BCRYPT_SHA1_ALGORITHM, 20);
  FileReader file;
  if (!sha1.Ready() || OpenForReading(file, image.path) != 0) return {};
  std::vector<char> buffer(kChunk);
  for (uint64_t done = 0; done < entry.size;) {
    size_t wanted = static_cast<size_t>(std::min<uint64_t>(entry.size - done, kChunk));
    size_t read = 0;
    if (ReadAt(file, entry.offset + done, buffer.data(), wanted, read) != 0 || read < wanted) return {};
    sha1.Add(buffer.data(), wanted);
    done += wanted;
  }
  return sha1.Finish();
}

}  // namespace gamecopy
