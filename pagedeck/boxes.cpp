// The information box and the about box of the pull-down menu.

#include "pagedeck/player.h"
#include "runtime/text_colours.h"

namespace pagedeck {
namespace {

constexpr const char* kInformation =
    "\r\n"
    "  Hi there, I hope you find this program useful\r\n"
    "  It's FREE,Also !CHIRP.EXE for command line play of sound files,\r\n"
    "  Handy for Batch file use\r\n"
    "\r\n"
    "                                                         -Quorvin";

// Rows 2 to 8 of the about box; no line end after the last, which would scroll the box.
constexpr const char* kAbout =
    "           PAGEDECK 1.0\r\n"
    "\r\n"
    "  Plays a page sound script on\r\n"
    "  the PC speaker, chosen from\r\n"
    "  the *.SND files of a folder.\r\n"
    "\r\n"
    "  Part of the Natterby suite.";

}  // namespace

void Player::InformationBox() {
  // A click to say the box is opening.
  crt.NoSound();
  crt.Sound(6000);
  crt.Delay(10);
  crt.NoSound();
  toolkit.FramedBox(5, 2, 17, 6, 1, 0);  // the menu's frame dims while the box is open
  toolkit.OpenTitledWindow(6, 9, 75, 16, 14, 1, 11, 0, " Information ");
  crt.SetTextAttr(runtime::LightGray);
  crt.ClearWindow();
  crt.Write(kInformation);
  crt.ReadKey();
  toolkit.CloseWindow();
}

void Player::AboutBox() {
  toolkit.FramedBox(5, 2, 17, 6, 1, 0);
  toolkit.OpenTitledWindow(22, 5, 56, 14, 14, 1, 11, 0, " About ");
  crt.SetTextAttr(runtime::LightGray);
  crt.ClearWindow();
  crt.GotoXY(2, 1);
  crt.WriteLine();
  crt.Write(kAbout);
  toolkit.GlintSweep(22, 5, 56, 14, 0x1E);
  crt.ReadKey();
  toolkit.CloseWindow();
}

}  // namespace pagedeck
