"""The Debian package as a sysop gets it: built with the standard tools in a clean copy of the
tree (no build folder, no network), lintian-clean, and working when unpacked: the door's usage
and version, a local call on the installed sample files, every installed man page. Then
`cmake --install` of the same build puts the same files in the same places under a prefix.

Slow (a whole package build): run by `scripts/check package`, not by ctest.
NATTERBY_PACKAGE_DIR keeps the build there instead of in a temporary folder;
PACKAGE_UNIT_TESTS=0 builds it without its unit tests (the nocheck build option)."""

import gzip
import os
import re
import shutil
import subprocess

import pytest

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "../.."))


def project_version():
    with open(os.path.join(SOURCE, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(natterby VERSION ([0-9.]+)", f.read()).group(1)


@pytest.fixture(scope="module")
def built(tmp_path_factory):
    """The tree's tracked files as they are now, copied and built into the package."""
    for tool in ("dpkg-buildpackage", "lintian", "man", "scdoc"):
        if shutil.which(tool) is None:
            pytest.fail(f"{tool} is not installed (scripts/install-deps installs it)")
    work = os.environ.get("NATTERBY_PACKAGE_DIR") or str(tmp_path_factory.mktemp("package"))
    tree = os.path.join(work, "natterby")
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(tree)
    files = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                           cwd=SOURCE, capture_output=True, check=True).stdout.split(b"\0")
    for name in filter(None, files):
        src = os.path.join(SOURCE, name.decode())
        if os.path.lexists(src):
            dst = os.path.join(tree, name.decode())
            os.makedirs(os.path.dirname(dst), exist_ok=True)
            shutil.copy2(src, dst, follow_symlinks=False)
    options = f"parallel={os.environ.get('PACKAGE_JOBS', '4')}"
    env = dict(os.environ, DEB_BUILD_OPTIONS=options)
    if os.environ.get("PACKAGE_UNIT_TESTS", "1") == "0":
        # The unit tests left out of the package build (scripts/check runs them in its own step).
        env.update(DEB_BUILD_OPTIONS=options + " nocheck", DEB_BUILD_PROFILES="nocheck")
    log = os.path.join(work, "build.log")
    with open(log, "wb") as out:
        status = subprocess.run(["dpkg-buildpackage", "-us", "-uc", "-b"], cwd=tree, env=env,
                                stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    assert status.returncode == 0, f"dpkg-buildpackage failed; see {log}"
    arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                          check=True).stdout.strip()
    deb = os.path.join(work, f"natterby_{project_version()}_{arch}.deb")
    changes = os.path.join(work, f"natterby_{project_version()}_{arch}.changes")
    assert os.path.exists(deb)
    unpacked = os.path.join(work, "unpacked")
    shutil.rmtree(unpacked, ignore_errors=True)
    subprocess.run(["dpkg", "-x", deb, unpacked], check=True)
    return {"work": work, "tree": tree, "deb": deb, "changes": changes, "root": unpacked,
            "arch": arch}


def test_lintian_finds_no_error_and_no_warning(built):
    result = subprocess.run(["lintian", "--fail-on", "error,warning", built["changes"]],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    assert not re.search(r"^[EW]: ", result.stdout, re.M), result.stdout


def test_the_package_says_what_it_needs(built):
    fields = subprocess.run(["dpkg-deb", "-f", built["deb"], "Section", "Depends", "Recommends"],
                            capture_output=True, text=True, check=True).stdout
    assert "Section: comm" in fields
    depends = re.search(r"^Depends: (.*)$", fields, re.M).group(1)
    # Loaded by name, so no shared-library scan can see them.
    for library in ("libtelnet2", "libtinfo6", "libncursesw6", "libcurl4"):
        assert library in depends
    assert "libasound2" in re.search(r"^Recommends: (.*)$", fields, re.M).group(1)


def test_the_copyright_file_covers_every_vendored_library():
    """Each third-party folder under web/static/vendor/ brings its DEP-5 stanza."""
    with open(os.path.join(SOURCE, "debian/copyright"), encoding="utf-8") as f:
        copyright_file = f.read()
    vendor = os.path.join(SOURCE, "web/static/vendor")
    for name in sorted(os.listdir(vendor)) if os.path.isdir(vendor) else []:
        with open(os.path.join(vendor, name, "copyright.dep5"), encoding="utf-8") as f:
            stanza = f.read().split("\n\n")[0]
        assert stanza in copyright_file, name


def run(root, program, *args, cwd=None, **env_extra):
    env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8", **env_extra)
    return subprocess.run([os.path.join(root, "usr/bin", program), *args], cwd=cwd, env=env,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=60)


def test_the_unpacked_programs_answer_help_and_version(built):
    root = built["root"]
    usage = run(root, "natterby", "--help")
    assert usage.returncode == 0
    assert b"Usage: natterby /S=PAGE.SND /F=C:\\PATH\\DOOR.SYS" in usage.stdout
    for program, name in (("natterby", "natterby"), ("pagedeck", "pagedeck"),
                          ("natterby-chirp", "!chirp"), ("natterby-sysop", "natterby-sysop")):
        version = run(root, program, "--version")
        assert version.returncode == 0
        assert version.stdout.decode() == f"{name} {project_version()}\n"


def test_a_local_call_on_the_installed_samples(built, tmp_path):
    samples = os.path.join(built["root"], "usr/share/natterby")
    assert sorted(os.listdir(samples)) == ["CONFIG.RA", "PAGE.SND"]
    wav = tmp_path / "page.wav"
    call = run(built["root"], "natterby", "/L", "/T=30", "/S=PAGE.SND", cwd=samples, RA=".",
               NATTERBY_CONSOLE="headless", NATTERBY_SPEAKER=f"wav:{wav}",
               NATTERBY_CHAT_LOG=str(tmp_path), NATTERBY_CLOCK="virtual:1996-02-03T10:00:00",
               NATTERBY_KEYS="{WAIT 1000}trying the package{ENTER}{WAIT 3000}s{WAIT 2000}"
                             "hello caller{WAIT 1000}{ESC}")
    assert call.returncode == 0, call.stdout + call.stderr
    assert b"Returning to BBS.." in call.stdout + call.stderr  # the last screen, as text
    logs = list(tmp_path.glob("chat-*.txt"))
    assert len(logs) == 1
    text = logs[0].read_text()
    assert "Reason: trying the package" in text and "sysop: hello caller" in text
    # The installed page sound played: tones, not a silent file.
    assert wav.stat().st_size > 44 + 22050


def test_every_installed_man_page_formats(built):
    mandir = os.path.join(built["root"], "usr/share/man")
    pages = sorted(os.path.join(d, f) for d, _, fs in os.walk(mandir) for f in fs)
    names = [os.path.basename(p) for p in pages]
    assert names == ["natterby-chirp.1.gz", "natterby-sysop.1.gz", "natterby-web.1.gz",
                     "natterby.1.gz", "pagedeck.1.gz", "natterby.7.gz"]
    for page in pages:
        shown = subprocess.run(["man", "--warnings", "-l", page], capture_output=True,
                               text=True, env=dict(os.environ, MANWIDTH="80", MAN_KEEP_STDERR="1"))
        assert shown.returncode == 0, page
        assert shown.stderr == "", page + ": " + shown.stderr
        assert "NAME" in shown.stdout and "SEE ALSO" in shown.stdout, page


def test_cmake_install_puts_the_same_files_in_the_same_places(built, tmp_path):
    build_dir = os.path.join(built["tree"], "obj-" + subprocess.run(
        ["dpkg-architecture", "-qDEB_HOST_GNU_TYPE"], capture_output=True, text=True,
        check=True).stdout.strip())
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", build_dir, "--prefix", str(prefix)], check=True,
                   capture_output=True)

    def listing(root):
        found = set()
        for d, _, fs in os.walk(root):
            for f in fs:
                found.add(re.sub(r"\.gz$", "", os.path.relpath(os.path.join(d, f), root)))
        return found

    packaged = listing(os.path.join(built["root"], "usr"))
    # The packaging's own: its changelog, copyright and lintian overrides.
    packaged -= {"share/doc/natterby/changelog", "share/doc/natterby/copyright",
                 "share/lintian/overrides/natterby"}
    assert listing(prefix) == packaged
    # The units name the programs under the prefix they were installed to.
    unit = (prefix / "lib/systemd/user/natterby-sysop-watch.service").read_text()
    assert f"ExecStart={prefix}/bin/natterby-sysop --watch" in unit
    with gzip.open(os.path.join(built["root"], "usr/share/man/man7/natterby.7.gz"), "rt") as f:
        assert (prefix / "share/man/man7/natterby.7").read_text() == f.read()
