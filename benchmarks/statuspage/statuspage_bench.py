#!/usr/bin/env python3
"""Status page figures: how long /api/status takes for 20 sensors and 3 PLCs
each, and what the program costs while nobody asks (CPU, resident memory).

    benchmarks/statuspage/statuspage_bench.py [--build DIR] [--requests N] [--idle-seconds S]

Starts a private Firebird server with 20 published sensors (all four types)
and 60 PLC rows, snapshots of both daemons as busy as they get (five
sessions, five connections, twenty log lines each, rewritten twice a
second as the daemons do once a second), and the statuspage of the build
(default build/release). Prints the figures; run by hand on a quiet machine.
"""

import argparse
import functools
import http.client
import os
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "statuspage"))
import gateway_rig  # noqa: E402

print = functools.partial(print, flush=True)  # noqa: A001

TYPES = ["Vexora", "Performance", "Lubricator", "Breather"]


def sensor_rows():
    sql = []
    now = int(time.time())
    for i in range(20):
        kind = TYPES[i % 4]
        mac = "C4:7F:51:00:99:%02X" % i
        serial = {"Vexora": "2301%04d" % i, "Performance": "7710%04d" % i,
                  "Lubricator": "LU-4410-2506%02d-%04d" % (i, i), "Breather": "BR-1188%02d-%03d" % (i, i)}[kind]
        sql.append("insert into sensor (mac_address, manuf_id, date_t, idx, rms, peak, rms_velocity, kurtosis, "
                   "skewness, temperature_bottom, flags, rssi, battery_percentage, x_acc, y_acc, x_vel, y_vel, "
                   "peak_freq, speed, serial_number, sensor_type, misc, breather_direction, breather_life) values "
                   "('%s', 'KST', %d, %d, 0.5, 1.2, 2.5, 3.0, 0.1, 21.5, 0, -60, 80, 0.8, 0.7, 2.2, 2.0, 1480, "
                   "1497.5, '%s', '%s', 194, 1, 87.5);" % (mac, now - 60 * i, 100 + i, serial, kind))
        sql.append("insert into status (opc_state, ble_state, plc_state, opc_channel, mac_address, cip_index, "
                   "cip_start, cip_end, fill_level) values ('1', 'C', 'UP', 'ns=2;s=X%02d', '%s', %d, %d, %d, 50.0);"
                   % (i, mac, i + 1, 1 + 5 * i, 5 + 5 * i))
        for p in range(3):
            sql.append("insert into plc (mac_address, ip_address, last_update, last_state, last_date_t, last_idx) "
                       "values ('%s', '127.0.0.%d', '2026-01-01 10:00:00', '1', %d, %d);"
                       % (mac, 10 + p, now - 60 * i, 100 + i))
    sql.append("insert into common (name, val) values ('server', 'cip');")
    sql.append("insert into common (name, val) values ('unit', 'metric');")
    sql.append("commit;")
    return "\n".join(sql) + "\n"


