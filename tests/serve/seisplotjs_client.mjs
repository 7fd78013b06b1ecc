// seisplotjs's own FDSN clients in Node against a running trelvo_serve: dataselect's
// seismograms and availability's json, printed as JSON for the test to compare.
// Usage: node seisplotjs_client.mjs SEISPLOTJS_DIST PORT STATION START END
const [dist, port, station, start, end] = process.argv.slice(2);

// The package's web components need these names to exist before it loads.
for (const name of ["HTMLElement", "HTMLDivElement", "HTMLCanvasElement", "HTMLInputElement",
                    "HTMLSelectElement", "HTMLButtonElement", "SVGElement", "Element", "Node"]) {
  globalThis[name] = class {};
}
globalThis.customElements = { define() {}, get() { return undefined; } };
globalThis.document = {
  createElement: () => ({ style: {} }),
  querySelector: () => null,
  head: { appendChild() {} },
};
// Its queries pass a referrer that Node's fetch refuses; browsers take it.
const nodeFetch = globalThis.fetch;
globalThis.fetch = (url, options = {}) => {
  const { referrer, ...rest } = options;
  return nodeFetch(url, rest);
};

const sp = await import(`${dist}/index_node.mjs`);
// Without a window the package takes the fetch it is given.
sp.util.setDefaultFetch(globalThis.fetch);
const startTime = sp.luxon.DateTime.fromISO(start, { zone: "utc" });
const endTime = sp.luxon.DateTime.fromISO(end, { zone: "utc" });
const seismograms = await new sp.fdsndataselect.DataSelectQuery("127.0.0.1")
  .protocol("http:")
  .port(Number(port))
  .networkCode("XX")
  .stationCode(station)
  .locationCode("--")
  .channelCode("*")
  .startTime(startTime)
  .endTime(endTime)
  .querySeismograms();
process.stderr.write(`dataselect: ${seismograms.length} seismograms\n`);
const out = { seismograms: [], availability: null };
for (const s of seismograms) {
  for (const segment of s.segments) {
    out.seismograms.push({
      id: `${s.networkCode}.${s.stationCode}.${s.locationCode}.${s.channelCode}`,
      start: segment.startTime.toISO(),
      rate: segment.sampleRate,
      samples: Array.from(segment.y),
    });
  }
}
const availability = await new sp.fdsnavailability.AvailabilityQuery("127.0.0.1")
  .protocol("http:")
  .port(Number(port))
  .networkCode("XX")
  .stationCode(station)
  .startTime(startTime)
  .endTime(endTime)
  .query();
out.availability = availability.map((sdd) => ({
  codes: sdd.codes(),
  start: sdd.startTime.toISO(),
  end: sdd.endTime.toISO(),
}));
// The package logs on standard output too: the result is the line after the marker.
process.stdout.write("\nseisplotjs-result\n" + JSON.stringify(out) + "\n");
// Kept-alive connections would hold the process a while longer.
process.exit(0);
