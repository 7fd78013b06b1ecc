// The page's behaviour: the grid from /grid.json (stations x days, shaded by the least
// percent_availability of a day's channels, damaged days outlined), and on a click the
// station-day's channels from the server's own dataselect, drawn with seisplotjs.
"use strict";

const sp = window.seisplotjs;

function dayList(first, last) {
  const days = [];
  for (let t = Date.parse(first + "T00:00:00Z"); t <= Date.parse(last + "T00:00:00Z"); t += 86400000) {
    days.push(new Date(t).toISOString().slice(0, 10));
  }
  return days;
}

function shade(percent) {
  if (percent === null || percent === undefined) return "#eee";
  const p = Math.max(0, Math.min(100, percent));
  // From pale (little data) to deep green (the whole day).
  return `hsl(130, 55%, ${Math.round(92 - p * 0.55)}%)`;
}

async function drawDay(grid, station, day, cell) {
  document.querySelectorAll("td.chosen").forEach((c) => c.classList.remove("chosen"));
  cell.classList.add("chosen");
  const plots = document.getElementById("plots");
  plots.replaceChildren();
  plots.removeAttribute("data-drawn");
  document.getElementById("selected").textContent = `${grid.network}.${station} ${day}`;
  const status = document.getElementById("status");
  status.textContent = `fetching ${station} ${day}`;
  const start = sp.luxon.DateTime.fromISO(day + "T00:00:00", { zone: "utc" });
  const query = new sp.fdsndataselect.DataSelectQuery(window.location.hostname)
    .protocol(window.location.protocol)
    .port(Number(window.location.port || (window.location.protocol === "https:" ? 443 : 80)))
    .networkCode(grid.network)
    .stationCode(station)
    .locationCode(grid.location === "" ? "--" : grid.location)
    .channelCode("*")
    .startTime(start)
    .endTime(start.plus({ days: 1 }));
  try {
    const seismograms = await query.querySeismograms();
    for (const seismogram of seismograms) {
      const box = document.createElement("div");
      box.className = "channel";
      box.dataset.channel = seismogram.channelCode;
      plots.appendChild(box);
      const config = new sp.seismographconfig.SeismographConfig();
      config.title = seismogram.codes();
      const sdd = sp.seismogram.SeismogramDisplayData.fromSeismogram(seismogram);
      box.appendChild(new sp.seismograph.Seismograph([sdd], config));
    }
    plots.dataset.drawn = String(seismograms.length);
    status.textContent = `drawn ${seismograms.length} channels of ${station} ${day}`;
  } catch (e) {
    status.textContent = `could not fetch ${station} ${day}: ${e}`;
  }
}

async function main() {
  const status = document.getElementById("status");
  const grid = await (await fetch("grid.json")).json();
  if (grid.days.length === 0) {
    status.textContent = "the index holds no station-day";
    return;
  }
  const known = new Map(grid.days.map((d) => [`${d.station} ${d.day}`, d]));
  const sorted = grid.days.map((d) => d.day).sort();
  const days = dayList(sorted[0], sorted[sorted.length - 1]);
  const table = document.createElement("table");
  table.className = "grid";
  const head = table.insertRow();
  head.insertCell().outerHTML = "<th></th>";
  for (const day of days) {
    const th = document.createElement("th");
    th.textContent = day.slice(5);
    th.title = day;
    head.appendChild(th);
  }
  for (const station of grid.stations) {
    const row = table.insertRow();
    const name = document.createElement("th");
    name.textContent = station;
    row.appendChild(name);
    for (const day of days) {
      const cell = row.insertCell();
      const entry = known.get(`${station} ${day}`);
      cell.dataset.key = `${station} ${day}`;
      if (!entry) {
        cell.className = "empty";
        continue;
      }
      cell.style.background = shade(entry.percent);
      if (entry.status !== "ok") cell.classList.add(entry.status);
      const percent = entry.percent === null ? "?" : entry.percent.toFixed(1);
      cell.title = `${station} ${day}: ${percent}% ${entry.status}`;
      cell.addEventListener("click", () => drawDay(grid, station, day, cell));
    }
  }
  document.getElementById("grid").appendChild(table);
  status.textContent = `${grid.stations.length} stations, ${days.length} days: click a day`;
  // ?click=STATION/DAY clicks that cell once the grid stands (links to a day, and tests).
  const click = new URLSearchParams(window.location.search).get("click");
  if (click) {
    const cell = document.querySelector(`td[data-key="${click.replace("/", " ")}"]`);
    if (cell) cell.click();
  }
}

main();
