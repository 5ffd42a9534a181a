// The field calculator's page: the form, the table of elements, a chart of
// D, I and F over the model's span and a world map of one element, all from
// the server's /api/v1/ endpoints (and its /coastline.json); nothing is
// fetched from anywhere else.
"use strict";

const ELEMENTS = ["X", "Y", "Z", "H", "F", "D", "I"];
const NAMES = {
  X: "North component X", Y: "East component Y", Z: "Downward component Z", H: "Horizontal intensity H",
  F: "Total intensity F", D: "Declination D", I: "Inclination I",
};
const $ = (id) => document.getElementById(id);
let models = {};
let coastline = null;
let mapGrid = null;      // the JSON grid on the map, and what it was asked for
let zoneGrid = null;     // H on the same grid, for the compass zones
let mapKey = "";
let seriesKey = "";
let lastSeries = null;
let place = null;        // {lat, lon} of the last answer
let cursor = null;       // the place the arrow keys move on the map

// Decimals as the command prints them with --precision 1: nT to 0.1,
// degrees to 0.001.
function shown(value, unit) {
  if (value === null || value === undefined) return "undefined";
  return value.toFixed(unit.startsWith("deg") ? 3 : 1);
}

async function getJson(url) {
  const res = await fetch(url);
  const body = await res.json().catch(() => ({ error: "the server's answer is not JSON (status " + res.status + ")" }));
  if (!res.ok) throw new Error(body.error || "status " + res.status);
  return body;
}

function query(params) {
  return Object.entries(params).filter(([, v]) => v !== "" && v !== undefined)
    .map(([k, v]) => encodeURIComponent(k) + "=" + encodeURIComponent(v)).join("&");
}

const FORM_FIELDS = ["latitude", "longitude", "height", "height_unit", "date", "model"];

function formParams() {
  const p = {};
  for (const f of FORM_FIELDS) p[f] = $(f).value.trim();
  if ($("extrapolate").checked) p.extrapolate = "true";
  return p;
}

// The form from a query (the page's address, or an earlier answer's).
function setForm(p) {
  for (const f of FORM_FIELDS) if (p[f] !== undefined && p[f] !== null) $(f).value = p[f];
  $("extrapolate").checked = p.extrapolate === "true";
}

// An angle in degrees as degrees and minutes with its hemisphere letters:
// 4.2 -> 4° 12′ E.
function degreesMinutes(value, positive, negative) {
  const minutes = Math.round(Math.abs(value) * 60);
  return Math.floor(minutes / 60) + "\u00b0 " + (minutes % 60) + "\u2032 " + (value < 0 ? negative : positive);
}

function showError(message) {
  const e = $("error");
  e.textContent = message;
  e.hidden = !message;
}

async function compute(fromHistory) {
  showError("");
  const p = formParams();
  // The query in the page's address: a link shows the same answer, and the
  // back button goes to the one before.
  const address = "?" + query(p);
  if (!fromHistory && location.search !== address) history.pushState(p, "", address);
  let answer;
  try {
    answer = await getJson("api/v1/field?" + query(p));
  } catch (err) {
    showError(err.message);
    return;
  }
  place = { lat: answer.latitude, lon: answer.longitude };
  cursor = { ...place };
  showAnswer(answer);
  remember(p, answer);
  drawMap();
  // Beyond the span the map, of one epoch inside it, is not drawn again.
  updateMap(p).catch((err) => { if (!p.extrapolate) showError("map: " + err.message); });
  updateChart(p, answer).catch((err) => showError("chart: " + err.message));
}

