// Play: the picker on the current directory's scripts, then the playback window.

#include "machine/pc.h"
#include "pagedeck/player.h"
#include "runtime/text_colours.h"
#include "runtime/utilities.h"
#include "sound/sound_script.h"

namespace pagedeck {

uint8_t Player::SecondsField() {
  machine::Regs r;
  r.ax.set_h(0x2C);
  m.intr(0x21, r);
  return r.dx.h();
}

void Player::Play() {
  toolkit.CopyScreenTo(menu_copy);
  toolkit.FramedBox(5, 2, 17, 6, 1, 0);
  toolkit.StoreScreen();
  // A directory longer than the mask has room for is cut, and its listing then fails.
  const std::string directory = runtime::Cut(dos.CurrentDirectory(), 32);
  const std::string mask = directory + (directory.ends_with('\\') ? "" : "\\") + "*.SND";
  const PickResult picked = picker.PickFile(mask, 0x0B, 0x07, 30, 4, 15, true);
  if (!picked.chosen) return;
  toolkit.LoadScreen();
  PlaybackWindow(picked.path);
  toolkit.CopyScreenFrom(menu_copy);
}

void Player::PlaybackWindow(const std::string& path) {
  ScreenCopy own{};
  toolkit.CopyScreenTo(own);
  toolkit.OpenTitledWindow(17, 11, 62, 15, 14, 1, 11, 0, path);
  crt.SetTextAttr(runtime::LightGray);
  crt.ClearWindow();
  crt.GotoXY(2, 2);
  crt.SetTextAttr(runtime::TextAttr(runtime::Blue, runtime::Green));
  crt.Write(RepeatChar(40, 0xB0));
  crt.GotoXY(2, 2);
  toolkit.SetFore(12);

  Countdown = kPlaybackSteps;
  LastSeconds = SecondsField();
  sound::SoundScript script = sound::OpenSoundScript(dos, path, sound::SoundPlayer::Looping);
  // Keys and the clock are looked at only between lines: a long tone delays both.
  for (;;) {
    sound::PlayNextSoundLine(script);
    LastKey = 0;
    if (crt.KeyPressed()) {
      LastKey = sound::UpCaseLetter(crt.ReadKey());
      if (LastKey == 'C') break;  // F9's scan code reads as "C" too
    }
    const uint8_t seconds = SecondsField();
    if (seconds != LastSeconds) {
      LastSeconds = seconds;
      --Countdown;
      crt.WriteChar(0xDB);
    }
    sound::RewindSoundScriptAtEnd(script);
    if (LastKey == kKeyEsc || Countdown == 0) break;
  }
  if (playback_ending) playback_ending();
  sound::CloseSoundScript(script);
  toolkit.CloseWindow();
  crt.SetWindow(1, 1, kScreenCols, kScreenRows);
  toolkit.CopyScreenFrom(own);
}

}  // namespace pagedeck
