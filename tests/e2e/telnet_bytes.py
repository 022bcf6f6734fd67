"""A telnet caller's side of the stream, shared by the end-to-end rigs: the door's data with its
telnet commands taken out, each negotiation handed to an answer."""

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240


def strip_telnet(buf, answer):
    """The data in buf and what is left of a command cut off at its end; answer(verb, option)
    is called for each DO, DONT, WILL and WONT."""
    out = bytearray()
    i = 0
    while i < len(buf):
        b = buf[i]
        if b != IAC:
            out.append(b)
            i += 1
            continue
        if i + 1 >= len(buf):
            break
        cmd = buf[i + 1]
        if cmd == IAC:
            out.append(IAC)
            i += 2
        elif cmd in (DO, DONT, WILL, WONT):
            if i + 2 >= len(buf):
                break
            answer(cmd, buf[i + 2])
            i += 3
        elif cmd == SB:
            end = buf.find(bytes([IAC, SE]), i)
            if end < 0:
                break
            i = end + 2
        else:
            i += 2
    return bytes(out), buf[i:]
