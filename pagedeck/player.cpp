/*
 * Draws the title screen and runs the menu loop until Esc. Main keeps a position on a four-place
 * bar, and PullDownMenu gives it the key that decides whether to leave or to move along. Enter
 * runs the chosen item from inside the pull-down menu, which then puts its own picture back from
 * action_copy and carries on. StartUp has to come first, since everything drawn here relies on the
 * console's window and attribute.
 */
#include "pagedeck/player.h"

#include <array>

#include "machine/pc.h"
#include "runtime/text_colours.h"

namespace pagedeck {
namespace {

constexpr const char* kTitle = " External Page File Player for RemoteAccess ";
constexpr const char* kSubtitle = " PAGEDECK - a player for page sound files ";
// The order must match the cases in RunMenuItem, which gets the position counted from 1: Thanks is
// 1, About 2, Play 3.
constexpr std::array<const char*, 3> kItems = {"   Thanks  ", "   About   ", "   Play    "};

}  // namespace

// The toolkit and the picker are handed references to the modules before them, so the declaration
// order in the class has to stay as it is.
Player::Player(machine::Pc& machine)
    : m(machine), crt(machine), dos(machine), toolkit(crt), picker(crt, dos, toolkit) {}

int Player::Run() {
  return m.run([this] { Main(); });
}

void Player::StartUp() {
  crt.Start();
  toolkit.HideCursor();
  DrawTitleScreen();
}

void Player::DrawTitleScreen() {
  crt.SetTextAttr(runtime::LightGray);
  crt.ClearWindow();
  // A full 80-column row wraps the cursor to the next row; as row 24 is the last one filled, a
  // 25-row screen does not scroll.
  for (int row = 2; row <= 23; ++row) {
    crt.GotoXY(1, row);
    crt.Write(RepeatChar(kScreenCols, 0xB1));
  }
  crt.SetTextAttr(runtime::Blue);
  crt.GotoXY(1, 2);
  crt.Write(RepeatChar(kScreenCols, 0xCD));
  crt.GotoXY(1, 24);
  crt.Write(RepeatChar(kScreenCols, 0xC4));
  crt.SetTextAttr(runtime::TextAttr(runtime::Black, runtime::LightGray));
  crt.GotoXY(16, 15);
  crt.Write(kTitle);
  crt.GotoXY(17, 17);
  crt.Write(kSubtitle);
  crt.SetTextAttr(runtime::Cyan);
  crt.GotoXY(1, 1);
  std::string bar = "      Player";
  bar.resize(70, ' ');
  crt.Write(bar);
}

void Player::Main() {
  StartUp();
  // Only the first position has a menu; the others pass the key on, so Left and Right come
  // round to the menu again at once.
  MenuPosition = 1;
  do {
    // MenuKey keeps its value at the other positions, so one Left steps through 1, 4, 3, 2 and
    // back to 1 before a key is read again.
    if (MenuPosition == 1) MenuKey = PullDownMenu();
    if (MenuKey == kKeyLeft) {
      MenuPosition = MenuPosition == 1 ? 4 : static_cast<uint8_t>(MenuPosition - 1);
    }
    if (MenuKey == kKeyRight) {
      MenuPosition = MenuPosition == 4 ? 1 : static_cast<uint8_t>(MenuPosition + 1);
    }
  } while (MenuKey != kKeyEsc);
  crt.SetTextAttr(runtime::LightGray);
  crt.ClearWindow();
  toolkit.RestoreCursor();
}

uint8_t Player::PullDownMenu() {
  toolkit.CopyScreenTo(menu_copy);
  toolkit.SetFore(1);
  toolkit.SetBack(3);
  crt.GotoXY(5, 1);
  crt.Write(" Player ");
  toolkit.FramedBox(5, 2, 17, 6, 11, 0);
  SelectedItem = 1;
  for (;;) {
    // All items are redrawn on each pass, so a moved highlight also clears the old one. Items 1 to
    // 3 land on rows 3 to 5, inside the box on rows 2 to 6.
    for (std::size_t item = 1; item <= kItems.size(); ++item) {
      if (item == SelectedItem) {
        toolkit.HighlightColours();
      } else {
        toolkit.NormalColours();
      }
      crt.GotoXY(6, static_cast<int>(2 + item));
      crt.Write(kItems.at(item - 1U));
    }
    uint8_t key = crt.ReadKey();
    if (key == kKeyEnter) {
      toolkit.CopyScreenTo(action_copy);
      RunMenuItem(SelectedItem);
      // An item may leave a smaller window behind, and the menu's GotoXY calls count from the
      // window's corner.
      crt.SetWindow(1, 1, kScreenCols, kScreenRows);
      toolkit.CopyScreenFrom(action_copy);
    }
    // Such a key takes two reads, the marker and then the scan code; left unread, the scan code
    // would pass for a key of its own on the next pass.
    if (key == runtime::kKeyExtended) {
      key = crt.ReadKey();
      if (key == kKeyDown && SelectedItem < kItems.size()) ++SelectedItem;
      if (key == kKeyUp && SelectedItem > 1) --SelectedItem;
    }
    // Plain "K" and "M" close the menu as Left and Right do.
    if (key == kKeyEsc || key == kKeyRight || key == kKeyLeft) {
      toolkit.CopyScreenFrom(menu_copy);
      return key;
    }
  }
}

void Player::RunMenuItem(uint8_t item) {
  switch (item) {
    case 1:
      InformationBox();
      break;
    case 2:
      AboutBox();
      break;
    default:
      Play();
      break;
  }
}

}  // namespace pagedeck
