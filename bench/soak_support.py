"""What bench/soak and bench/crash share: processes started and stopped by
pid (at exit, on SIGINT and SIGTERM alike), the loopback upstream of
soak_load, Brelvo headless in a temporary data directory, and reading its
descriptors, memory and stored flows."""
import atexit
import json
import os
import resource
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# BRELVO_BUILD_DIR names another release build (scripts/test: build/ci-release).
BUILD = os.environ.get("BRELVO_BUILD_DIR") or os.path.join(ROOT, "build", "release")
SOAK_LOAD = os.path.join(BUILD, "bench", "soak_load")

_started = []  # Popen objects we started, stopped by pid at exit


def log(text):
    print(text, file=sys.stderr, flush=True)


def stop(proc, sig=signal.SIGTERM):
    if proc.poll() is None:
        proc.send_signal(sig)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    if proc in _started:
        _started.remove(proc)


def _stop_all():
    for proc in list(_started):
        stop(proc)


def setup(prefix):
    """A temporary directory removed at exit, after every process started here
    is stopped; SIGINT and SIGTERM exit through the same path. Also raises
    the descriptor limit, which the children inherit."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    tmp = tempfile.mkdtemp(prefix=prefix)
    atexit.register(shutil.rmtree, tmp, True)
    atexit.register(_stop_all)  # runs first: last registered
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, lambda *_: sys.exit(130))
    return tmp


def openssl_defaults(keep_system=False):
    """Runs the calling bench and everything it starts under the TLS library's
    built-in defaults instead of the machine's openssl.cnf, which can change
    what a handshake costs (one that prefers P-384 to X25519 for the key
    exchange, say). Re-executes the script once with OPENSSL_CONF naming an
    empty file, so that this process's own ssl module reads it as well. With
    `keep_system`, leaves the machine's configuration in force."""
    if keep_system or os.environ.get("OPENSSL_CONF") == os.devnull:
        return
    os.environ["OPENSSL_CONF"] = os.devnull
    os.execv(sys.executable, [sys.executable, *sys.argv])


def key_exchange(proxy_port, upstream):
    """The key exchange groups negotiated, as 'client side G1, upstream side
    G2': openssl s_client through the proxy's tunnel to the upstream, and
    straight to the upstream (as the proxy's own connection does), both under
    this process's configuration."""
    def group(*args):
        out = subprocess.run(["openssl", "s_client", "-brief", *args], input="",
                             capture_output=True, text=True, timeout=20)
        for line in (out.stdout + out.stderr).splitlines():
            if "Temp Key" in line:  # "Server Temp Key: X25519, 253 bits" or "ECDH, P-384, ..."
                parts = [p.strip() for p in line.split(":", 1)[1].split(",")]
                return parts[1] if parts[0] == "ECDH" else parts[0]
        return "unknown"
    return (f"client side {group('-proxy', f'127.0.0.1:{proxy_port}', '-connect', upstream.https)}"
            f", upstream side {group('-connect', upstream.https)}")


def start(cmd, log_path, env=None, stdout=None):
    out = open(log_path, "ab")
    proc = subprocess.Popen(cmd, stdout=stdout or out, stderr=out, env=env,
                            stdin=subprocess.DEVNULL)
    out.close()
    _started.append(proc)
    return proc


