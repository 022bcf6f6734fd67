#pragma once
// The layout of the program's own data segment, which follows its PSP as its image would: the
// buffers its DOS and host-link calls pass. The small buffers come first, so that a run which
// only names files and tells the host its texts writes no page beyond the PSP's own.

#include <cstddef>
#include <cstdint>

namespace runtime::program_data {

inline constexpr uint16_t kPathBuffer = 0x0000;  // 256 bytes: an ASCIIZ path
inline constexpr uint16_t kSearchDta = 0x0100;   // 43 bytes: the DTA of a file search
inline constexpr uint16_t kTextBuffer = 0x0200;  // 256 bytes: a length-prefixed host-link text
inline constexpr uint16_t kIoBuffer = 0x0300;    // the rest: file reads and writes
inline constexpr std::size_t kIoBufferSize = 0x10000 - kIoBuffer;

}  // namespace runtime::program_data
