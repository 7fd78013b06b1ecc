// The bundle's entry: seisplotjs for the page, as the global seisplotjs.
import * as seisplotjs from "seisplotjs";
window.seisplotjs = seisplotjs;