def build(targets):
    subprocess.run([os.path.join(ROOT, "scripts", "build"), "release", *targets], check=True,
                   stdout=subprocess.DEVNULL)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, proc, seconds=20):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if proc.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def make_certificates(tmp):
    """A test CA and a leaf for 127.0.0.1 signed by it, for the upstream."""
    def run(*args):
        subprocess.run(["openssl", *args], check=True, cwd=tmp,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
        "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=soak test CA")
    run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
        "-keyout", "leaf.key", "-out", "leaf.csr", "-subj", "/CN=127.0.0.1")
    with open(os.path.join(tmp, "leaf.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    run("x509", "-req", "-in", "leaf.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-out", "leaf.pem", "-days", "2", "-extfile", "leaf.ext")


class Upstream:
    """soak_load --serve: 1 KiB answers on a plain and a TLS port, WebSocket echo."""

    def __init__(self, tmp):
        make_certificates(tmp)
        self.http_port, self.https_port = free_port(), free_port()
        self.proc = start([SOAK_LOAD, "--serve", str(self.http_port), str(self.https_port),
                           os.path.join(tmp, "leaf.pem"), os.path.join(tmp, "leaf.key")],
                          os.path.join(tmp, "upstream.log"))
        if not (wait_port(self.http_port, self.proc) and wait_port(self.https_port, self.proc)):
            sys.exit("the upstream did not start")
        self.http = f"127.0.0.1:{self.http_port}"
        self.https = f"127.0.0.1:{self.https_port}"


class Brelvo:
    """Brelvo headless on a free port with its data in `data_dir`."""

    def __init__(self, binary, tmp, data_dir, name="brelvo", nofile=None):
        """With `nofile`, runs under a soft and hard descriptor limit of that many."""
        self.data_dir = data_dir
        os.makedirs(data_dir, exist_ok=True)
        self.port = free_port()
        self.log_path = os.path.join(tmp, name + ".log")
        env = dict(os.environ)
        env["BRELVO_HEADLESS_PORT"] = str(self.port)
        env["BRELVO_DATA_DIR"] = data_dir
        env["SSL_CERT_FILE"] = os.path.join(tmp, "ca.pem")  # trusts the upstream
        limit = ["prlimit", f"--nofile={nofile}:{nofile}", "--"] if nofile else []
        self.proc = start(limit + [binary], self.log_path, env)
        self.pid = self.proc.pid
        self.ok = wait_port(self.port, self.proc)

    def failure(self):
        with open(self.log_path, errors="replace") as f:
            return f.read().strip()[-400:]

    def descriptors(self):
        return len(os.listdir(f"/proc/{self.pid}/fd"))

    def memory(self):
        """(VmRSS, VmHWM) in MB."""
        values = {}
        with open(f"/proc/{self.pid}/status") as f:
            for line in f:
                if line.startswith(("VmHWM:", "VmRSS:")):
                    key, value = line.split(":")
                    values[key] = int(value.split()[0]) / 1024
        return values.get("VmRSS", 0.0), values.get("VmHWM", 0.0)

    def database(self):
        for base, _, files in os.walk(self.data_dir):
            if "brelvo.db" in files:
                return os.path.join(base, "brelvo.db")
        return None

    def certificate(self):
        for base, _, files in os.walk(self.data_dir):
            if "brelvo-ca.pem" in files:
                return os.path.join(base, "brelvo-ca.pem")
        return None

    def kill(self):
        stop(self.proc, signal.SIGKILL)

    def close(self):
        stop(self.proc)


def sqlite(path, sql):
    """One value from the sqlite3 shell, or None when it fails."""
    out = subprocess.run(["sqlite3", "-cmd", ".timeout 10000", path, sql],
                         capture_output=True, text=True, timeout=120)
    if out.returncode != 0:
        return None
    return out.stdout.strip()


def count_flows(path, kind, tag):
    """Stored flows whose text holds /soak/<kind>/<tag>/."""
    pattern = f"%/soak/{kind}/{tag}/%"
    if "'" in pattern:
        raise ValueError("quote in a pattern")
    value = sqlite(path, f"SELECT COUNT(*) FROM flows WHERE data LIKE '{pattern}';")
    return int(value) if value and value.isdigit() else None


def settled_counts(path, kinds, tag, wanted=None, seconds=30):
    """Flow counts per kind once each reaches `wanted` (kind -> count), or
    once they stop changing for three reads in a row (the store writes
    behind), or at the deadline."""
    wanted = wanted or {}
    last, same, deadline = None, 0, time.time() + seconds
    while True:
        counts = {k: count_flows(path, k, tag) for k in kinds}
        if all((counts[k] or 0) >= n for k, n in wanted.items() if k in counts) and wanted:
            return counts
        same = same + 1 if counts == last else 0
        if same >= 2 or time.time() >= deadline:
            return counts
        last = counts
        time.sleep(1)


def probe(proxy_port, upstream, verify_file=None):
    """One GET through a CONNECT tunnel and one plain GET through the proxy;
    True when both are answered with 200. Without `verify_file` the proxy's
    certificate is not checked (it may not exist yet)."""
    try:
        with socket.create_connection(("127.0.0.1", proxy_port), timeout=10) as s:
            s.sendall(f"CONNECT {upstream.https} HTTP/1.1\r\nHost: {upstream.https}\r\n\r\n"
                      .encode())
            head = b""
            while b"\r\n\r\n" not in head:
                byte = s.recv(1)
                if not byte:
                    return False
                head += byte
            if not head.startswith(b"HTTP/1.1 2"):
                return False
            context = ssl.create_default_context(cafile=verify_file) if verify_file \
                else ssl._create_unverified_context()
            with context.wrap_socket(s, server_hostname="127.0.0.1") as t:
                t.sendall(f"GET /soak/probe/x HTTP/1.1\r\nHost: {upstream.https}\r\n"
                          "Connection: close\r\n\r\n".encode())
                answer = b""
                while True:
                    chunk = t.recv(65536)
                    if not chunk:
                        break
                    answer += chunk
                    if answer.startswith(b"HTTP/1.1 200") and len(answer) >= 1024:
                        break
            if not answer.startswith(b"HTTP/1.1 200"):
                return False
        with socket.create_connection(("127.0.0.1", proxy_port), timeout=10) as s:
            s.sendall(f"GET http://{upstream.http}/soak/probe/x HTTP/1.1\r\nHost: "
                      f"{upstream.http}\r\nConnection: close\r\n\r\n".encode())
            answer = s.recv(65536)
            return answer.startswith(b"HTTP/1.1 200")
    except (OSError, ssl.SSLError):
        return False


def run_load(proxy_port, upstream, ca, tmp, connections, seconds, mix, tag, wait=True):
    """Starts soak_load; with `wait`, gives its JSON report."""
    cmd = [SOAK_LOAD, "--proxy", f"127.0.0.1:{proxy_port}", "--http", upstream.http,
           "--https", upstream.https, "--ca", ca, "--connections", str(connections),
           "--seconds", str(seconds), "--mix", mix, "--tag", tag]
    out_path = os.path.join(tmp, f"load-{tag}.json")
    with open(out_path, "wb") as out:
        proc = start(cmd, os.path.join(tmp, "load.log"), stdout=out)
    proc.out_path = out_path
    return finish_load(proc) if wait else proc


def finish_load(proc, timeout=None):
    proc.wait(timeout)
    if proc in _started:
        _started.remove(proc)
    with open(proc.out_path) as f:
        lines = f.read().strip().splitlines()
    if proc.returncode != 0 or not lines:
        sys.exit(f"soak_load failed (exit {proc.returncode})")
    return json.loads(lines[-1])
