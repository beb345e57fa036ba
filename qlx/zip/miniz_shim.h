// The few miniz calls the ZIP reader uses, served by zlib (miniz is not packaged here).
// Names and contracts follow miniz so callers read as they would over miniz itself.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qlx::miniz {

using mz_ulong = unsigned long;

inline constexpr mz_ulong MZ_CRC32_INIT = 0;

// CRC-32 (the ZIP polynomial) of `buf_len` bytes, continuing from `crc`.
mz_ulong mz_crc32(mz_ulong crc, const unsigned char* ptr, std::size_t buf_len);

inline constexpr std::size_t TINFL_DECOMPRESS_MEM_TO_MEM_FAILED = static_cast<std::size_t>(-1);

// Inflates a raw deflate stream (no zlib header) into `out`. Returns the number of bytes
// written, or TINFL_DECOMPRESS_MEM_TO_MEM_FAILED when the stream is corrupt, ends before
// its final block, or needs more than `out_len` bytes. Bytes after the stream's end are
// ignored. `flags` is accepted for miniz's signature and must be 0.
std::size_t tinfl_decompress_mem_to_mem(void* out, std::size_t out_len, const void* src,
                                        std::size_t src_len, int flags);

}  // namespace qlx::miniz
