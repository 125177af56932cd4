"""End to end under wine: the Windows installer built by scripts/windows-msi.sh from the test
build, installed with msiexec in a fresh wine prefix of its own; the service started against
the provider simulator; upgraded while it runs and while it is stopped, by installers of
higher versions from the same script; uninstalled. Each install leaves the service and the
settings file as the INSTALL switch does: restart after a crash, pellmoray.ini closed to
ordinary users.

Run inside a private network namespace (the wine session of its prefix starts here, so the
service has only loopback). Every wine call is bounded in time; the session is ended however
the test ends.

    test_windows_msi.py --build BUILD_DIR --simulator tools/provider_sim.py
                        --update-port P --heartbeat-port P --broadcast-port P [--keep]
"""

import argparse
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))
import harness  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent.parent
SERVICE = "PellmorayDaemon"
SERVICE_KEY = r"HKLM\System\CurrentControlSet\Services\PellmorayDaemon"
SOURCES_KEY = "HKLM\\System\\CurrentControlSet\\Services\\EventLog\\Application\\"
INSTALL_DIR = r"C:\Program Files\Pellmoray Daemon"
EXE = INSTALL_DIR + r"\PellmorayD.exe"
TITLE_START = "Pellmoray-Quillet 3.0 (Build:"
SETTINGS = {
    "CLIENT": {"AuthCode": "ABCDEF123"},
    "DEBUG": {"Debug": "99"},
    "ACCOUNT": {"Account": "kunde", "Passwd": "geheim", "HeartBeat": "0"},
}
# Registration every 10 minutes, query every minute; the heartbeat stays off (HeartBeat=0).
REPLY = "SI:10 MI:1 HI:2 HB:{token} IP:{ip}\\r\\n"
# What PellmorayD.exe /install registers (tests/win32/InstallTest.cpp).
SERVICE_VALUES = {
    "Type": ("REG_DWORD", "0x110"),  # own process, interactive
    "Start": ("REG_DWORD", "0x2"),  # automatic
    "ErrorControl": ("REG_DWORD", "0x1"),  # normal
    "ObjectName": ("REG_SZ", "LocalSystem"),
    "DisplayName": ("REG_SZ", "Pellmoray Daemon"),
    "ImagePath": (None, '"%s"' % EXE),
}
SOURCE_VALUES = {
    "EventMessageFile": ("REG_EXPAND_SZ", EXE),
    "TypesSupported": ("REG_DWORD", "0x7"),
}
# What PellmorayD.exe /install sets as recovery (tests/win32/InstallTest.cpp), as
# service_control prints it: restart after 10 s, count reset after a day, crashes only.
RECOVERY = ["reset 86400", "restart 10000", "non-crash 0"]
# service_control's exit code where the manager takes failure actions but keeps none (wine).
RECOVERY_NOT_KEPT = 3
SYSTEM_SID = "S-1-5-18"
# Everyone, Authenticated Users, Users: the groups the service warns about.
ORDINARY_USERS = {"S-1-1-0", "S-1-5-11", "S-1-5-32-545"}


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", required=True, help="the Windows build folder")
    p.add_argument("--simulator", required=True)
    p.add_argument("--update-port", type=int, required=True)
    p.add_argument("--heartbeat-port", type=int, required=True)
    p.add_argument("--broadcast-port", type=int, required=True)
    p.add_argument("--keep", action="store_true", help="keep the temporary folder")
    return p.parse_args()


