// A small ZIP writer for the benchmarks: entries stored or deflated, built in
// memory, laid out as any packer would (local headers, data, central
// directory, end record). At most 65535 entries of under 4 GiB each.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>

namespace quorel::bench {

// Each Add grows two buffers in step: zip_ takes the local header and the data, central_ the
// matching directory record. Finish moves zip_ out and appends central_, so call it once, after
// the last Add.
class ZipWriter {
 public:
  // Deflated when `deflate`, else stored as it is.
  void Add(const std::string& name, const std::string& data, bool deflate) {
    const std::string packed = deflate ? RawDeflate(data) : data;
    const auto crc =
        static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
    // Taken before the local header is appended, so the directory record points at that header's
    // first byte. If the first entry is a.txt with 3 stored bytes, it takes 30 + 5 + 3 bytes and
    // the second gets offset 38.
    const auto offset = static_cast<uint32_t>(zip_.size());
    for (std::string* header : {&zip_, &central_}) {
      const bool local = header == &zip_;
      Put32(*header, local ? 0x04034b50 : 0x02014b50);
      if (!local) Put16(*header, 20);
      for (uint32_t v : {20u, 0u, deflate ? 8u : 0u, 0u, 0x21u}) Put16(*header, v);
      Put32(*header, crc);
      Put32(*header, static_cast<uint32_t>(packed.size()));
      Put32(*header, static_cast<uint32_t>(data.size()));
      Put16(*header, static_cast<uint32_t>(name.size()));
      Put16(*header, 0);
      if (!local) {
        for (int i = 0; i < 3; ++i) Put16(*header, 0);
        Put32(*header, 0);
        Put32(*header, offset);
      }
      *header += name;
      if (local) *header += packed;
    }
    ++count_;
  }

  // The length Finish would return now: the end record adds 4+4+2+2+4+4+2 = 22 bytes, which is
  // also the size of an archive without entries.
  size_t Size() const { return zip_.size() + central_.size() + 22; }

  std::string Finish() {
    std::string zip = std::move(zip_);
    const auto centralOffset = static_cast<uint32_t>(zip.size());
    zip += central_;
    Put32(zip, 0x06054b50);
    Put32(zip, 0);
    Put16(zip, count_);
    Put16(zip, count_);
    Put32(zip, static_cast<uint32_t>(central_.size()));
    Put32(zip, centralOffset);
    Put16(zip, 0);
    return zip;
  }

 private:
  static void Put16(std::string& out, uint32_t v) {
    out.push_back(static_cast<char>(v));
    out.push_back(static_cast<char>(v >> 8));
  }
  // Low half first, and low byte first within each half: 0x04034b50 becomes 50 4B 03 04.
  static void Put32(std::string& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
  }
  static std::string RawDeflate(const std::string& data) {
    z_stream stream{};
    // Negative window bits make zlib write a bare deflate stream, without its own header and
    // checksum, as ZIP method 8 expects.
    deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // Room for the worst case lets a single Z_FINISH call complete; the resize below then cuts the
    // string to the bytes written.
    std::string out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
  }

  std::string zip_;
  std::string central_;
  uint32_t count_ = 0;
};

}  // namespace quorel::bench
