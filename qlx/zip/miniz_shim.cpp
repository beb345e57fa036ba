/*
 * Serves CRC-32 and one-shot raw inflation through zlib, whose 32-bit counts are bridged by loops
 * that hand over at most kZlibChunk bytes at a time. No state survives a call: the checksum
 * travels through its argument and result, and the zlib stream lives and ends inside the function.
 */
#include "qlx/zip/miniz_shim.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace qlx::miniz {
namespace {

// zlib counts in 32-bit units; larger buffers are fed in pieces of this size.
constexpr std::size_t kZlibChunk = std::numeric_limits<uInt>::max();

uInt NextChunk(std::size_t remaining) {
  return static_cast<uInt>(std::min(remaining, kZlibChunk));
}

}  // namespace

mz_ulong mz_crc32(mz_ulong crc, const unsigned char* ptr, std::size_t buf_len) {
  uLong value = crc;
  while (buf_len > 0) {
    // A 5 GiB buffer goes as 4294967295 and then 1073741825 bytes, each call continuing from the
    // last value. A length of zero returns `crc` as given without touching `ptr`.
    const uInt n = NextChunk(buf_len);
    value = ::crc32(value, ptr, n);
    ptr += n;
    buf_len -= n;
  }
  return value;
}

std::size_t tinfl_decompress_mem_to_mem(void* out, std::size_t out_len, const void* src,
                                        std::size_t src_len, int flags) {
  if (flags != 0) return TINFL_DECOMPRESS_MEM_TO_MEM_FAILED;
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return TINFL_DECOMPRESS_MEM_TO_MEM_FAILED;

  // zlib wants somewhere to write even when nothing is expected; a stream that produces
  // a byte into it has outgrown the caller's buffer.
  unsigned char spare = 0;
  auto* next_out = out_len > 0 ? static_cast<unsigned char*>(out) : &spare;
  std::size_t out_left = out_len > 0 ? out_len : 1;
  auto* next_in = static_cast<const unsigned char*>(src);
  std::size_t in_left = src_len;

  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_in = const_cast<unsigned char*>(next_in);
    stream.avail_in = NextChunk(in_left);
    stream.next_out = next_out;
    stream.avail_out = NextChunk(out_left);
    const uInt given_in = stream.avail_in;
    const uInt given_out = stream.avail_out;
    status = inflate(&stream, Z_NO_FLUSH);
    const std::size_t used_in = given_in - stream.avail_in;
    const std::size_t used_out = given_out - stream.avail_out;
    next_in += used_in;
    in_left -= used_in;
    next_out += used_out;
    out_left -= used_out;
    // With no progress on either side another round would repeat the same call, so this ends the
    // loop.
    if (status == Z_OK && used_in == 0 && used_out == 0) status = Z_BUF_ERROR;
  }
  const std::size_t written = (out_len > 0 ? out_len : 1) - out_left;
  inflateEnd(&stream);
  if (status != Z_STREAM_END) return TINFL_DECOMPRESS_MEM_TO_MEM_FAILED;
  // Only the spare byte can make this true: with out_len 0 and one byte produced, 1 > 0.
  if (written > out_len) return TINFL_DECOMPRESS_MEM_TO_MEM_FAILED;
  return written;
}

}  // namespace qlx::miniz
