// The calculator's map, drawn on its canvas: the element's grid in
// colour (viridis, diverging about 0 for signed elements), shorelines, a
// labelled graticule, labelled lines of equal value, the WMM's compass
// zones and the place; its colour bar. Loaded before app.js, whose state
// (mapGrid, zoneGrid, coastline, place, cursor) it reads.
"use strict";

function colour(t, diverging) {
  t = Math.min(1, Math.max(0, t));
  const stops = diverging ? DIVERGING : VIRIDIS;
  const x = t * (stops.length - 1), i = Math.min(stops.length - 2, Math.floor(x)), f = x - i;
  return stops[i].map((v, k) => Math.round(v + f * (stops[i + 1][k] - v)));
}

function drawMap() {
  const canvas = $("map"), ctx = canvas.getContext("2d");
  const W = canvas.width, H = canvas.height;
  ctx.fillStyle = "#ddd";
  ctx.fillRect(0, 0, W, H);
  if (mapGrid) {
    const vals = mapGrid.values.flat().filter((v) => v !== null);
    let lo = Math.min(...vals), hi = Math.max(...vals);
    const diverging = lo < 0 && hi > 0;
    if (mapGrid.element === "D") { hi = 60; lo = -60; }
    if (diverging) { hi = Math.max(hi, -lo); lo = -hi; }
    const dlon = mapGrid.lon[1] - mapGrid.lon[0], dlat = mapGrid.lat[1] - mapGrid.lat[0];
    const img = ctx.createImageData(W, H);
    for (let y = 0; y < H; ++y) {
      const lat = 90 - (y + 0.5) * 180 / H;
      const i = Math.min(mapGrid.lat.length - 1, Math.max(0, Math.round((lat - mapGrid.lat[0]) / dlat)));
      for (let x = 0; x < W; ++x) {
        const lon = -180 + (x + 0.5) * 360 / W;
        const j = Math.min(mapGrid.lon.length - 1, Math.max(0, Math.round((lon - mapGrid.lon[0]) / dlon)));
        const v = mapGrid.values[i][j];
        const c = v === null ? [200, 200, 200] : colour((v - lo) / (hi - lo), diverging);
        const k = 4 * (y * W + x);
        img.data[k] = c[0]; img.data[k + 1] = c[1]; img.data[k + 2] = c[2]; img.data[k + 3] = 255;
      }
    }
    ctx.putImageData(img, 0, 0);
    drawScale(lo, hi, diverging, mapGrid.unit);
    drawContours(ctx, W, H, lo, hi);
    if ($("zones").checked) drawZones(ctx, W, H);
  }
  drawGraticule(ctx, W, H);
  if (coastline) {
    ctx.strokeStyle = "rgba(0,0,0,0.7)";
    ctx.lineWidth = 0.8;
    for (const ring of coastline.rings) {
      // Antarctica's ring closes along the pole and the date line: those
      // edges are no shore, and are left out.
      ctx.beginPath();
      let pen = false;
      ring.forEach(([lon, lat]) => {
        const x = (lon + 180) / 360 * W, y = (90 - lat) / 180 * H;
        const shore = lat > -89.99 && Math.abs(lon) < 179.99;
        if (pen && shore) ctx.lineTo(x, y); else ctx.moveTo(x, y);
        pen = shore;
      });
      ctx.stroke();
    }
  }
  const mark = (p, style) => {
    if (!p) return;
    const lon = ((p.lon + 180) % 360 + 360) % 360 - 180;
    const x = (lon + 180) / 360 * W, y = (90 - p.lat) / 180 * H;
    ctx.strokeStyle = style;
    ctx.lineWidth = 2;
    ctx.beginPath(); ctx.arc(x, y, 6, 0, 2 * Math.PI); ctx.stroke();
    ctx.beginPath(); ctx.moveTo(x - 10, y); ctx.lineTo(x + 10, y); ctx.moveTo(x, y - 10); ctx.lineTo(x, y + 10); ctx.stroke();
  };
  mark(place, "#000");
  if (cursor && place && (cursor.lat !== place.lat || cursor.lon !== place.lon)) mark(cursor, "#c00");
}

// The map's label font: 12 px as shown, whatever the canvas is scaled to.
function labelFont() {
  const canvas = $("map");
  const scale = canvas.width / (canvas.clientWidth || canvas.width);
  return Math.round(12 * Math.max(1, scale)) + "px system-ui, sans-serif";
}

// A step of 1, 2 or 5 times a power of ten that makes some eight levels of
// the range.
function niceStep(range) {
  const raw = range / 8, p = Math.pow(10, Math.floor(Math.log10(raw)));
  for (const m of [1, 2, 5, 10]) if (m * p >= raw) return m * p;
  return 10 * p;
}

