#pragma once
// Fields of the BIOS data area (segment 0040h) and the fixed places of the PC's memory map.

#include <cstdint>

#include "machine/far_ptr.h"

namespace machine::bda {

inline constexpr uint16_t kSeg = 0x0040;

inline constexpr FarPtr at(uint16_t off) {
  return FarPtr{kSeg, off};
}

inline constexpr uint16_t kComBase = 0x0000;        // 4 words: COM1..COM4 I/O base, 0 = absent
inline constexpr uint16_t kEquipment = 0x0010;      // word; bits 4-5: 10b colour 80x25, 11b mono
inline constexpr uint16_t kKbdFlags = 0x0017;       // byte: shift states
inline constexpr uint16_t kKbdHead = 0x001A;        // word: offset of the next key to read
inline constexpr uint16_t kKbdTail = 0x001C;        // word: offset of the next free slot
inline constexpr uint16_t kKbdBuffer = 0x001E;      // 16 words, the key ring
inline constexpr uint16_t kKbdBufferEnd = 0x003E;   // one past the ring
inline constexpr uint16_t kVideoMode = 0x0049;      // byte
inline constexpr uint16_t kVideoColumns = 0x004A;   // word
inline constexpr uint16_t kVideoPageSize = 0x004C;  // word, bytes of one page
inline constexpr uint16_t kCursorPos = 0x0050;    // 8 words, page n: high row, low column (from 0)
inline constexpr uint16_t kCursorShape = 0x0060;  // word: high start line, low end line
inline constexpr uint16_t kActivePage = 0x0062;   // byte
inline constexpr uint16_t kCrtcBase = 0x0063;     // word: 3D4h colour, 3B4h mono
inline constexpr uint16_t kTimerTicks = 0x006C;   // dword, ticks since midnight
inline constexpr uint16_t kTimerOverflow = 0x0070;  // byte, set when midnight passed
inline constexpr uint16_t kBreakFlag = 0x0071;      // byte, bit 7 set by Ctrl-Break
inline constexpr uint16_t kKbdBufStart = 0x0080;    // word: ring start offset (PC/AT)
inline constexpr uint16_t kKbdBufEndPtr = 0x0082;   // word: ring end offset (PC/AT)
inline constexpr uint16_t kVideoRows = 0x0084;      // byte: rows on screen minus one

}  // namespace machine::bda

namespace machine::memmap {

inline constexpr uint16_t kColourVideoSeg = 0xB800;
inline constexpr uint16_t kMonoVideoSeg = 0xB000;
inline constexpr uint16_t kDosDataSeg = 0x0070;      // DOS's own tables: upper-case table, etc.
inline constexpr uint16_t kEnvironmentSeg = 0x0100;  // the program's environment block
inline constexpr uint16_t kPspSeg = 0x0900;          // the running program's PSP
inline constexpr uint16_t kProgramDataSeg = 0x0910;  // the program's own data, after its PSP
inline constexpr uint16_t kHeapSeg = 0x2000;         // start of the program's heap
inline constexpr uint16_t kMemoryTopSeg = 0xA000;    // end of conventional memory
inline constexpr uint16_t kServiceSeg = 0xF000;      // machine's own service entry points
inline constexpr uint16_t kHandlerSeg = 0xE000;      // program-installed handlers

}  // namespace machine::memmap
