"""What the sysop console's end-to-end tests share: a door started as a BBS starts it (the
caller on its stdio or on a socket it hands over, no terminal), the caller's screen, and
natterby-sysop in a pseudo-terminal read back through pyte."""

import os
import pty
import shutil
import tempfile
import select
import socket
import struct
import subprocess
import fcntl
import termios
import time

from session import Session, SocketSession, wait_until  # noqa: F401 (wait_until: the tests')

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = os.environ.get("NATTERBY_BIN", os.path.join(HERE, "../../build"))
NATTERBY = os.path.abspath(os.path.join(BIN, "door", "natterby"))
SYSOP = os.path.abspath(os.path.join(BIN, "sysop", "natterby-sysop"))
SAMPLES = os.path.abspath(os.path.join(HERE, "..", "..", "samples"))


def as_user(name):
    """The command prefix that runs a program as that local user, with its groups."""
    import pwd
    entry = pwd.getpwnam(name)
    return ["setpriv", f"--reuid={entry.pw_uid}", f"--regid={entry.pw_gid}", "--init-groups"]


def base_env(sysop_dir, **extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("NATTERBY_")}
    env.update(RA=".", NATTERBY_SPEAKER="none", NATTERBY_SYSOP_SPEAKER="none",
               NATTERBY_SYSOP_DIR=sysop_dir, TERM="xterm-256color", LANG="C.UTF-8",
               LC_ALL="C.UTF-8")
    # The page log, the alerts' settings and the like stay in the test's folder.
    home = os.path.dirname(os.path.abspath(sysop_dir))
    env.update(XDG_STATE_HOME=os.path.join(home, "state"), XDG_CONFIG_HOME=os.path.join(home, "config"))
    env.pop("SSH_CONNECTION", None)
    env.pop("SSH_TTY", None)
    env.update(extra)
    return env


class Caller(SocketSession):
    """The caller's end of the line: a raw byte stream (the BBS speaks telnet in front of it),
    drawn on its own screen."""

    what = "the caller's screen"

    def __init__(self, sock):
        super().__init__(sock, charset="cp437")

    def type(self, text):
        for c in text.encode("cp437"):
            self.sock.sendall(bytes([c]))
            time.sleep(0.01)


class Door:
    """NATTERBY as a BBS starts it for one caller: no terminal, no console setting."""

    def __init__(self, env, node, user="Ann Lee", line="stdio", run_as=None):
        # A folder of its own: a door killed mid-shell leaves its screen dump there, not in samples.
        self.folder = tempfile.mkdtemp(prefix="natterby-door-")
        for name in ("CONFIG.RA", "PAGE.SND"):
            shutil.copy(os.path.join(SAMPLES, name), self.folder)
        prefix = []
        if run_as is not None:  # a local user's name: the door runs as that user (tests as root)
            shutil.chown(self.folder, user=run_as)
            for name in os.listdir(self.folder):
                shutil.chown(os.path.join(self.folder, name), user=run_as)
            prefix = as_user(run_as)
        self.bbs_end, door_end = socket.socketpair()
        args = [NATTERBY, "/P=1", "/B=38400", f"/N={node}", "/T=30", "/S=PAGE.SND",
                "/U=" + user.split()[0]] + user.split()[1:]
        if line == "stdio":
            io = dict(stdin=door_end, stdout=door_end)
            com1 = "stdio"
        else:  # a socket the BBS hands over on a descriptor of its choice
            io = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                      pass_fds=(door_end.fileno(),))
            com1 = f"fd:{door_end.fileno()},raw"
        self.proc = subprocess.Popen(prefix + args, cwd=self.folder, env=dict(env, NATTERBY_COM1=com1,
                                                                     NATTERBY_FOSSIL="yes"),
                                     stderr=subprocess.PIPE, **io)
        door_end.close()
        self.caller = Caller(self.bbs_end)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.bbs_end.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def errors(self):
        return self.proc.stderr.read().decode("utf-8", "replace")


class FdSession(Session):
    """A pseudo-terminal's master the test reads itself."""

    def __init__(self, fd, **kwargs):
        super().__init__(**kwargs)
        self.fd = fd

    def receive(self, seconds):
        if not select.select([self.fd], [], [], seconds)[0]:
            return None
        try:
            return os.read(self.fd, 65536)
        except OSError:
            return b""


class SysopClient(FdSession):
    """natterby-sysop in a pseudo-terminal of 80 x rows, its screen read back through pyte."""

    what = "the sysop's screen"

    def __init__(self, env, args=(), rows=26, prefix=()):
        pid, fd = pty.fork()
        if pid == 0:
            argv = list(prefix) + [SYSOP] + list(args)
            os.execvpe(argv[0], argv, env)
        self.pid = pid
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, 80, 0, 0))
        super().__init__(fd, rows=rows)
        self.status = None

    def pump(self, seconds=0.05):
        super().pump(seconds)
        if self.closed:
            self.reap()

    def reap(self):
        if self.status is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = os.waitstatus_to_exitcode(status)
        return self.status

    def rows(self, first=0, last=None):
        return self.screen.display[first:last]

    def type(self, data):
        os.write(self.fd, data)
        time.sleep(0.02)

    def close(self):
        if self.reap() is None:
            os.kill(self.pid, 9)
            os.waitpid(self.pid, 0)
        os.close(self.fd)


def door_row(client, node):
    """The overview's row for a node, or None."""
    for line in client.screen.display[4:-2]:
        fields = line[1:].split()
        if fields and fields[0] == str(node):
            return line
    return None


def sysop_list(env, prefix=()):
    return subprocess.run(list(prefix) + [SYSOP, "--list"], env=env, capture_output=True,
                          text=True, timeout=30)