function showAnswer(a) {
  const h = a.height;
  $("where").textContent = a.latitude.toFixed(4) + "\u00b0, " + a.longitude.toFixed(4) + "\u00b0, " +
    h.value + " " + h.unit + (h.reference === "msl" ? " above mean sea level, " : " above the ellipsoid, ") + a.date;
  // The WMM's compass zones: said beside the place, not only in the warnings.
  const zone = $("zone");
  zone.hidden = a.zone === "none";
  zone.dataset.zone = a.zone;
  zone.textContent = a.zone === "blackout" ? "Blackout zone: H is below 2000 nT, a compass fails here."
    : a.zone === "caution" ? "Caution zone: H is below 6000 nT, a compass may be unreliable here." : "";
  const span = a.model.span ? a.model.span.start + " to " + a.model.span.end : "constant in time";
  $("about").textContent = "Model " + a.model.name + " (degrees " + a.model.nmin + " to " + a.model.nmax +
    ", " + span + ")";
  const w = $("warnings");
  w.replaceChildren(...a.warnings.map((t) => { const li = document.createElement("li"); li.textContent = t; return li; }));
  const body = $("results").tBodies[0];
  body.replaceChildren();
  for (const e of ELEMENTS) {
    const tr = document.createElement("tr");
    tr.dataset.element = e;
    const cells = [
      [NAMES[e], "name"], [shown(a[e].value, a[e].unit), "value"], [a[e].unit, "unit"],
      [shown(a["d" + e].value, a["d" + e].unit), "rate"], [a["d" + e].unit, "rate-unit"],
    ];
    cells.forEach(([text, cls], i) => {
      const td = document.createElement(i === 0 ? "th" : "td");
      if (i === 0) td.scope = "row";
      td.className = cls;
      td.textContent = text;
      tr.appendChild(td);
    });
    body.appendChild(tr);
  }
  // Declination as a navigator reads it, with its change in minutes a year.
  const d = a.D.value, dd = a.dD.value;
  $("declination").textContent = d === null ? "" : "Declination " + degreesMinutes(d, "E", "W") +
    (dd === null ? "" : ", changing by " + (Math.abs(dd) * 60).toFixed(1) + "\u2032 " + (dd < 0 ? "W" : "E") +
      " a year");
  saveLinks(a);
  $("result").hidden = false;
}

// The answer as CSV and as JSON to save (data: addresses: nothing is
// fetched), and a link to it.
function saveLinks(a) {
  const rows = [["element", "value", "unit", "annual_change", "change_unit"].join(",")];
  for (const e of ELEMENTS) rows.push([e, a[e].value, a[e].unit, a["d" + e].value, a["d" + e].unit].join(","));
  const head = "# " + a.model.name + ", " + a.latitude + ", " + a.longitude + ", " + a.height.value + " " +
    a.height.unit + ", " + a.date + "\n";
  $("csv").href = "data:text/csv;charset=utf-8," + encodeURIComponent(head + rows.join("\n") + "\n");
  $("json").href = "data:application/json;charset=utf-8," + encodeURIComponent(JSON.stringify(a, null, 1));
  $("link").href = location.pathname + location.search;
}

function tableText() {
  const lines = [];
  for (const tr of $("results").rows) lines.push([...tr.cells].map((c) => c.textContent).join("\t"));
  return lines.join("\n") + "\n";
}

// The session's answers, newest first; one of them restores its query.
const earlier = [];
function remember(p, a) {
  const key = query(p);
  const seen = earlier.findIndex((h) => h.key === key);
  if (seen >= 0) earlier.splice(seen, 1);  // an answer seen again moves to the top
  earlier.unshift({ key, p: { ...p }, text: a.latitude.toFixed(4) + "\u00b0, " + a.longitude.toFixed(4) + "\u00b0, " +
    a.date + ", " + a.model.name + ": D " + shown(a.D.value, "deg") + "\u00b0, F " + shown(a.F.value, "nT") + " nT" });
  earlier.length = Math.min(earlier.length, 20);
  $("history").replaceChildren(...earlier.map((h) => {
    const li = document.createElement("li");
    const link = document.createElement("a");
    link.href = "?" + h.key;
    link.textContent = h.text;
    link.addEventListener("click", (e) => { e.preventDefault(); setForm(h.p); compute(); });
    li.appendChild(link);
    return li;
  }));
}

// ---------------------------------------------------------------------------
// The map: the element on a 2-degree grid, plate carree, with shorelines
// and the place marked.

async function updateMap(p) {
  const element = $("element").value;
  const key = [p.model, p.date, p.height, p.height_unit, element].join("|");
  if (key === mapKey && mapGrid) return;
  const grid = await getJson("api/v1/grid?" + query({
    model: p.model, date: p.date, height: p.height, height_unit: p.height_unit, element, step: 2,
  }));
  // H on the same grid, for the compass zones (the element's own when H is mapped).
  zoneGrid = element === "H" ? grid : await getJson("api/v1/grid?" + query({
    model: p.model, date: p.date, height: p.height, height_unit: p.height_unit, element: "H", step: 2,
  }));
  mapGrid = grid;
  mapKey = key;
  drawMap();
  document.body.dataset.map = "drawn";
}

