#include "lib/zip_writer.h"

#include <zlib.h>

#include <cstdint>

namespace testbed {
namespace {

void Put(std::string& out, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
}

std::string RawDeflate(const std::string& bytes) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string packed(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(packed.data());
  stream.avail_out = static_cast<uInt>(packed.size());
  deflate(&stream, Z_FINISH);
  packed.resize(stream.total_out);
  deflateEnd(&stream);
  return packed;
}

}  // namespace

std::string ZipArchive(const std::vector<ZipMember>& members) {
  std::string archive, directory;
  for (const ZipMember& member : members) {
    bool deflate = member.deflate && !member.bytes.empty();
    std::string data = deflate ? RawDeflate(member.bytes) : member.bytes;
    uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(member.bytes.data()), static_cast<uInt>(member.bytes.size()));
    uint32_t offset = static_cast<uint32_t>(archive.size());
    // The fields the local header and the central directory share, from the version needed on.
    std::string common;
    Put(common, 20, 2);
    Put(common, 1u << 11, 2);  // names are UTF-8
    Put(common, deflate ? 8 : 0, 2);
    Put(common, 0, 4);  // time and date
    Put(common, crc, 4);
    Put(common, static_cast<uint32_t>(data.size()), 4);
    Put(common, static_cast<uint32_t>(member.bytes.size()), 4);
    Put(common, static_cast<uint32_t>(member.name.size()), 2);
    Put(common, 0, 2);  // extra field length
    Put(archive, 0x04034b50, 4);
    archive += common + member.name + data;
    Put(directory, 0x02014b50, 4);
    Put(directory, 20, 2);
    directory += common;
    Put(directory, 0, 2);  // comment
    Put(directory, 0, 2);  // disk
    Put(directory, 0, 2);  // internal attributes
    Put(directory, 0, 4);  // external attributes
    Put(directory, offset, 4);
    directory += member.name;
  }
  uint32_t directory_offset = static_cast<uint32_t>(archive.size());
  archive += directory;
  Put(archive, 0x06054b50, 4);
  Put(archive, 0, 4);  // disk numbers
  Put(archive, static_cast<uint32_t>(members.size()), 2);
  Put(archive, static_cast<uint32_t>(members.size()), 2);
  Put(archive, static_cast<uint32_t>(directory.size()), 4);
  Put(archive, directory_offset, 4);
  Put(archive, 0, 2);  // comment
  return archive;
}

}  // namespace testbed