// Lines of equal value of the element on the map, by marching squares over
// its grid, each level labelled once and the zero line (the agonic line of
// D, the dip equator of I) heavier; cells across D's jump at 180 degrees
// are passed over.
function drawContours(ctx, W, H, lo, hi) {
  const v = mapGrid.values, lats = mapGrid.lat, lons = mapGrid.lon;
  const X = (lon) => (lon + 180) / 360 * W, Y = (lat) => (90 - lat) / 180 * H;
  const step = niceStep(hi - lo);
  let levels = 0;
  ctx.font = labelFont();
  for (let level = Math.ceil(lo / step) * step; level <= hi; level += step) {
    const at = Math.abs(level) < step * 1e-9 ? 0 : level;
    const segments = [];
    for (let i = 0; i + 1 < lats.length; ++i)
      for (let j = 0; j + 1 < lons.length; ++j) {
        const c = [[i, j], [i, j + 1], [i + 1, j + 1], [i + 1, j]];
        const z = c.map(([a, b]) => v[a][b]);
        if (z.some((x) => x === null)) continue;
        if (mapGrid.element === "D" && Math.max(...z) - Math.min(...z) > 90) continue;
        const cross = [];
        for (let k = 0; k < 4; ++k) {
          const z0 = z[k], z1 = z[(k + 1) % 4];
          if ((z0 < at) !== (z1 < at)) {
            const t = (at - z0) / (z1 - z0);
            const [a0, b0] = c[k], [a1, b1] = c[(k + 1) % 4];
            cross.push([X(lons[b0] + t * (lons[b1] - lons[b0])), Y(lats[a0] + t * (lats[a1] - lats[a0]))]);
          }
        }
        if (cross.length >= 2) segments.push([cross[0], cross[1]]);
        if (cross.length === 4) segments.push([cross[2], cross[3]]);
      }
    if (!segments.length) continue;
    ++levels;
    ctx.strokeStyle = at === 0 ? "rgba(0,0,0,0.85)" : "rgba(0,0,0,0.4)";
    ctx.lineWidth = at === 0 ? 1.6 : 0.7;
    ctx.beginPath();
    for (const [[x0, y0], [x1, y1]] of segments) { ctx.moveTo(x0, y0); ctx.lineTo(x1, y1); }
    ctx.stroke();
    // The label on the segment nearest the map's middle latitude band.
    const [[lx, ly]] = segments.reduce((best, sgm) =>
      Math.abs(sgm[0][1] - H / 2) < Math.abs(best[0][1] - H / 2) ? sgm : best);
    const text = Number(at.toPrecision(6)).toString();
    ctx.fillStyle = "rgba(255,255,255,0.8)";
    ctx.fillRect(lx - 2, ly - 9, ctx.measureText(text).width + 4, 12);
    ctx.fillStyle = "#000";
    ctx.fillText(text, lx, ly);
  }
  $("map").dataset.contours = String(levels);
}

// The WMM's compass zones: hatched where H is below 6000 nT (caution),
// darkened where below 2000 nT (blackout), from H on the map's grid.
function drawZones(ctx, W, H) {
  if (!zoneGrid) return;
  const lats = zoneGrid.lat, lons = zoneGrid.lon, dlat = lats[1] - lats[0], dlon = lons[1] - lons[0];
  let cells = 0;
  for (let i = 0; i < lats.length; ++i)
    for (let j = 0; j < lons.length; ++j) {
      const h = zoneGrid.values[i][j];
      if (h === null || h >= 6000) continue;
      ++cells;
      const x = (lons[j] - dlon / 2 + 180) / 360 * W, y = (90 - lats[i] - dlat / 2) / 180 * H;
      const w = dlon / 360 * W, hgt = dlat / 180 * H;
      if (h < 2000) {
        ctx.fillStyle = "rgba(90,0,20,0.55)";
        ctx.fillRect(x, y, w + 0.5, hgt + 0.5);
      } else {
        ctx.strokeStyle = "rgba(120,40,0,0.7)";
        ctx.lineWidth = 0.8;
        ctx.beginPath(); ctx.moveTo(x, y + hgt); ctx.lineTo(x + w, y); ctx.stroke();
      }
    }
  $("map").dataset.zoneCells = String(cells);
}

// Meridians and parallels every 30 degrees, labelled at the map's edges.
function drawGraticule(ctx, W, H) {
  ctx.strokeStyle = "rgba(255,255,255,0.55)";
  ctx.lineWidth = 0.6;
  ctx.fillStyle = "#222";
  ctx.font = labelFont();
  ctx.beginPath();
  for (let lon = -150; lon <= 150; lon += 30) {
    const x = (lon + 180) / 360 * W;
    ctx.moveTo(x, 0); ctx.lineTo(x, H);
  }
  for (let lat = -60; lat <= 60; lat += 30) {
    const y = (90 - lat) / 180 * H;
    ctx.moveTo(0, y); ctx.lineTo(W, y);
  }
  ctx.stroke();
  for (let lon = -150; lon <= 150; lon += 30)
    ctx.fillText(Math.abs(lon) + (lon < 0 ? "\u00b0W" : lon > 0 ? "\u00b0E" : "\u00b0"), (lon + 180) / 360 * W + 2, H - 3);
  for (let lat = -60; lat <= 60; lat += 30)
    ctx.fillText(Math.abs(lat) + (lat < 0 ? "\u00b0S" : lat > 0 ? "\u00b0N" : "\u00b0"), 2, (90 - lat) / 180 * H - 2);
  $("map").dataset.graticule = "30";
}

function drawScale(lo, hi, diverging, unit) {
  const c = $("scale"), ctx = c.getContext("2d");
  for (let x = 0; x < c.width; ++x) {
    const [r, g, b] = colour(x / (c.width - 1), diverging);
    ctx.fillStyle = "rgb(" + r + "," + g + "," + b + ")";
    ctx.fillRect(x, 0, 1, c.height);
  }
  // Five labelled ticks along the bar, and the unit.
  const ticks = $("scale-ticks");
  ticks.replaceChildren();
  for (let k = 0; k <= 4; ++k) {
    const span = document.createElement("span");
    span.style.left = (25 * k) + "%";
    span.textContent = Math.round(lo + (hi - lo) * k / 4).toLocaleString("en-US");
    ticks.appendChild(span);
  }
  $("scale-unit").textContent = mapGrid.element + " (" + (unit === "degrees" ? "\u00b0" : unit) + ")";
}
