#pragma once
// !CHIRP's play: the script once from top to bottom with the single-pass player. A key
// waiting after a tone ends the play; the keys that stopped it are taken from the keyboard.

#include <string_view>

namespace runtime {
class ConsoleFacility;
class DosCalls;
}  // namespace runtime

namespace chirp {

enum class PlayEnd { ScriptEnd, KeyPressed };

// A failure to open or read the script is a run-time error of its DOS code.
PlayEnd PlaySoundScript(runtime::ConsoleFacility& crt, runtime::DosCalls& dos,
                        std::string_view name);

}  // namespace chirp
