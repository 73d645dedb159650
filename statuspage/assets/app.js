// The status page: fetches /api/status every 2 s and shows it. Every value
// from the gateway is put in as text, never as markup.
"use strict";

const REFRESH_MS = 2000;
const SVG = "http://www.w3.org/2000/svg";

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined && text !== null) e.textContent = String(text);
  return e;
}

function age(seconds) {
  if (seconds === null || seconds === undefined) return "-";
  const s = Math.max(0, Math.round(seconds));
  if (s < 90) return s + " s";
  if (s < 90 * 60) return Math.round(s / 60) + " min";
  if (s < 48 * 3600) return Math.round(s / 3600) + " h";
  return Math.round(s / 86400) + " d";
}

function setText(id, text) {
  document.getElementById(id).textContent = text;
}

function fillBody(tableId, rows) {
  const body = document.querySelector("#" + tableId + " tbody");
  body.replaceChildren(...rows);
}

function row(cells, cls) {
  const tr = el("tr", cls);
  for (const c of cells) {
    if (c instanceof Node) {
      const td = el("td");
      td.appendChild(c);
      tr.appendChild(td);
    } else {
      tr.appendChild(el("td", null, c));
    }
  }
  return tr;
}

function trend(points) {
  const svg = document.createElementNS(SVG, "svg");
  svg.setAttribute("class", "trend");
  svg.setAttribute("viewBox", "0 0 100 30");
  svg.setAttribute("preserveAspectRatio", "none");
  if (points.length > 0) {
    const lo = Math.min(...points), hi = Math.max(...points);
    const span = hi - lo || 1;
    const step = points.length > 1 ? 100 / (points.length - 1) : 0;
    const y = v => (hi === lo ? 15 : 28 - ((v - lo) / span) * 26).toFixed(2);
    const coords = points.length === 1 ? ["0," + y(points[0]), "100," + y(points[0])]
                                       : points.map((v, i) => (i * step).toFixed(2) + "," + y(v));
    const line = document.createElementNS(SVG, "polyline");
    line.setAttribute("points", coords.join(" "));
    svg.appendChild(line);
  }
  return svg;
}

function sensorCard(s) {
  const card = el("div", "card" + (s.up ? " up" : ""));
  card.dataset.mac = s.mac;
  const head = el("div", "head");
  head.appendChild(el("span", "serial", s.serial));
  head.appendChild(el("span", "state badge" + (s.up ? " up" : ""), s.state + (s.up ? "" : "")));
  card.appendChild(head);
  card.appendChild(el("div", "meta", s.type + " \u00b7 " + s.mac));
  const ageLine = el("div", "meta");
  ageLine.appendChild(document.createTextNode("Reading age: "));
  ageLine.appendChild(el("span", "age" + (s.old ? " old" : ""), age(s.age_s) + (s.old ? " (old)" : "")));
  card.appendChild(ageLine);
  const list = el("ul", "values");
  for (const v of s.values) {
    const li = el("li");
    li.dataset.name = v.name;
    li.appendChild(el("span", "name", v.name));
    li.appendChild(el("span", "value", v.text));
    list.appendChild(li);
  }
  card.appendChild(list);
  if (s.trend_name) {
    card.appendChild(el("div", "meta", s.trend_name + ", last hour"));
    card.appendChild(trend(s.trend));
  }
  return card;
}

function programRow(p) {
  let status = p.status;
  if (status === "not seen") status = "not seen for " + age(p.seen_age_s);
  else if (status === "stopped") status = "not running (stopped " + age(p.seen_age_s) + " ago)";
  else if (status === "in a cycle") status = "running (in a cycle for " + age(p.seen_age_s) + ")";
  const tr = row([p.name, status, p.mode || "-",
    p.cycle_duration_s === null ? "-" : p.cycle_duration_s.toFixed(3) + " s",
    p.last_good_cycle_age_s === null ? "-" : age(p.last_good_cycle_age_s) + " ago"],
    "program" + (p.running ? " running" : " not-running"));
  tr.dataset.name = p.name;
  tr.children[1].className = "status " + (p.running ? "good" : "bad");
  return tr;
}

function render(st) {
  setText("mode", st.mode || "unknown");
  setText("unit", st.unit);
  setText("serving", st.serving || "-");
  const db = document.getElementById("database");
  db.textContent = st.database.ok ? "read " + age(st.database.last_read_age_s) + " ago"
                                  : "cannot be read: " + st.database.error;
  db.className = st.database.ok ? "" : "stale";
  setText("updated", new Date(st.now).toLocaleTimeString());
  document.getElementById("updated").className = "";

  fillBody("programs", st.programs.map(programRow));
  document.getElementById("sensors").replaceChildren(...st.sensors.map(sensorCard));

  document.getElementById("plc-section").classList.toggle("hidden", st.mode === "cip");
  fillBody("plcs", st.plcs.map(p => {
    const tr = row([p.ip, p.serial, p.state,
      (p.holds_latest ? "latest" : "older") + " (" + p.last_date_t + ", " + p.last_idx + ")",
      p.confirmed_age_s === null ? "-" : age(p.confirmed_age_s) + " ago",
      p.last_attempt_age_s === null ? "never" : age(p.last_attempt_age_s) + " ago",
      p.tags_written + " / " + p.tags_failed,
      p.last_error ? p.last_error + " (" + age(p.last_error_age_s) + " ago)" : "-"], "plc");
    tr.dataset.ip = p.ip;
    tr.dataset.mac = p.mac;
    return tr;
  }));

  document.getElementById("scanner-section").classList.toggle("hidden", st.mode === "eip");
  fillBody("sessions", st.scanners.sessions.map(s => row([s.peer, age(s.age_s)], "session")));
  fillBody("connections", st.scanners.connections.map(c => {
    const tr = row([c.kind, c.point, c.rpi_ms + " ms", c.originator, c.produced, age(c.age_s)], "connection");
    tr.dataset.originator = c.originator;
    return tr;
  }));
  setText("refused", st.scanners.refused.length === 0 ? "none"
    : st.scanners.refused.map(r => r.status + ": " + r.count).join(", "));
  setText("timeouts", st.scanners.timeouts);

  document.getElementById("log").replaceChildren(...st.log.map(l =>
    el("li", l.level, new Date(l.ms).toLocaleString() + " " + l.program + " " + l.level + ": " + l.text)));
  document.body.dataset.refreshed = String(st.now);
}

async function refresh() {
  try {
    const res = await fetch("/api/status", { cache: "no-store", credentials: "same-origin" });
    if (!res.ok) throw new Error("HTTP " + res.status);
    render(await res.json());
  } catch (e) {
    const u = document.getElementById("updated");
    u.textContent = "no answer from the gateway (" + e.message + ")";
    u.className = "stale";
  } finally {
    setTimeout(refresh, REFRESH_MS);
  }
}

refresh();
