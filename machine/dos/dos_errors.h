/*
 * Names the error numbers that the DOS file calls hand back to a program. Programs compare AX with
 * these values themselves, so they are fixed and the gaps between them must stay. dos_files.cpp
 * returns 0 for success, a value no error here may take.
 */
#pragma once
// DOS error codes as int 21h returns them in AX with carry set.

#include <cstdint>

namespace machine::dos::error {

inline constexpr uint16_t kInvalidFunction = 1;
inline constexpr uint16_t kFileNotFound = 2;
inline constexpr uint16_t kPathNotFound = 3;
inline constexpr uint16_t kTooManyOpenFiles = 4;
inline constexpr uint16_t kAccessDenied = 5;
inline constexpr uint16_t kInvalidHandle = 6;
inline constexpr uint16_t kMemoryBlocksDestroyed = 7;
inline constexpr uint16_t kInsufficientMemory = 8;
inline constexpr uint16_t kInvalidBlock = 9;
inline constexpr uint16_t kBadEnvironment = 10;
inline constexpr uint16_t kBadFormat = 11;
inline constexpr uint16_t kInvalidAccess = 12;
inline constexpr uint16_t kInvalidData = 13;
inline constexpr uint16_t kInvalidDrive = 15;
inline constexpr uint16_t kNoMoreFiles = 18;
inline constexpr uint16_t kGeneralFailure = 31;
inline constexpr uint16_t kDuplicateRedirection = 85;

}  // namespace machine::dos::error
