/*
 * Writes message lines to CON through one DOS handle; Open has to come before WriteLine, since
 * handle_ starts as 0, which is DOS's standard input.
 */
#include "chirp/con_output.h"

#include <span>
#include <string>

#include "machine/pc.h"
#include "runtime/dos_calls.h"

namespace chirp {
namespace {

constexpr uint8_t kWriteAccess = 1;

}  // namespace

void ConOutput::Open() {
  const runtime::DosResult con = dos_.Open("CON", kWriteAccess);
  if (!con.ok()) dos_.machine().run_error(con.error);
  handle_ = con.value;
}

void ConOutput::WriteLine(std::string_view text) {
  // Text and line end are joined so that they go out in a single DOS write.
  const std::string line = std::string(text) + "\r\n";
  const auto* bytes = reinterpret_cast<const uint8_t*>(line.data());
  const runtime::DosResult written =
      dos_.Write(handle_, std::span<const uint8_t>(bytes, line.size()));
  if (!written.ok()) dos_.machine().run_error(written.error);
}

}  // namespace chirp
