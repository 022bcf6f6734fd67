/*
 * Wraps a DOS text file so that callers never handle an error code: FailOn gets the result of each
 * open, close, read and end test, and a nonzero one stops the program.
 */
#include "sound/script_text_file.h"

#include "machine/pc.h"
#include "runtime/dos_calls.h"

namespace sound {

ScriptTextFile::ScriptTextFile(runtime::DosCalls& dos, std::string_view path)
    : dos_(dos), path_(path), file_(dos) {}

void ScriptTextFile::FailOn(uint16_t error) {
  if (error != 0) dos_.machine().run_error(error);
}

void ScriptTextFile::Open() {
  // RewindSoundScriptAtEnd calls this while the file is still open.
  if (file_.IsOpen()) Close();
  FailOn(file_.Open(path_));
}

void ScriptTextFile::Close() {
  if (file_.IsOpen()) FailOn(file_.Close());
}

bool ScriptTextFile::AtEnd() {
  const bool at_end = file_.Eof();
  FailOn(file_.ReadError());
  return at_end;
}

std::string ScriptTextFile::ReadLine(std::size_t limit) {
  std::string line = file_.ReadLine(limit);
  FailOn(file_.ReadError());
  return line;
}

}  // namespace sound