// Colours, perceptually uniform: for values of both signs a diverging
// blue-white-red scale centred on 0 (ColorBrewer's RdBu), for intensities
// viridis (dark blue to yellow), each interpolated between its stops.
const DIVERGING = [[5, 48, 97], [33, 102, 172], [67, 147, 195], [146, 197, 222], [209, 229, 240], [247, 247, 247],
  [253, 219, 199], [244, 165, 130], [214, 96, 77], [178, 24, 43], [103, 0, 31]];
const VIRIDIS = [[68, 1, 84], [72, 40, 120], [62, 74, 137], [49, 104, 142], [38, 130, 142], [31, 158, 137],
  [53, 183, 121], [109, 205, 89], [180, 222, 44], [253, 231, 37]];
function mapPlace(event) {
  const canvas = $("map"), r = canvas.getBoundingClientRect();
  const x = (event.clientX - r.left) / r.width, y = (event.clientY - r.top) / r.height;
  return { lat: Math.round((90 - 180 * y) * 100) / 100, lon: Math.round((360 * x - 180) * 100) / 100 };
}

function choose(p) {
  $("latitude").value = String(p.lat);
  $("longitude").value = String(p.lon);
  compute();
}

// ---------------------------------------------------------------------------
// The chart: D, I and F at the place over the model's span, one panel each.

async function updateChart(p, answer) {
  const span = answer.model.span;
  const chart = $("chart");
  if (!span) {
    chart.textContent = "The model is constant in time.";
    seriesKey = "";
    return;
  }
  const key = [p.model, answer.latitude, answer.longitude, p.height, p.height_unit].join("|");
  if (key === seriesKey && lastSeries) {  // the same series: only the chosen date moves
    drawChart(lastSeries, answer.decimal_year);
    return;
  }
  const years = span.end_year - span.start_year;
  const step = Math.max(years / 240, 1 / 12);
  const s = await getJson("api/v1/series?" + query({
    model: p.model, latitude: answer.latitude, longitude: answer.longitude, height: p.height,
    height_unit: p.height_unit, start: span.start_year, end: span.end_year, step: step.toFixed(6),
  }));
  seriesKey = key;
  lastSeries = s;
  drawChart(s, answer.decimal_year);
}

const SVG = "http://www.w3.org/2000/svg";
function svg(tag, attrs, text) {
  const e = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  if (text !== undefined) e.textContent = text;
  return e;
}

let lastChosen;
function drawChart(s, chosen) {
  lastChosen = chosen;
  // As wide as it is shown, so that its text is drawn at its own size (a
  // phone's screen shrinks no label).
  const W = Math.max(300, Math.min(720, Math.round($("chart").clientWidth || 720)));
  const panel = 120, left = 70, right = 10, top = 10;
  const root = svg("svg", { viewBox: "0 0 " + W + " " + (3 * panel + 30), class: "chart" });
  const t = s.decimal_year, t0 = t[0], t1 = t[t.length - 1];
  const xs = (v) => left + (v - t0) / (t1 - t0 || 1) * (W - left - right);
  ["D", "I", "F"].forEach((e, k) => {
    const v = s[e], y0 = top + k * panel, h = panel - 30;
    const ok = v.filter((x) => x !== null);
    let lo = Math.min(...ok), hi = Math.max(...ok);
    if (hi - lo < 1e-9) { hi += 1; lo -= 1; }
    const ys = (x) => y0 + h - (x - lo) / (hi - lo) * h;
    root.appendChild(svg("rect", { x: left, y: y0, width: W - left - right, height: h, class: "frame" }));
    const pts = t.map((x, i) => (v[i] === null ? null : xs(x).toFixed(1) + "," + ys(v[i]).toFixed(1))).filter(Boolean);
    root.appendChild(svg("polyline", { points: pts.join(" "), class: "line line-" + e }));
    const digits = s.units[e].startsWith("deg") ? 2 : 0;
    root.appendChild(svg("text", { x: left - 4, y: y0 + 10, class: "tick end" }, hi.toFixed(digits)));
    root.appendChild(svg("text", { x: left - 4, y: y0 + h, class: "tick end" }, lo.toFixed(digits)));
    root.appendChild(svg("text", { x: 4, y: y0 + h / 2 + 4, class: "label" }, e + " (" + (s.units[e] === "degrees" ? "\u00b0" : s.units[e]) + ")"));
  });
  // The chosen date, marked across the panels.
  if (chosen !== undefined && chosen >= t0 && chosen <= t1) {
    const x = xs(chosen).toFixed(1);
    root.appendChild(svg("line", { x1: x, x2: x, y1: top, y2: top + 3 * panel - 30, class: "chosen" }));
    root.appendChild(svg("text", { x, y: top + 3 * panel - 2, class: "tick middle chosen-label" }, "chosen date"));
  }
  const yAxis = top + 3 * panel - 16;
  const every = (t1 - t0) * 360 / W > 60 ? 20 : (t1 - t0) * 360 / W > 20 ? 10 : 5;
  for (let y = Math.ceil(t0 / every) * every; y <= t1; y += every)
    root.appendChild(svg("text", { x: xs(y), y: yAxis, class: "tick middle" }, String(y)));
  $("chart").replaceChildren(root);
}