class WineMachine:
    """A fresh wine prefix with its own session, and the installed product's files in it."""

    def __init__(self, folder, tools):
        self.folder = folder
        self.tools = tools
        self.prefix = folder / "wineprefix"
        self.out_path = folder / "wine.out"
        self.env = harness.child_env({"WINE_PREFIX_DIR": str(self.prefix), "ROOT": str(ROOT)})
        self.env.update({"WINEPREFIX": str(self.prefix), "WINEARCH": "win64", "WINEDEBUG": "-all",
                         "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d"})
        self.install_dir = self.prefix / "drive_c" / "Program Files" / "Pellmoray Daemon"

    def session(self, verb):
        """wine_session_start or wine_session_stop of scripts/wine-session.sh for this prefix."""
        script = "source '%s/scripts/wine-session.sh' && wine_session_%s" % (ROOT, verb)
        with open(self.out_path, "ab") as out:
            return subprocess.run(["timeout", "--kill-after=10", "400", "bash", "-c", script],
                                  stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                  env=self.env).returncode

    def run(self, *command, timeout=120):
        """A Windows program to its end; its output goes to a file, never a pipe."""
        with open(self.out_path, "ab") as out:
            out.write(("$ %s\n" % " ".join(command)).encode())
            out.flush()
            mark = out.tell()
            code = subprocess.run(["timeout", "--kill-after=5", str(timeout), "wine"] +
                                  list(command), stdout=out, stderr=subprocess.STDOUT,
                                  stdin=subprocess.DEVNULL, env=self.env).returncode
        text = self.out_path.read_bytes()[mark:].decode("utf-8", "replace")
        return code, text.replace("\r\n", "\n").strip()

    def msiexec(self, *args):
        """Runs msiexec to its end; returns the path of its log."""
        log = self.folder / ("msiexec-%d.log" % len(list(self.folder.glob("msiexec-*.log"))))
        code, text = self.run("msiexec", *args, "/qn", "/l*v", self.windows_path(log), timeout=300)
        assert code == 0, "msiexec %s ended with %d: %s\n%s" % (
            " ".join(args), code, text, harness.tail(log, 40))
        return log

    @staticmethod
    def windows_path(path):
        return "Z:" + str(path).replace("/", "\\")

    def reg_values(self, key):
        """{name: (type, data)} of a key, or None when the key is missing."""
        code, text = self.run("reg", "query", key)
        if code != 0:
            return None
        values = {}
        for line in text.splitlines():
            m = re.match(r"\s+(\S+)\s+(REG_\w+)\s+(.*)$", line)
            if m:
                values[m.group(1)] = (m.group(2), m.group(3))
        return values

    def service_state(self):
        """STOPPED, RUNNING, ... or None when the service is not installed."""
        code, text = self.run("sc", "query", SERVICE)
        m = re.search(r"STATE\s+:\s+\d+\s+(\w+)", text)
        return m.group(1) if code == 0 and m else None

    def recovery(self):
        """(exit code, lines) of service_control's failure actions of the service."""
        code, text = self.run(str(self.tools / "service_control.exe"), SERVICE, "failure")
        return code, text.splitlines()

    def settings_rights(self):
        """{SID: rights} of the installed pellmoray.ini's allowing entries."""
        ini = INSTALL_DIR + r"\pellmoray.ini"
        code, text = self.run(str(self.tools / "file_access.exe"), ini)
        assert code == 0, text
        allowed = {}
        for line in text.splitlines():
            m = re.match(r"allow (S-[\d-]+) 0x([0-9a-f]+)$", line)
            if m:
                allowed[m.group(1)] = int(m.group(2), 16)
        return allowed

    def wait_state(self, state, timeout):
        harness.wait_until(lambda: self.service_state() == state, timeout,
                           "service state %s" % state, interval=0.5)

    def installed_versions(self):
        """DisplayVersion of every installed product named Pellmoray Daemon."""
        code, text = self.run("reg", "query",
                              r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall", "/s")
        versions, name = [], None
        for line in text.splitlines():
            if line.startswith("HKEY_"):
                name = None
            m = re.match(r"\s+(DisplayName|DisplayVersion)\s+REG_SZ\s+(.*)$", line)
            if m and m.group(1) == "DisplayName":
                name = m.group(2)
            elif m and name == "Pellmoray Daemon":
                versions.append(m.group(2))
        return versions


def check_registration(machine, context):
    service = machine.reg_values(SERVICE_KEY)
    assert service is not None, "%s: the service is not registered" % context
    for name, (kind, data) in SERVICE_VALUES.items():
        assert name in service, (context, name, service)
        assert service[name][1] == data and kind in (None, service[name][0]), (
            context, name, service[name])
    for source in ("PellmorayD.exe", SERVICE):
        assert machine.reg_values(SOURCES_KEY + source) == SOURCE_VALUES, (
            context, source, machine.reg_values(SOURCES_KEY + source))


def check_recovery(machine, msiexec_log, context):
    """The failure actions the installer's SetRecovery set, where the manager tells them;
    wine's takes them and keeps none, so there the action's word in the log is what shows
    that the manager took them."""
    code, lines = machine.recovery()
    if code == RECOVERY_NOT_KEPT:
        assert "The recovery of PellmorayDaemon is set." in msiexec_log.read_text(
            errors="replace"), (context, "no recovery set", harness.tail(msiexec_log, 40))
        return
    assert code == 0, (context, lines)
    assert lines == RECOVERY, (context, lines)


def check_settings_rights(machine, context):
    """pellmoray.ini open to SYSTEM, to no group of ordinary users. Wine keeps a file's rights
    only as its Unix modes and makes the list up from them (SYSTEM, the owner, Everyone for
    the others' bits), so the list's protection from the folder's entries and its
    Administrators' entry cannot be seen there."""
    allowed = machine.settings_rights()
    assert SYSTEM_SID in allowed, (context, allowed)
    assert not ORDINARY_USERS & set(allowed), (context, allowed)


def windows_tools(args):
    """The folder of the test build's small Windows programs, built if needed."""
    subprocess.run(["cmake", "--build", args.build, "--target", "service_control", "file_access",
                    "-j", "2"], check=True, stdout=subprocess.DEVNULL, timeout=600)
    return Path(args.build) / "tests"


def build_installers(args, folder):
    """[(installer, version)]: the build's version and the next two build numbers."""
    cache = (Path(args.build) / "CMakeCache.txt").read_text()
    version = re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.*)$", cache, re.M).group(1)
    major, minor, patch, number = version.split(".")
    script = str(ROOT / "scripts" / "windows-msi.sh")
    installers = []
    for step in range(3):
        override = [] if step == 0 else [
            "--version", "%s.%s.%s.%d" % (major, minor, patch, int(number) + step)]
        path = subprocess.run([script] + override + [args.build, str(folder)], check=True,
                              text=True, stdout=subprocess.PIPE, timeout=600).stdout.strip()
        installers.append((Path(path), re.search(r"-(\d+(?:\.\d+){3})-", path).group(1)))
    return installers


