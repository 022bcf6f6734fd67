"""The screen a terminal shows, read back by pyte, with the REP sequence (CSI n b) that
ncurses uses for runs of one character, and the scrolls (CSI n S, CSI n T) it uses when lines
move up or down within a scrolling region."""

import pyte
from pyte.screens import Margins


class Screen(pyte.Screen):
    """pyte's screen with REP (the last character drawn, again n times) and SU/SD."""

    _last = " "

    def draw(self, data):
        super().draw(data)
        if data:
            self._last = data[-1]

    def repeat_last(self, count=1):
        super().draw(self._last * max(count, 1))

    def _scroll(self, count, up):
        top, bottom = self.margins or Margins(0, self.lines - 1)
        x, y = self.cursor.x, self.cursor.y
        self.cursor.y = bottom if up else top
        for _ in range(max(count, 1)):
            if up:
                self.index()
            else:
                self.reverse_index()
        self.cursor.x, self.cursor.y = x, y

    def scroll_up(self, count=1):
        self._scroll(count, True)

    def scroll_down(self, count=1):
        self._scroll(count, False)


class Stream(pyte.ByteStream):
    csi = dict(pyte.ByteStream.csi, b="repeat_last", S="scroll_up", T="scroll_down")
    events = pyte.ByteStream.events | {"repeat_last", "scroll_up", "scroll_down"}


class ColourScreen(Screen):
    """The same, with the bright colours (SGR 90-97 and 100-107) as colours of their own:
    pyte takes them for bold and keeps the bold through later colour changes, so that cells
    of one colour drawn in two orders would differ."""

    def select_graphic_rendition(self, *attrs):
        if any(a in (38, 48) for a in attrs):
            super().select_graphic_rendition(*attrs)
            return
        for a in attrs or (0,):
            if 90 <= a <= 97 or 100 <= a <= 107:
                key = "fg" if a < 100 else "bg"
                super().select_graphic_rendition(a - 60)
                colour = getattr(self.cursor.attrs, key)
                self.cursor.attrs = self.cursor.attrs._replace(**{key: "bright" + colour})
            else:
                super().select_graphic_rendition(a)