// ---------------------------------------------------------------------------

async function start() {
  const today = new Date();
  $("date").value = today.toISOString().slice(0, 10);
  try {
    const list = await getJson("api/v1/models");
    const sel = $("model");
    for (const m of list.models) {
      models[m.name] = m;
      const o = document.createElement("option");
      o.value = m.name;
      // A lithospheric model alone gives no main field, and an expired one
      // is no longer the agencies' model in force: both said in the list.
      o.textContent = m.name + " (" + m.kind + (m.span ? ", " + m.span.start.slice(0, 4) + "\u2013" + m.span.end.slice(0, 4) : "") + ")" +
        (m.kind === "lithosphere" ? " \u2014 crustal field only" : "") + (m.expired ? " \u2014 expired" : "");
      o.dataset.kind = m.kind;
      o.dataset.expired = m.expired ? "true" : "false";
      if (m.default) o.selected = true;
      sel.appendChild(o);
    }
  } catch (err) {
    showError("models: " + err.message);
  }
  // A query in the page's address fills the form.
  const given = Object.fromEntries(new URLSearchParams(location.search));
  if (Object.keys(given).length) setForm(given);
  window.addEventListener("popstate", (e) => {
    setForm(e.state || Object.fromEntries(new URLSearchParams(location.search)));
    compute(true);
  });
  $("copy").addEventListener("click", () => {
    const text = tableText();
    (navigator.clipboard ? navigator.clipboard.writeText(text) : Promise.reject(new Error("no clipboard")))
      .then(() => { $("copy").textContent = "Copied"; }, () => { $("copy").textContent = "Select the table to copy it"; });
  });
  fetch("coastline.json").then((r) => r.json()).then((c) => { coastline = c; drawMap(); }).catch(() => {});
  $("form").addEventListener("submit", (e) => { e.preventDefault(); compute(); });
  $("zones").addEventListener("change", () => drawMap());
  window.addEventListener("resize", () => {
    drawMap();
    if (lastSeries) drawChart(lastSeries, lastChosen);
  });
  $("element").addEventListener("change", () => updateMap(formParams()).catch((err) => showError("map: " + err.message)));
  $("map").addEventListener("click", (e) => choose(mapPlace(e)));
  $("map").addEventListener("keydown", (e) => {
    const moves = { ArrowUp: [1, 0], ArrowDown: [-1, 0], ArrowLeft: [0, -1], ArrowRight: [0, 1] };
    if (!cursor) cursor = { lat: 0, lon: 0 };
    if (moves[e.key]) {
      e.preventDefault();
      const [dlat, dlon] = moves[e.key];
      const r2 = (x) => Math.round(x * 100) / 100;
      cursor = { lat: r2(Math.max(-90, Math.min(90, cursor.lat + dlat))), lon: r2(((cursor.lon + dlon + 540) % 360) - 180) };
      drawMap();
    } else if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      choose(cursor);
    }
  });
  drawMap();
  document.body.dataset.ready = "true";
  compute(true);
  history.replaceState(formParams(), "", "?" + query(formParams()));
}

start();