def write_snapshots(runtime_dir, stop):
    """Both daemons' snapshots, as full as they get, rewritten until stop."""
    os.makedirs(runtime_dir, exist_ok=True)
    pid = os.getpid()
    started = int(time.time() * 1000)
    while not stop.is_set():
        now = int(time.time() * 1000)
        for program in ("eipadapter", "tagpusher"):
            lines = ["snapshot\t1", "program\t" + program, "pid\t%d" % pid, "started\t%d" % started,
                     "written\t%d" % now, "state\trunning", "mode\tcip",
                     "counter\trequests_total\t-\t-\t123456", "counter\tdatabase_failures_total\t-\t-\t2",
                     "counter\tforward_opens_total\tresult\tgranted\t40",
                     "counter\tforward_opens_total\tresult\t0x0111\t3",
                     "gauge\tcycle_duration_seconds\t-\t-\t0.012",
                     "gauge\tlast_successful_cycle_timestamp_seconds\t-\t-\t%.3f" % (now / 1000.0)]
            if program == "eipadapter":
                for s in range(5):
                    lines.append("session\t127.0.0.%d:%d\t%d" % (50 + s, 40000 + s, 60000 * s))
                    lines.append("connection\tI/O input only\t150/100/151\t100000\t127.0.0.%d\t%d\t%d"
                                 % (50 + s, 1000 * s, 60000 * s))
            else:
                for p in range(3):
                    lines.append("counter\ttags_written_total\tplc\t127.0.0.%d\t%d" % (10 + p, 600 + p))
                    lines.append("plc\t127.0.0.%d\t%d\t0\t%d\t0\t" % (10 + p, 600 + p, now))
            for n in range(20):
                lines.append("log\t%d\twarning\tA warning of %s, number %d, as long as a real one" % (now - n, program, n))
            lines.append("end")
            path = os.path.join(runtime_dir, program + ".status")
            with open(path + ".tmp", "w") as f:
                f.write("\n".join(lines) + "\n")
            os.rename(path + ".tmp", path)
        stop.wait(0.5)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def memory_kb(pid):
    values = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(("VmRSS", "VmHWM")):
                name, value = line.split(":")
                values[name] = int(value.split()[0])
    return values["VmRSS"], values["VmHWM"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--requests", type=int, default=2000)
    parser.add_argument("--idle-seconds", type=float, default=30)
    args = parser.parse_args()
    program = os.path.join(os.path.abspath(args.build), "statuspage", "statuspage")
    if not os.access(program, os.X_OK):
        sys.exit("no %s; build first (cmake --build %s)" % (program, args.build))

    work = tempfile.mkdtemp(prefix="statuspage_bench.")
    password = "bench" + os.urandom(6).hex()
    db_port = gateway_rig.free_port()
    db_dir = os.path.join(work, "db")
    env = {k: v for k, v in os.environ.items() if not k.startswith(("KESTREL_", "STATUS_", "ISC_"))}
    env.update({"KESTREL_SETTINGS_FILE": "/dev/null", "KESTREL_DB_SERVER": "127.0.0.1/%d" % db_port,
                "KESTREL_DB_FILE": os.path.join(db_dir, "bench.fdb"), "KESTREL_DB_PASSWORD": password,
                "KESTREL_RUNTIME_DIR": os.path.join(work, "run"),
                "STATUS_HTTP_PORT": str(gateway_rig.free_port())})
    stop = threading.Event()
    sp = None
    try:
        subprocess.run([os.path.join(ROOT, "tools", "firebird_private.sh"), "start", db_dir, str(db_port)],
                       env=env, check=True, stdout=subprocess.DEVNULL)
        subprocess.run([os.path.join(ROOT, "tools", "make_demo_db.sh"), "--schema-only"], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(["isql-fb", "-q", "127.0.0.1/%d:%s" % (db_port, env["KESTREL_DB_FILE"])],
                       input=sensor_rows().encode(), check=True, stdout=subprocess.DEVNULL,
                       env=dict(env, ISC_USER="SYSDBA", ISC_PASSWORD=password))
        threading.Thread(target=write_snapshots, args=(env["KESTREL_RUNTIME_DIR"], stop), daemon=True).start()
        sp = gateway_rig.Program("statuspage", [program], env, work)
        port = int(env["STATUS_HTTP_PORT"])

        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)

        def get(path):
            conn.request("GET", path)
            r = conn.getresponse()
            body = r.read()
            if r.status != 200:
                raise RuntimeError("%s: %d" % (path, r.status))
            return body

        def all_sensors():
            try:
                b = get("/api/status")
            except (OSError, http.client.HTTPException, RuntimeError):
                conn.close()
                return None
            return b if b"C4:7F:51:00:99:13" in b else None
        body = gateway_rig.wait_until(all_sensors, 30)
        if not body:
            sys.exit("statuspage shows no sensors: %r" % sp.output())
        print("/api/status: %d bytes for 20 sensors, 60 PLC rows, 5 sessions, 5 connections, 40 log lines"
              % len(body))

        for path in ("/api/status", "/metrics"):
            times = []
            for _ in range(args.requests):
                t0 = time.perf_counter()
                get(path)
                times.append(time.perf_counter() - t0)
            times.sort()
            n = len(times)
            print("%-11s %d requests on one connection: p50 %.2f ms, p99 %.2f ms, max %.2f ms"
                  % (path, n, 1000 * times[n // 2], 1000 * times[min(n - 1, int(n * 0.99))], 1000 * times[-1]))
        conn.close()
        rss, hwm = memory_kb(sp.proc.pid)
        print("resident memory after the requests: %d kB now, %d kB peak" % (rss, hwm))

        # Eight clients at once (pages and scrapers), each on its own connection.
        def client(out):
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            for _ in range(args.requests // 8):
                t0 = time.perf_counter()
                c.request("GET", "/api/status")
                c.getresponse().read()
                out.append(time.perf_counter() - t0)
            c.close()
        times = []
        threads = [threading.Thread(target=client, args=(times,)) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        times.sort()
        n = len(times)
        rss, hwm = memory_kb(sp.proc.pid)
        print("/api/status %d requests from 8 clients at once: p50 %.2f ms, p99 %.2f ms; resident %d kB, peak %d kB"
              % (n, 1000 * times[n // 2], 1000 * times[min(n - 1, int(n * 0.99))], rss, hwm))

        time.sleep(2)
        c0, t0 = cpu_seconds(sp.proc.pid), time.monotonic()
        time.sleep(args.idle_seconds)
        c1, t1 = cpu_seconds(sp.proc.pid), time.monotonic()
        print("idle (no requests, reading the database and snapshots once a second): "
              "%.2f%% of one core over %.0f s" % (100 * (c1 - c0) / (t1 - t0), t1 - t0))

        # One open page: a request every 2 s.
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        c0, t0 = cpu_seconds(sp.proc.pid), time.monotonic()
        while time.monotonic() - t0 < args.idle_seconds:
            get("/api/status")
            time.sleep(2)
        c1, t1 = cpu_seconds(sp.proc.pid), time.monotonic()
        conn.close()
        print("one open page (a request every 2 s): %.2f%% of one core over %.0f s"
              % (100 * (c1 - c0) / (t1 - t0), t1 - t0))
        rss, hwm = memory_kb(sp.proc.pid)
        print("resident memory at the end: %d kB now, %d kB peak" % (rss, hwm))
    finally:
        stop.set()
        if sp:
            sp.stop()
        subprocess.run([os.path.join(ROOT, "tools", "firebird_private.sh"), "stop", db_dir], env=env,
                       check=False, stdout=subprocess.DEVNULL)
        subprocess.run(["rm", "-rf", work], check=False)


if __name__ == "__main__":
    main()
