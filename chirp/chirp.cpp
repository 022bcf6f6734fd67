/*
 * Runs the program in one pass: clears the screen, opens CON for messages, takes the script's name
 * from the first argument and plays it. Without an argument, or when the script does not open, it
 * writes a message and returns normally.
 */
#include "chirp/chirp.h"

#include "chirp/play_script.h"
#include "machine/pc.h"
#include "sound/sound_line.h"

namespace chirp {
namespace {

constexpr std::size_t kNameLimit = 255;
constexpr uint8_t kReadAccess = 0;

}  // namespace

// con_ keeps a reference to dos_, so dos_ has to stay declared before it in the class.
Chirp::Chirp(machine::Pc& m) : m_(m), crt_(m), dos_(m), con_(dos_) {}

int Chirp::Run() {
  return m_.run([this] { Main(); });
}

void Chirp::Main() {
  crt_.Start();
  // Cleared in every case, the usage message too starts at the top of a blank screen.
  crt_.ClearWindow();
  con_.Open();
  if (m_.arguments().empty()) {
    con_.WriteLine(kUsage);
    return;
  }
  ScriptName = m_.arguments().front().substr(0, kNameLimit);
  // Tested first because PlaySoundScript turns a failed open into a run-time error instead of this
  // message.
  if (!ScriptExists(ScriptName)) {
    con_.WriteLine(MissingScriptMessage(ScriptName));
    return;
  }
  PlaySoundScript(crt_, dos_, ScriptName);
}

bool Chirp::ScriptExists(std::string_view name) {
  if (name.empty()) return false;
  const runtime::DosResult opened = dos_.Open(name, kReadAccess);
  if (!opened.ok()) return false;
  dos_.Close(opened.value);
  return true;
}

// page.snd is reported as PAGE.SND; the name that is opened keeps its case.
std::string MissingScriptMessage(std::string_view name) {
  std::string upper;
  upper.reserve(name.size());
  for (const char c : name) {
    upper.push_back(static_cast<char>(sound::UpCaseLetter(static_cast<uint8_t>(c))));
  }
  return "Error: " + upper + " does not exist!";
}

}  // namespace chirp
