"""The screen a terminal shows, read back by pyte, with the REP sequence (CSI n b) that
ncurses uses for runs of one character."""

import pyte


class Screen(pyte.Screen):
    """pyte's screen with REP: the last character drawn, again n times."""

    _last = " "

    def draw(self, data):
        super().draw(data)
        if data:
            self._last = data[-1]

    def repeat_last(self, count=1):
        super().draw(self._last * max(count, 1))


class Stream(pyte.ByteStream):
    csi = dict(pyte.ByteStream.csi, b="repeat_last")
    events = pyte.ByteStream.events | {"repeat_last"}
