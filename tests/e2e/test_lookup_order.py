"""End to end: the daemon takes the servers' IPv4 addresses in the name service's order.
A private hosts file (a bind mount in a private mount namespace) lists a name with two
addresses, the one that address sorting would put last first."""

import subprocess
import time

import harness

HOSTS = b"10.1.2.3 localhost\n127.0.0.5 localhost\n::1 localhost\n"
SETTINGS = {"CLIENT": {"AuthCode": "ABCDEF123"}, "DEBUG": {"Debug": "15"}}


def with_private_hosts(folder, command):
    """The command line that runs command with folder/hosts in place of /etc/hosts."""
    (folder / "hosts").write_bytes(HOSTS)
    return ["unshare", "-m", "sh", "-c", 'mount --bind "$0" /etc/hosts && exec "$@"',
            str(folder / "hosts")] + [str(c) for c in command]


def private_mounts_allowed():
    return subprocess.run(["unshare", "-m", "true"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def test_lookup_child_keeps_the_hosts_file_order(args):
    if not private_mounts_allowed():
        print("no private mount namespace here; nothing to check")
        return
    with harness.Scenario(args, SETTINGS) as s:
        out = subprocess.run(with_private_hosts(s.folder, [s.daemon_path, "--pellmoray-lookup-ipv4",
                                                           "localhost"]),
                             capture_output=True, timeout=30, env=harness.child_env())
        assert out.returncode == 0, out
        # Further sources of the name service (a module that knows localhost) may follow.
        assert out.stdout.startswith(b"10.1.2.3\n127.0.0.5\n"), out.stdout


def test_daemon_uses_the_first_address_of_the_name_service(args):
    if not private_mounts_allowed():
        return
    with harness.Scenario(args, SETTINGS) as s:
        with open(s.daemon_out, "ab") as out:
            s.daemon = subprocess.Popen(with_private_hosts(s.folder, [s.daemon_path]),
                                        cwd=s.folder, stdout=out, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL, env=harness.child_env())
        s.wait_event("DNS Lookup success (SetIP)! [10.1.2.3]", 15)
        time.sleep(0.5)
        assert s.daemon.poll() is None
        assert s.stop_daemon() == 0


if __name__ == "__main__":
    harness.run_tests(globals())
