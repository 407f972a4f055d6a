// The line's day, drawn from /api/summary and updated every second. Every
// text from the store goes into the page as text (textContent), never as
// markup: device names and reasons are whatever a station was handed.
"use strict";

const OUTCOMES = ["flashed", "failed", "cancelled", "unfinished"];
const POLL_MS = 1000;
const SVG = "http://www.w3.org/2000/svg";

let shownDay = "";
let updates = 0;

function element(tag, text, className) {
  const made = document.createElement(tag);
  if (text !== undefined && text !== null) made.textContent = String(text);
  if (className) made.className = className;
  return made;
}

function svgElement(tag, attributes) {
  const made = document.createElementNS(SVG, tag);
  for (const [name, value] of Object.entries(attributes)) made.setAttribute(name, String(value));
  return made;
}

function row(cells) {
  const tr = document.createElement("tr");
  for (const cell of cells) tr.appendChild(cell);
  return tr;
}

function number(value) {
  return element("td", value === null || value === undefined ? "" : value, "number");
}

function yieldText(flashed, failed) {
  return flashed + failed === 0 ? "–" : (100 * flashed / (flashed + failed)).toFixed(1) + " %";
}

function fill(tbody, rows) {
  tbody.replaceChildren(...rows);
}

function drawStations(stations) {
  const table = document.getElementById("stations");
  fill(table.tBodies[0], stations.map(s => row([
    element("td", s.station), number(s.flashed), number(s.failed), number(s.cancelled),
    number(s.unfinished), element("td", yieldText(s.flashed, s.failed), "number")])));
  const total = {flashed: 0, failed: 0, cancelled: 0, unfinished: 0};
  for (const s of stations) for (const o of OUTCOMES) total[o] += s[o];
  table.tFoot.replaceChildren(row([
    element("td", "All"), number(total.flashed), number(total.failed), number(total.cancelled),
    number(total.unfinished), element("td", yieldText(total.flashed, total.failed), "number")]));
}

// Stacked bars of the outcomes per local hour, with their counts as data.
function drawPlot(hours) {
  const barWidth = 26, gap = 6, left = 40, top = 10, height = 160, bottom = 24;
  const width = left + hours.length * (barWidth + gap) + gap;
  let highest = 1;
  for (const h of hours) highest = Math.max(highest, OUTCOMES.reduce((n, o) => n + h[o], 0));
  const scale = height / highest;
  const svg = svgElement("svg", {width: width, height: top + height + bottom, role: "img",
                                 "aria-label": "Boards per hour by outcome", id: "hours"});
  svg.appendChild(svgElement("line", {x1: left, y1: top + height, x2: width, y2: top + height,
                                      class: "axis"}));
  svg.appendChild(svgElement("line", {x1: left, y1: top, x2: left, y2: top + height, class: "axis"}));
  const most = svgElement("text", {x: left - 4, y: top + 10, "text-anchor": "end", class: "label"});
  most.textContent = String(highest);
  svg.appendChild(most);
  hours.forEach((h, i) => {
    const x = left + gap + i * (barWidth + gap);
    let y = top + height;
    for (const outcome of OUTCOMES) {
      if (h[outcome] === 0) continue;
      const tall = h[outcome] * scale;
      y -= tall;
      const bar = svgElement("rect", {x: x, y: y, width: barWidth, height: tall, class: outcome,
                                      "data-hour": h.hour, "data-outcome": outcome,
                                      "data-count": h[outcome]});
      const title = svgElement("title", {});
      title.textContent = `${String(h.hour).padStart(2, "0")}:00 ${outcome}: ${h[outcome]}`;
      bar.appendChild(title);
      svg.appendChild(bar);
    }
    const label = svgElement("text", {x: x + barWidth / 2, y: top + height + 16,
                                      "text-anchor": "middle", class: "label"});
    label.textContent = String(h.hour).padStart(2, "0");
    svg.appendChild(label);
  });
  const legend = element("p", null, "legend");
  for (const outcome of OUTCOMES) {
    legend.appendChild(element("span", null, outcome));
    legend.appendChild(document.createTextNode(outcome));
  }
  document.getElementById("plot").replaceChildren(svg, legend);
}

function drawFailures(failures) {
  fill(document.getElementById("failures").tBodies[0], failures.map(f => {
    const reasons = element("td");
    for (const latest of f.latest) {
      const line = element("div", `${latest.started_local}  ${latest.station}  ${latest.device}: ` +
                                  latest.reason);
      reasons.appendChild(line);
    }
    return row([element("td", f.code), number(f.count), reasons]);
  }));
}

function drawUnfinished(records) {
  fill(document.getElementById("unfinished").tBodies[0], records.map(r => row([
    element("td", r.station), element("td", r.device), number(r.serial),
    element("td", r.started_local)])));
}

function setState(text, stale) {
  const state = document.getElementById("state");
  state.textContent = text;
  state.classList.toggle("stale", stale);
}

async function fetchJson(path) {
  const response = await fetch(path, {cache: "no-store"});
  const body = await response.json();
  if (!response.ok) throw new Error(body.error || response.statusText);
  return body;
}

async function refresh() {
  const day = document.getElementById("day").value;
  try {
    const summary = await fetchJson("/api/summary" + (day ? "?day=" + encodeURIComponent(day) : ""));
    if (!day) document.getElementById("day").value = summary.day;
    shownDay = summary.day;
    document.getElementById("csv").href = "/runs.csv?day=" + encodeURIComponent(summary.day);
    document.getElementById("zone").textContent =
      `${summary.day}, local time of the machine that runs torvi-line (${summary.zone}).`;
    drawStations(summary.stations);
    drawPlot(summary.hours);
    drawFailures(summary.failures);
    drawUnfinished(summary.unfinished);
    updates += 1;
    if (!document.body.dataset.firstShownMs)
      document.body.dataset.firstShownMs = String(Math.round(performance.now()));
    document.body.dataset.updates = String(updates);
    document.body.dataset.records = String(summary.records);
    document.body.dataset.day = summary.day;
    setState(`${summary.records} record${summary.records === 1 ? "" : "s"}; read ${summary.read.slice(11)}`, false);
  } catch (error) {
    setState(`Not updated: ${error.message}`, true);
  }
  setTimeout(refresh, POLL_MS);
}

async function search(event) {
  event.preventDefault();
  const serial = document.getElementById("serial").value.trim();
  const device = document.getElementById("device").value;
  const state = document.getElementById("search-state");
  const tbody = document.getElementById("results").tBodies[0];
  if (!serial && !device) {
    state.textContent = "Give a serial number or a part of a device's name.";
    return;
  }
  const query = serial ? "serial=" + encodeURIComponent(serial)
                       : "device=" + encodeURIComponent(device);
  try {
    const records = await fetchJson("/api/runs?" + query);
    fill(tbody, records.map(r => row([
      number(r.serial), element("td", r.series), element("td", r.outcome), element("td", r.code),
      element("td", r.device), element("td", r.station), element("td", r.started_local),
      element("td", r.reason)])));
    state.textContent = `${records.length} record${records.length === 1 ? "" : "s"} found`;
  } catch (error) {
    fill(tbody, []);
    state.textContent = `Not found: ${error.message}`;
  }
}

document.addEventListener("DOMContentLoaded", () => {
  document.getElementById("day").addEventListener("change", () => {
    if (document.getElementById("day").value !== shownDay) updates = 0;
  });
  document.getElementById("day-form").addEventListener("submit", e => e.preventDefault());
  document.getElementById("search-form").addEventListener("submit", search);
  refresh();
});
