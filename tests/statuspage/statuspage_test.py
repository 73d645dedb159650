"""The status page, end to end: the real statuspage with the real
eipadapter, tagpusher and Logix simulators on a private Firebird server
holding the demo database, looked at in a real browser (Debian's chromium,
headless) and through a real Prometheus parser."""

import argparse
import base64
import json
import os
import socket
import sys
import time
import unittest
import urllib.error
import urllib.request

from prometheus_client.parser import text_string_to_metric_families

import cdp_browser
import eip_scanner
import gateway_rig

PATHS = {}

# What each published demo sensor shows (values as the adapter publishes
# them, metric units), by MAC address.
DEMO_SENSORS = {
    "C4:7F:51:00:10:01": ("23010042", "Vexora", {
        "Velocity RMS": "2.500 mm/s", "Acceleration RMS": "0.520 g", "Peak": "1.235 g",
        "Temperature": "21.3 \u00b0C"}),
    "C4:7F:51:00:20:01": ("77101200", "Performance", {
        "Velocity RMS": "4.000 mm/s", "Acceleration RMS": "1.500 g", "Temperature": "44.1 \u00b0C",
        "X acceleration": "0.810 g", "Y velocity": "2.050 mm/s", "Peak frequency": "1480 Hz",
        "Speed": "1497.5 rpm", "Battery": "87 %"}),
    "C4:7F:51:00:20:02": ("77101201", "Performance", {
        "Velocity RMS": "0.900 mm/s", "Peak frequency": "960 Hz", "Battery": "12 %"}),
    "C4:7F:51:00:30:01": ("LU_4410_250612_0007", "Lubricator", {
        "Fill level": "72.5 %", "Schedule": "12", "Cartridge": "750 ml", "Flags": "0"}),
    "C4:7F:51:00:40:01": ("BR_118822_009", "Breather", {
        "Remaining life": "87.5 %", "Direction": "1", "Temperature": "24.50 \u00b0C"}),
    "C4:7F:51:00:40:02": ("BR_118822_010", "Breather", {
        "Remaining life": "42.0 %", "Direction": "0", "Temperature": "19.75 \u00b0C"}),
}

CARDS_JS = """Array.from(document.querySelectorAll('#sensors .card')).map(c => ({
  mac: c.dataset.mac, serial: c.querySelector('.serial').textContent,
  state: c.querySelector('.state').textContent, meta: c.querySelector('.meta').textContent,
  age: c.querySelector('.age').textContent,
  values: Object.fromEntries(Array.from(c.querySelectorAll('.values li')).map(
    li => [li.dataset.name, li.querySelector('.value').textContent]))}))"""

PROGRAM_JS = """(() => { const r = document.querySelector('#programs tr[data-name="%s"]');
  return r ? r.children[1].textContent : ''; })()"""

DATABASE_READ_JS = "document.getElementById('database').textContent.startsWith('read ')"


def keys_once(pairs):
    """json.loads hook: an object whose keys repeat is an error."""
    keys = [k for k, _ in pairs]
    repeated = sorted({k for k in keys if keys.count(k) > 1})
    if repeated:
        raise ValueError("keys written twice: %s" % ", ".join(repeated))
    return dict(pairs)


def http(url, method="GET", headers=None):
    """(status, headers, body) of one request."""
    req = urllib.request.Request(url, method=method, headers=headers or {})
    try:
        with urllib.request.urlopen(req, timeout=10) as r:
            return r.status, dict(r.headers), r.read()
    except urllib.error.HTTPError as e:
        return e.code, dict(e.headers), e.read()