def msi_display_version(version):
    major, minor, _, number = version.split(".")
    return "%s.%s.%s" % (major, minor, number)


def test_install_run_upgrade_uninstall(args, folder):
    (first, version), (second, higher), (third, highest) = build_installers(args, folder)
    machine = WineMachine(folder, windows_tools(args))
    sim_args = argparse.Namespace(simulator=args.simulator, update_port=args.update_port,
                                  heartbeat_port=args.heartbeat_port,
                                  broadcast_port=args.broadcast_port, daemon=str(first))
    assert machine.session("start") == 0, harness.tail(machine.out_path)
    scenario = harness.Scenario(sim_args, None, with_daemon=False)
    try:
        # Installed: the service as the INSTALL switch makes it, stopped; the sample settings
        # with Windows line ends, closed to ordinary users.
        log = machine.msiexec("/i", machine.windows_path(first))
        check_registration(machine, "install")
        check_recovery(machine, log, "install")
        check_settings_rights(machine, "install")
        assert machine.service_state() == "STOPPED"
        assert machine.installed_versions() == [msi_display_version(version)]
        sample = (Path(args.build) / "package" / "pellmoray.ini").read_bytes()
        assert b"\r\n" in sample
        assert (machine.install_dir / "pellmoray.ini").read_bytes() == sample
        assert (machine.install_dir / "PellmorayD.exe").read_bytes()[:2] == b"MZ"
        log_path = machine.install_dir / "PellmorayD.log"
        assert not log_path.exists()

        # A real account, the service started through the manager, a registration.
        harness.write_ini(machine.install_dir, SETTINGS)
        edited = (machine.install_dir / "pellmoray.ini").read_bytes()
        scenario.start_simulator("--ip", "192.0.2.10", "--update-reply", REPLY)
        code, text = machine.run("sc", "start", SERVICE)
        assert code == 0, text
        machine.wait_state("RUNNING", 30)
        scenario.wait_records("update", 1, 30)
        events = lambda: harness.event_texts(harness.read_log_lines(log_path))  # noqa: E731
        harness.wait_until(lambda: "Aktualisierung abgeschlossen." in events(), 20,
                           "the registration in the log")

        # Opened to everyone, as a copy from elsewhere may come (under wine a file's rights
        # are its Unix modes).
        (machine.install_dir / "pellmoray.ini").chmod(0o666)
        assert ORDINARY_USERS & set(machine.settings_rights())

        # Upgraded while running: stopped, replaced, started again; the edited settings kept
        # as they were, only their rights closed again.
        log = machine.msiexec("/i", machine.windows_path(second))
        check_registration(machine, "upgrade")
        check_recovery(machine, log, "upgrade")
        check_settings_rights(machine, "upgrade")
        assert machine.installed_versions() == [msi_display_version(higher)]
        assert (machine.install_dir / "pellmoray.ini").read_bytes() == edited
        machine.wait_state("RUNNING", 30)
        started = [e for e in events() if e.startswith(TITLE_START) and e.endswith("gestartet.")]
        ended = [e for e in events() if e.startswith(TITLE_START) and e.endswith("beendet.")]
        assert len(started) == 2 and len(ended) == 1, events()[-10:]
        updates = len(scenario.records("update"))
        scenario.wait_records("update", updates + 1, 30)

        # Upgraded while stopped: it stays stopped.
        code, text = machine.run("sc", "stop", SERVICE)
        assert code == 0, text
        machine.wait_state("STOPPED", 30)
        log = machine.msiexec("/i", machine.windows_path(third))
        check_registration(machine, "upgrade of the stopped service")
        check_recovery(machine, log, "upgrade of the stopped service")
        check_settings_rights(machine, "upgrade of the stopped service")
        assert machine.installed_versions() == [msi_display_version(highest)]
        assert (machine.install_dir / "pellmoray.ini").read_bytes() == edited
        time.sleep(3)  # room for a start that must not come
        assert machine.service_state() == "STOPPED"
        assert events()[-1].endswith("beendet."), events()[-5:]

        # Uninstalled while running: the service stopped and gone with its event sources;
        # the settings and the log stay.
        code, text = machine.run("sc", "start", SERVICE)
        assert code == 0, text
        machine.wait_state("RUNNING", 30)
        harness.wait_until(lambda: len([e for e in events() if e.endswith("gestartet.")]) == 3,
                           20, "the third start in the log")
        machine.msiexec("/x", machine.windows_path(third))
        assert machine.service_state() is None
        assert machine.reg_values(SERVICE_KEY) is None
        for source in ("PellmorayD.exe", SERVICE):
            assert machine.reg_values(SOURCES_KEY + source) is None, source
        assert machine.installed_versions() == []
        assert events()[-1].endswith("beendet."), events()[-5:]
        assert (machine.install_dir / "pellmoray.ini").read_bytes() == edited
        assert log_path.exists()
        assert not (machine.install_dir / "PellmorayD.exe").exists()
    except BaseException:
        print("--- wine output\n%s" % harness.tail(machine.out_path, 40))
        scenario.show_outputs()
        raise
    finally:
        # A failed run must not leave the service running in the session.
        if machine.service_state() not in (None, "STOPPED"):
            machine.run("sc", "stop", SERVICE)
        machine.session("stop")
        scenario.stop_simulator()
        shutil.rmtree(scenario.folder, ignore_errors=True)


def main():
    args = parse_args()
    folder = Path(tempfile.mkdtemp(prefix="pellmoray-msi-"))
    started = time.monotonic()
    try:
        test_install_run_upgrade_uninstall(args, folder)
    except Exception:
        import traceback
        traceback.print_exc(file=sys.stdout)
        print("FAIL test_install_run_upgrade_uninstall", flush=True)
        return 1
    finally:
        if args.keep:
            print("kept %s" % folder)
        else:
            shutil.rmtree(folder, ignore_errors=True)
    print("PASS test_install_run_upgrade_uninstall (%.1f s)" % (time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
