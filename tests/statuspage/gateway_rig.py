"""The whole gateway on loopback, for the status page's tests: a private
Firebird server with the demo database, Logix tag simulators for the demo
PLC rows, eipadapter, tagpusher and statuspage, each in a directory of its
own under one temporary directory."""

import os
import secrets
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.request

# Tags of the demo PLC rows (tools/make_demo_db.sh), per simulated PLC.
_VEXORA = ["acc_rms", "vel_rms", "skin_temp", "units", "time", "peak"]
_PERFORMANCE = _VEXORA + ["x_acc", "y_acc", "x_vel", "y_vel", "peak_freq", "speed"]
_LUBRICATOR = ["fill_level", "flags", "time", "schedule", "cartridge_size", "units"]
DEMO_PLC_TAGS = {
    "127.0.0.10": ["_23010042_" + s for s in _VEXORA] + ["_77101200_" + s for s in _PERFORMANCE]
                  + ["LU_4410_250612_0007_" + s for s in _LUBRICATOR],
    "127.0.0.11": ["_23010042_" + s for s in _VEXORA],
    "127.0.0.12": ["_77101200_" + s for s in _PERFORMANCE],
}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout, step=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            return value
        time.sleep(step)


class Program:
    def __init__(self, name, argv, env, cwd):
        self.name = name
        os.makedirs(cwd, exist_ok=True)
        self.out_path = os.path.join(cwd, name + ".out")
        self.err_path = os.path.join(cwd, name + ".err")
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                                         stdout=out, stderr=err)

    def output(self):
        with open(self.out_path, "rb") as f:
            out = f.read()
        with open(self.err_path, "rb") as f:
            return out + f.read()

    def running(self):
        return self.proc.poll() is None

    def stop(self, sig=signal.SIGTERM, timeout=15):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode


class Gateway:
    def __init__(self, paths, with_adapter=True, with_tagpusher=True):
        self.paths = paths
        self.dir = tempfile.mkdtemp(prefix="statuspage_test.")
        self.password = "pw" + secrets.token_hex(8)
        self.db_port = free_port()
        self.db_dir = os.path.join(self.dir, "db")
        self.db_file = os.path.join(self.db_dir, "kestrel_v1.fdb")
        self.runtime_dir = os.path.join(self.dir, "run")
        self.http_port = free_port()
        self.programs = {}
        self.db_started = False
        base = {k: v for k, v in os.environ.items()
                if not k.startswith(("KESTREL_", "EIP_", "TAGPUSHER_", "STATUS_", "ISC_"))}
        base.update({
            "KESTREL_SETTINGS_FILE": "/dev/null",
            "KESTREL_DB_SERVER": "127.0.0.1/%d" % self.db_port,
            "KESTREL_DB_FILE": self.db_file,
            "KESTREL_DB_USER": "SYSDBA",
            "KESTREL_DB_PASSWORD": self.password,
            "KESTREL_RUNTIME_DIR": self.runtime_dir,
        })
        self.env = base
        try:
            self._start_database()
            self._start(with_adapter, with_tagpusher)
        except Exception:
            self.close()
            raise

    # --- database -------------------------------------------------------------
    def _start_database(self):
        tools = self.paths["tools"]
        subprocess.run([os.path.join(tools, "firebird_private.sh"), "start", self.db_dir, str(self.db_port)],
                       env=self.env, check=True, stdout=subprocess.DEVNULL)
        self.db_started = True
        subprocess.run([os.path.join(tools, "make_demo_db.sh"), "--replace"], env=self.env, check=True,
                       stdout=subprocess.DEVNULL)

    def sql(self, statements):
        """Runs SQL through isql-fb; its output."""
        env = dict(self.env, ISC_USER="SYSDBA", ISC_PASSWORD=self.password)
        done = subprocess.run(["isql-fb", "-q", "127.0.0.1/%d:%s" % (self.db_port, self.db_file)],
                              input=statements.encode(), env=env, check=True, capture_output=True)
        return done.stdout.decode()

    def plc_states(self):
        """mac -> plc_state of the published sensors, as the database holds them."""
        out = self.sql("set heading off;\nselect trim(mac_address) || '|' || trim(plc_state) from status "
                       "where plc_state <> '-';\n")
        states = {}
        for line in out.splitlines():
            line = line.strip()
            if "|" in line:
                mac, state = line.split("|", 1)
                states[mac] = state
        return states

    # --- programs -------------------------------------------------------------
    def _start(self, with_adapter, with_tagpusher):
        for ip, tags in DEMO_PLC_TAGS.items():
            self.programs["logixsim_" + ip] = Program(
                "logixsim_" + ip, [self.paths["logixsim"], "--address", ip, "--port", "44818"]
                + [t + ":DINT" for t in tags], self.env, os.path.join(self.dir, "logixsim_" + ip))
        if with_adapter:
            self.start_adapter()
        if with_tagpusher:
            self.start_tagpusher()
        self.start_statuspage()

    def start_adapter(self):
        env = dict(self.env, EIP_IP_ADDRESS="127.0.0.1", EIP_NETWORK_MASK="255.0.0.0",
                   EIP_PUBLISH_PERIOD_MS="1000", EIP_TRACE_LEVEL="1")
        self.programs["eipadapter"] = Program("eipadapter", [self.paths["eipadapter"]], env,
                                              os.path.join(self.dir, "eipadapter"))

    def start_tagpusher(self):
        d = os.path.join(self.dir, "tagpusher")
        env = dict(self.env, TAGPUSHER_CYCLE_MS="1000", TAGPUSHER_LOG_FILE=os.path.join(d, "log.txt"))
        self.programs["tagpusher"] = Program("tagpusher", [self.paths["tagpusher"]], env, d)

    def start_statuspage(self, **settings):
        env = dict(self.env, STATUS_HTTP_PORT=str(self.http_port))
        env.update(settings)
        self.programs["statuspage"] = Program("statuspage", [self.paths["statuspage"]], env,
                                              os.path.join(self.dir, "statuspage"))
        ok = wait_until(lambda: self._answers(), 30)
        if not ok:
            raise RuntimeError("statuspage does not answer: %r" % self.programs["statuspage"].output())

    def _answers(self):
        try:
            with urllib.request.urlopen(self.url("/api/status"), timeout=2) as r:
                return r.status == 200
        except Exception:
            return False

    def url(self, path="/"):
        return "http://127.0.0.1:%d%s" % (self.http_port, path)

    def close(self):
        for name in reversed(list(self.programs)):
            self.programs[name].stop()
        if self.db_started:
            subprocess.run([os.path.join(self.paths["tools"], "firebird_private.sh"), "stop", self.db_dir],
                           env=self.env, check=False, stdout=subprocess.DEVNULL)
        shutil.rmtree(self.dir, ignore_errors=True)