def raw_request(port, data):
    """Status code of a request sent as bytes."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(data)
        reply = b""
        while b"\r\n" not in reply:
            chunk = s.recv(4096)
            if not chunk:
                break
            reply += chunk
    return int(reply.split(b" ", 2)[1])


def metrics(url):
    status, _, body = http(url + "metrics")
    assert status == 200, status
    samples = {}
    for family in text_string_to_metric_families(body.decode()):
        for s in family.samples:
            samples[(s.name, tuple(sorted(s.labels.items())))] = s.value
    return samples


def sample(samples, name, **labels):
    return samples.get((name, tuple(sorted(labels.items()))))


class StatusPageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.gw = gateway_rig.Gateway(PATHS)
        cls.browser = cdp_browser.Browser()
        cls.browser.navigate(cls.gw.url("/"))

    @classmethod
    def tearDownClass(cls):
        try:
            os.makedirs(PATHS["artefacts"], exist_ok=True)
            cls.browser.screenshot(os.path.join(PATHS["artefacts"], "statuspage.png"))
        finally:
            cls.browser.close()
            cls.gw.close()

    def cards(self):
        return {c["mac"]: c for c in self.browser.evaluate(CARDS_JS)}

    def test_1_every_demo_sensor_with_values_and_state(self):
        # The programs' rows come from their snapshots, the mode from the
        # status page's own read of the database, which may end later.
        ok = gateway_rig.wait_until(
            lambda: self.browser.evaluate(PROGRAM_JS % "eipadapter") == "running" and
            self.browser.evaluate(PROGRAM_JS % "tagpusher") == "running" and
            self.browser.evaluate(DATABASE_READ_JS), 20)
        self.assertTrue(ok, self.browser.evaluate("document.body.innerText"))
        self.assertEqual(self.browser.evaluate("document.getElementById('mode').textContent"), "cip")
        self.assertEqual(self.browser.evaluate("document.getElementById('serving').textContent"), "eipadapter")

        def matches():
            cards = self.cards()
            states = self.gw.plc_states()
            return set(cards) == set(DEMO_SENSORS) and all(
                cards[mac]["state"] == states[mac] for mac in cards)
        self.assertTrue(gateway_rig.wait_until(matches, 15),
                        "page %r, database %r" % (self.cards(), self.gw.plc_states()))
        cards = self.cards()
        # The adapter serves and no scanner is connected: every sensor DOWN.
        for mac, (serial, kind, values) in DEMO_SENSORS.items():
            card = cards[mac]
            self.assertEqual(card["serial"], serial)
            self.assertIn(kind, card["meta"])
            self.assertIn(mac, card["meta"])
            self.assertIn("(old)", card["age"])  # the demo readings are from 2024
            for name, text in values.items():
                self.assertEqual(card["values"].get(name), text, (mac, name))

    def test_2_changed_reading_shows_within_a_cycle_and_two_seconds(self):
        self.assertTrue(gateway_rig.wait_until(lambda: "C4:7F:51:00:10:01" in self.cards(), 15))
        now = int(time.time())
        self.gw.sql("update sensor set rms_velocity = 7.25, date_t = %d, idx = 813 "
                    "where mac_address = 'C4:7F:51:00:10:01';\ncommit;\n" % now)
        changed_at = time.monotonic()
        shown = gateway_rig.wait_until(
            lambda: self.cards()["C4:7F:51:00:10:01"]["values"]["Velocity RMS"] == "7.250 mm/s", 10, 0.05)
        took = time.monotonic() - changed_at
        print("changed reading on the page after %.2f s" % took)
        self.assertTrue(shown)
        # One cycle of the status program (1 s) plus the page's 2 s, with
        # room for a loaded machine.
        self.assertLess(took, 3.0 + 2.0)
        card = self.cards()["C4:7F:51:00:10:01"]
        self.assertNotIn("(old)", card["age"])

    def test_3_bad_requests_get_their_status_and_change_nothing(self):
        port = self.gw.http_port
        before_db = self.gw.sql("select * from status;\nselect * from plc;\nselect * from common;\n")
        big = b"a" * 9000
        cases = [
            (b"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + big + b"\r\n\r\n", 431),
            (b"GET /?" + big + b" HTTP/1.1\r\nHost: x\r\n\r\n", 431),
            (b"POST /api/status HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}", 405),
            (b"DELETE / HTTP/1.1\r\nHost: x\r\n\r\n", 405),
            (b"PUT /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 405),
            (b"BREW / HTTP/1.1\r\nHost: x\r\n\r\n", 405),
            (b"GET /../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", 400),
            (b"GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", 400),
            (b"GET /api/../../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", 400),
            (b"GET /etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", 404),
            (b"GET /api/status HTTP/1.1\r\nHost: x\r\n\r\n", 200),
            (b"HEAD /api/status HTTP/1.1\r\nHost: x\r\n\r\n", 200),
        ]
        for data, status in cases:
            self.assertEqual(raw_request(port, data), status, data[:60])
        code, headers, body = http(self.gw.url("/../etc/passwd"))
        self.assertNotIn(b"root:", body)
        self.assertEqual(self.gw.sql("select * from status;\nselect * from plc;\nselect * from common;\n"),
                         before_db)
        self.assertTrue(self.gw.programs["statuspage"].running())
        code, headers, body = http(self.gw.url("/api/status"))
        self.assertEqual(code, 200)
        self.assertEqual(headers.get("Content-Type"), "application/json")
        # Every object names each key once (a reader would keep either value).
        status = json.loads(body, object_pairs_hook=keys_once)
        self.assertEqual(len(status["sensors"]), len(DEMO_SENSORS))
        # No secret anywhere: not the database password in the JSON, the
        # metrics, the page or the program's output.
        for path in ("/", "/app.js", "/api/status", "/metrics"):
            self.assertNotIn(self.gw.password.encode(), http(self.gw.url(path))[2], path)
        self.assertNotIn(self.gw.password.encode(), self.gw.programs["statuspage"].output())

    def test_4_metrics_parse_and_move(self):
        url = self.gw.url("/")
        first = metrics(url)
        self.assertEqual(sample(first, "kestrel_up", program="eipadapter"), 1)
        self.assertEqual(sample(first, "kestrel_up", program="tagpusher"), 1)
        self.assertEqual(sample(first, "kestrel_database_up"), 1)
        age = sample(first, "kestrel_sensor_reading_age_seconds", mac="C4:7F:51:00:20:02", serial="77101201")
        self.assertGreater(age, 3600)
        cycles = sample(first, "kestrel_cycles_total", program="tagpusher")
        requests = sample(first, "kestrel_statuspage_requests_total")
        self.assertIsNotNone(sample(first, "kestrel_cycle_duration_seconds", program="tagpusher"))
        self.assertGreater(sample(first, "kestrel_last_successful_cycle_timestamp_seconds",
                                  program="tagpusher"), time.time() - 60)
        second = gateway_rig.wait_until(
            lambda: (lambda m: m if sample(m, "kestrel_cycles_total", program="tagpusher") > cycles
                     else None)(metrics(url)), 10)
        self.assertIsNotNone(second, "the tag writer's cycle counter does not move")
        self.assertGreater(sample(second, "kestrel_statuspage_requests_total"), requests)
        self.assertGreater(sample(second, "kestrel_sensor_reading_age_seconds", mac="C4:7F:51:00:20:02",
                                  serial="77101201"), age - 1)

    def test_5_scanner_sessions_and_connections(self):
        conn_js = """Array.from(document.querySelectorAll('#connections tr.connection')).map(
            r => Array.from(r.children).map(c => c.textContent))"""
        sessions_js = """Array.from(document.querySelectorAll('#sessions tr.session')).map(
            r => r.children[0].textContent)"""
        before = metrics(self.gw.url("/"))
        scanner = eip_scanner.Scanner("127.0.0.1")
        try:
            scanner.register()
            peer = "%s:%d" % scanner.local
            self.assertTrue(self.browser.wait_for("(%s).includes(%s)" % (sessions_js, json.dumps(peer)), 10),
                            self.browser.evaluate(sessions_js))
            # With a scanner's session the adapter marks its sensors UP.
            self.assertTrue(gateway_rig.wait_until(
                lambda: all(c["state"] == "UP" for c in self.cards().values()), 15), self.cards())
            general, data = scanner.get_attribute_single(1, 1, 7)
            self.assertEqual(general, 0)

            # A refused Forward Open (RPI below 10 ms) is counted by its status.
            general, extended = scanner.forward_open(serial=2, rpi_us=5000)
            self.assertEqual(general, 0x01)
            self.assertEqual(extended[:2], b"\x11\x01")

            general, _ = scanner.forward_open(serial=1)
            opened = time.monotonic()
            self.assertEqual(general, 0)
            row = gateway_rig.wait_until(
                lambda: [r for r in self.browser.evaluate(conn_js) if r[1] == "150/100/151"], 10, 0.05)
            took = time.monotonic() - opened
            print("connection on the page %.2f s after its Forward Open" % took)
            self.assertTrue(row, self.browser.evaluate(conn_js))
            self.assertLess(took, 3.0 + 2.0)  # 3 s by design; room for a loaded machine
            kind, point, rpi, originator, produced, age = row[0]
            self.assertEqual(kind, "I/O input only")
            self.assertEqual(rpi, "100 ms")
            self.assertEqual(originator, "127.0.0.1")
            self.assertTrue(self.browser.wait_for(
                "document.getElementById('refused').textContent.includes('0x0111: 1')", 10),
                self.browser.evaluate("document.getElementById('refused').textContent"))
            # The datagrams produced go up while it is open.
            self.assertTrue(gateway_rig.wait_until(
                lambda: any(int(r[4]) > 5 for r in self.browser.evaluate(conn_js)), 10))
            os.makedirs(PATHS["artefacts"], exist_ok=True)
            self.browser.screenshot(os.path.join(PATHS["artefacts"], "statuspage-scanner.png"))

            during = metrics(self.gw.url("/"))
            self.assertEqual(sample(during, "kestrel_connections", program="eipadapter"), 1)
            self.assertEqual(sample(during, "kestrel_sessions", program="eipadapter"), 1)
            self.assertEqual(sample(during, "kestrel_forward_opens_total", program="eipadapter", result="granted"),
                             (sample(before, "kestrel_forward_opens_total", program="eipadapter",
                                     result="granted") or 0) + 1)
            self.assertEqual(sample(during, "kestrel_forward_opens_total", program="eipadapter", result="0x0111"), 1)
            self.assertGreater(sample(during, "kestrel_requests_total", program="eipadapter"),
                               sample(before, "kestrel_requests_total", program="eipadapter") + 2)
            self.assertEqual(sample(during, "kestrel_sessions_opened_total", program="eipadapter"),
                             sample(before, "kestrel_sessions_opened_total", program="eipadapter") + 1)

            self.assertEqual(scanner.forward_close(serial=1), 0)
            closed = time.monotonic()
            gone = gateway_rig.wait_until(lambda: not self.browser.evaluate(conn_js), 10, 0.05)
            print("connection gone from the page %.2f s after its Forward Close" % (time.monotonic() - closed))
            self.assertTrue(gone, self.browser.evaluate(conn_js))
        finally:
            scanner.close()
        self.assertTrue(self.browser.wait_for("(%s).length === 0" % sessions_js, 10))
        # A Forward Close is no time-out.
        self.assertEqual(self.browser.evaluate("document.getElementById('timeouts').textContent"), "0")

    def test_6_tag_writer_mode_shows_the_plcs(self):
        self.gw.sql("update common set val = 'eip' where name = 'server';\ncommit;\n")
        try:
            self.assertTrue(self.browser.wait_for(
                "document.getElementById('serving').textContent === 'tagpusher'", 10))
            self.assertTrue(self.browser.wait_for(
                "!document.getElementById('plc-section').classList.contains('hidden')", 5))
            rows_js = """Array.from(document.querySelectorAll('#plcs tr.plc')).map(r => ({
                ip: r.dataset.ip, mac: r.dataset.mac, cells: Array.from(r.children).map(c => c.textContent)}))"""
            expected = {("127.0.0.10", "C4:7F:51:00:10:01"), ("127.0.0.11", "C4:7F:51:00:10:01"),
                        ("127.0.0.10", "C4:7F:51:00:20:01"), ("127.0.0.12", "C4:7F:51:00:20:01"),
                        ("127.0.0.10", "C4:7F:51:00:30:01")}

            def written():
                rows = self.browser.evaluate(rows_js)
                return rows if {(r["ip"], r["mac"]) for r in rows} == expected and all(
                    r["cells"][3].startswith("latest") for r in rows) else None
            rows = gateway_rig.wait_until(written, 30)
            self.assertTrue(rows, self.browser.evaluate(rows_js))
            for r in rows:
                ip, serial, state, held, confirmed, attempt, tags, error = r["cells"]
                self.assertNotEqual(confirmed, "-", r)
                self.assertEqual(error, "-", r)
                self.assertNotEqual(tags.split(" / ")[0], "0", r)
            # k/n of each sensor on its card: all of its PLCs hold the reading.
            self.assertTrue(gateway_rig.wait_until(
                lambda: self.cards()["C4:7F:51:00:10:01"]["state"] == "2/2", 15))
            m = metrics(self.gw.url("/"))
            self.assertGreater(sample(m, "kestrel_tags_written_total", program="tagpusher", plc="127.0.0.11"), 0)
            self.assertEqual(sample(m, "kestrel_tags_failed_total", program="tagpusher", plc="127.0.0.11"), 0)
        finally:
            self.gw.sql("update common set val = 'cip' where name = 'server';\ncommit;\n")

    def test_7_unreachable_plc_shows_its_error_and_the_warnings(self):
        rows_js = """Object.fromEntries(Array.from(document.querySelectorAll('#plcs tr.plc')).map(r =>
            [r.dataset.ip + ' ' + r.dataset.mac, Array.from(r.children).map(c => c.textContent)]))"""
        log_js = "Array.from(document.querySelectorAll('#log li')).map(l => l.textContent)"
        self.gw.sql("update common set val = 'eip' where name = 'server';\ncommit;\n")
        sim = self.gw.programs["logixsim_127.0.0.12"]
        try:
            self.assertTrue(self.browser.wait_for(
                "document.getElementById('serving').textContent === 'tagpusher'", 10))
            sim.stop()
            self.gw.sql("update sensor set rms_velocity = 5.5, date_t = %d, idx = 4502 "
                        "where mac_address = 'C4:7F:51:00:20:01';\ncommit;\n" % int(time.time()))

            def failed():
                rows = self.browser.evaluate(rows_js)
                off = rows.get("127.0.0.12 C4:7F:51:00:20:01")
                on = rows.get("127.0.0.10 C4:7F:51:00:20:01")
                return (off, on) if off and on and off[7] != "-" and off[3].startswith("older") and \
                    on[3].startswith("latest") else None
            rows = gateway_rig.wait_until(failed, 30)
            self.assertTrue(rows, self.browser.evaluate(rows_js))
            off, on = rows
            self.assertIn("_77101200_", off[7])  # the tag that could not be written
            self.assertNotEqual(off[6].split(" / ")[1], "0")
            self.assertTrue(gateway_rig.wait_until(
                lambda: self.cards()["C4:7F:51:00:20:01"]["state"] == "1/2", 15), self.cards())
            # The tag writer's warnings are among the recent ones.
            self.assertTrue(gateway_rig.wait_until(
                lambda: any(" tagpusher " in l for l in self.browser.evaluate(log_js)), 15),
                self.browser.evaluate(log_js))
            m = metrics(self.gw.url("/"))
            self.assertGreater(sample(m, "kestrel_tags_failed_total", program="tagpusher", plc="127.0.0.12"), 0)
        finally:
            self.gw.sql("update common set val = 'cip' where name = 'server';\ncommit;\n")

    def test_8_stopped_tagpusher_shows_as_not_running(self):
        self.assertEqual(self.gw.programs["tagpusher"].stop(), 15)
        shown = self.browser.wait_for(
            "(%s).startsWith('not running')" % (PROGRAM_JS % "tagpusher"), 10)
        self.assertTrue(shown, self.browser.evaluate(PROGRAM_JS % "tagpusher"))
        self.assertEqual(sample(metrics(self.gw.url("/")), "kestrel_up", program="tagpusher"), 0)
        self.gw.programs["tagpusher"].proc.wait()
        # Killed without a word, it is not running either.
        self.gw.start_tagpusher()
        self.assertTrue(self.browser.wait_for("(%s) === 'running'" % (PROGRAM_JS % "tagpusher"), 15))
        self.gw.programs["tagpusher"].stop(sig=9)
        self.assertTrue(self.browser.wait_for(
            "(%s).startsWith('not ')" % (PROGRAM_JS % "tagpusher"), 10),
            self.browser.evaluate(PROGRAM_JS % "tagpusher"))


class AuthenticationTest(unittest.TestCase):
    """Basic authentication and the warning about an open listener; the
    database is not needed for either."""

    def run_statuspage(self, **settings):
        port = gateway_rig.free_port()
        env = {k: v for k, v in os.environ.items() if not k.startswith(("KESTREL_", "STATUS_"))}
        env.update({"KESTREL_SETTINGS_FILE": "/dev/null", "KESTREL_DB_SERVER": "127.0.0.1/1",
                    "KESTREL_RUNTIME_DIR": "/nonexistent", "STATUS_HTTP_PORT": str(port)})
        env.update(settings)
        self.dir = os.path.join(PATHS["artefacts"], "auth")
        prog = gateway_rig.Program("statuspage", [PATHS["statuspage"]], env, self.dir)
        self.addCleanup(prog.stop)
        url = "http://127.0.0.1:%d/" % port
        self.assertTrue(gateway_rig.wait_until(lambda: b"Status page on" in prog.output(), 20),
                        prog.output())
        return prog, url

    def test_user_and_password_are_required_when_set(self):
        secret = "s3cr3t-" + os.urandom(4).hex()
        prog, url = self.run_statuspage(STATUS_HTTP_USER="maint", STATUS_HTTP_PASSWORD=secret)
        good = "Basic " + base64.b64encode(("maint:" + secret).encode()).decode()
        bad = "Basic " + base64.b64encode(b"maint:wrong").decode()
        for path in ("", "api/status", "metrics", "app.js"):
            code, headers, _ = http(url + path)
            self.assertEqual(code, 401, path)
            self.assertIn("Basic", headers.get("WWW-Authenticate", ""))
            self.assertEqual(http(url + path, headers={"Authorization": bad})[0], 401)
            self.assertEqual(http(url + path, headers={"Authorization": "Basic !!!"})[0], 401)
            code, _, body = http(url + path, headers={"Authorization": good})
            self.assertEqual(code, 200, path)
            self.assertNotIn(secret.encode(), body)
        # Read-only with the right password too.
        self.assertEqual(http(url + "api/status", "POST", {"Authorization": good})[0], 405)
        self.assertNotIn(secret.encode(), prog.output())
        help_text = __import__("subprocess").run(
            [PATHS["statuspage"], "--help"], capture_output=True,
            env={"STATUS_HTTP_PASSWORD": secret, "KESTREL_SETTINGS_FILE": "/dev/null"}).stdout
        self.assertIn(b"STATUS_HTTP_PASSWORD (default none)", help_text)
        self.assertIn(b"KESTREL_RUNTIME_DIR (default /run/kestrel)", help_text)
        self.assertNotIn(secret.encode(), help_text)

    def test_listening_beyond_loopback_without_authentication_warns(self):
        prog, _ = self.run_statuspage(STATUS_HTTP_ADDRESS="0.0.0.0")
        self.assertIn(b"Warning: the status page listens on 0.0.0.0", prog.output())
        prog.stop()
        prog, _ = self.run_statuspage(STATUS_HTTP_ADDRESS="0.0.0.0", STATUS_HTTP_USER="u",
                                      STATUS_HTTP_PASSWORD="p")
        self.assertNotIn(b"beyond the loopback", prog.output())


def main():
    parser = argparse.ArgumentParser()
    for name in ("statuspage", "eipadapter", "tagpusher", "logixsim", "tools", "artefacts"):
        parser.add_argument("--" + name, required=True)
    args, rest = parser.parse_known_args()
    PATHS.update(vars(args))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
