// plot::draw_replay_page: one self-contained HTML page that replays a training run. The
// program records the class of every grid cell at the epochs of is_recorded_epoch (dense
// early, where the regions change fastest, sparse late) and once more for the trained network;
// the page only draws what it is given: the regions of the shown frame with the training
// points on top, the loss and accuracy of every epoch with a marker at the shown one, a
// play/pause button, a slider over the frames, and the keys space (play, pause) and arrows
// (step).
//
// The page loads nothing (its own content security policy forbids it), and its bytes depend
// only on the inputs, like the picture's. The class grids are coded as runs (encode_class_grid)
// in a JSON block the page's script decodes; the numbers shown as text are written as the
// program prints them.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "containers/matrix.hpp"         // utils::Matrix
#include "tools/plot/decision_grid.hpp"  // grid_cells, plane_low, plane_high
#include "tools/plot/svg_picture.hpp"    // class_colours, loss_colour, accuracy_colour, detail::Svg_Text
#include "training_run.hpp"              // training::Score, training::classes, training::epochs

namespace plot {

// Every epoch up to 50, every 10th up to 300, every 50th after.
inline bool is_recorded_epoch(unsigned long epoch) {
    return epoch <= 50 || (epoch <= 300 && epoch % 10 == 0) || epoch % 50 == 0;
}

// The class of every cell (in decision_grid's order) of the network as it was scored at
// `epoch`, that is after `epoch` updates.
struct Recorded_Frame {
    unsigned long epoch;
    std::vector<long> cell_classes;
};

// What the page shows.
struct Replay_Input {
    const utils::Matrix<float>& X;                // the training points, (samples, 2)
    const utils::Matrix<long>& y;                 // their classes, (samples, 1)
    const std::vector<Recorded_Frame>& frames;    // in epoch order
    const std::vector<long>& trained_classes;     // the trained network's cells, as the picture draws them
    const std::vector<training::Score>& history;  // one score per epoch, before its update
    training::Score validation;
    std::optional<std::uint32_t> seed;
};

// The 64 characters of the page's numbers; each is one base-32 digit, the upper 32 marking a
// digit that more digits follow (most significant first).
constexpr char number_digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

inline void append_number(std::string& text, std::uint64_t value) {
    char digits[16];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>(value % 32);
        value /= 32;
    } while (value > 0);
    while (count > 1) text += number_digits[32 + digits[--count]];
    text += number_digits[static_cast<std::size_t>(digits[0])];
}

// The cells of `current` as runs in cell order, each one number (length - 1) * (classes + 1)
// + code: code c < classes is `length` cells of class c, code `classes` is `length` cells as
// in `previous` (none for the first frame). A run grows while its next cell fits it, so a
// frame that barely changed costs a few runs.
inline std::string encode_class_grid(const std::vector<long>* previous, const std::vector<long>& current) {
    const auto unchanged = static_cast<long>(training::classes);
    std::string text;
    std::size_t run_start = 0;
    long run_code = 0;
    const auto end_run = [&](std::size_t end) {
        append_number(text, (end - run_start - 1) * (training::classes + 1) + static_cast<std::uint64_t>(run_code));
    };
    for (std::size_t cell = 0; cell < current.size(); ++cell) {
        const bool as_before = previous != nullptr && (*previous)[cell] == current[cell];
        const bool fits = cell > 0 && (run_code == unchanged ? as_before : run_code == current[cell]);
        if (fits) continue;
        if (cell > 0) end_run(cell);
        run_start = cell;
        run_code = as_before ? unchanged : current[cell];
    }
    if (!current.empty()) end_run(current.size());
    return text;
}

namespace detail {

// A number as the program's report lines print it (an ostream's default format).
inline std::string as_printed(float value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

// A JSON number for the curves; a value JSON cannot hold becomes null, a gap in the curve.
inline void add_json_number(Svg_Text& json, double value) {
    if (std::isfinite(value)) {
        json.add("%.6g", value);
    } else {
        json.add("null");
    }
}

inline void add_json_frame(Svg_Text& json, const char* label, unsigned long epoch, const training::Score& score,
                           const std::string& cells) {
    json.add("{\"label\":\"%s\",\"epoch\":%lu,\"loss\":\"%s\",\"accuracy\":\"%s\",\"cells\":\"%s\"}", label, epoch,
             as_printed(score.loss).c_str(), as_printed(score.accuracy).c_str(), cells.c_str());
}

inline std::string replay_data(const Replay_Input& input) {
    Svg_Text json;
    const std::string seed_text = seed_description(input.seed);
    json.add("{\"title\":\"%s\",\"classes\":%zu,\"gridCells\":%zu,\"planeLow\":%g,\"planeHigh\":%g,", seed_text.c_str(),
             training::classes, grid_cells, plane_low, plane_high);
    json.add("\"pointRadius\":%.4f,\"epochs\":%lu,\"digits\":\"%s\",",
             point_radius / map_size * static_cast<double>(grid_cells), training::epochs, number_digits);
    json.add("\"colours\":[");
    for (std::size_t c = 0; c < training::classes; ++c) {
        json.add("%s{\"strong\":\"%s\",\"light\":\"%s\"}", c > 0 ? "," : "", class_colours[c].strong,
                 class_colours[c].light);
    }
    json.add("],\"lossColour\":\"%s\",\"accuracyColour\":\"%s\",", loss_colour, accuracy_colour);

    json.add("\"points\":[");
    for (std::size_t i = 0; i < input.X.rows(); ++i) {
        json.add("%s[%.4f,%.4f,%ld]", i > 0 ? "," : "", static_cast<double>(input.X(i, 0)),
                 static_cast<double>(input.X(i, 1)), input.y(i, 0));
    }
    std::vector<double> losses;
    for (const training::Score& score : input.history) losses.push_back(static_cast<double>(score.loss));
    const Vertical_Scale loss_axis = loss_scale(losses);
    json.add("],\"lossScale\":[%g,%g],\"losses\":[", loss_axis.low, loss_axis.high);
    for (std::size_t epoch = 0; epoch < losses.size(); ++epoch) {
        if (epoch > 0) json.add(",");
        add_json_number(json, losses[epoch]);
    }
    json.add("],\"accuracies\":[");
    for (std::size_t epoch = 0; epoch < input.history.size(); ++epoch) {
        if (epoch > 0) json.add(",");
        add_json_number(json, static_cast<double>(input.history[epoch].accuracy));
    }
    json.add("],\"validationAccuracy\":");
    add_json_number(json, static_cast<double>(input.validation.accuracy));

    json.add(",\"frames\":[");
    const std::vector<long>* previous = nullptr;
    for (const Recorded_Frame& frame : input.frames) {
        add_json_frame(json, "epoch", frame.epoch, input.history.at(frame.epoch),
                       encode_class_grid(previous, frame.cell_classes));
        json.add(",");
        previous = &frame.cell_classes;
    }
    // The trained network has taken the update of the last epoch too; its score is the
    // validation set's, as in the picture.
    add_json_frame(json, "trained", training::epochs, input.validation,
                   encode_class_grid(previous, input.trained_classes));
    json.add("]}");
    return json.text;
}

// The page around the data: its style and script never change with the run.
constexpr const char* page_head = R"page(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:">
<link rel="icon" href="data:,">
)page";

constexpr const char* page_style = R"page(<style>
:root { color-scheme: light; }
body { margin: 0 auto; max-width: 1080px; padding: 12px 16px 24px; font: 16px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; color: #1b1b1b; background: #ffffff; }
h1 { font-size: 1.3rem; line-height: 1.25; margin: 4px 0 6px; }
.lead { margin: 0 0 10px; color: #3d3d3d; max-width: 70ch; }
.controls { display: flex; flex-wrap: wrap; align-items: center; gap: 8px 14px; margin: 8px 0 14px; padding: 10px 12px; border: 1px solid #d4d4d4; border-radius: 8px; background: #f6f6f6; }
#play { font: inherit; font-weight: 600; min-width: 6.5em; padding: 8px 16px; border: 1px solid #1b1b1b; border-radius: 6px; background: #ffffff; color: #1b1b1b; cursor: pointer; }
#play:focus-visible, #slider:focus-visible { outline: 3px solid #56B4E9; outline-offset: 2px; }
#slider { flex: 1 1 220px; min-width: 0; height: 28px; accent-color: #1b1b1b; }
#status { flex: 1 1 100%; font-variant-numeric: tabular-nums; }
#status b { font-weight: 600; }
.keys { color: #555555; font-size: 0.85rem; }
.panels { display: flex; flex-wrap: wrap; gap: 18px 28px; align-items: flex-start; }
figure { margin: 0; min-width: 0; }
#map-panel { flex: 1 1 300px; max-width: 470px; }
#chart-panel { flex: 1.3 1 320px; max-width: 560px; }
figure h2 { font-size: 1rem; margin: 0 0 6px; }
.plane { position: relative; width: 100%; aspect-ratio: 1 / 1; border: 1px solid #000000; box-sizing: border-box; }
.plane canvas, .plane svg { position: absolute; left: 0; top: 0; width: 100%; height: 100%; display: block; }
#regions { image-rendering: pixelated; }
#chart { width: 100%; height: auto; display: block; font-size: 13px; }
.legend { display: flex; flex-wrap: wrap; gap: 4px 18px; list-style: none; margin: 8px 0 0; padding: 0; font-size: 0.9rem; }
.legend li { display: flex; align-items: center; gap: 6px; }
.swatch { width: 16px; height: 16px; border: 1px solid #000000; box-sizing: border-box; display: inline-flex; align-items: center; justify-content: center; }
.dot { width: 7px; height: 7px; border-radius: 50%; border: 1px solid #000000; }
.line { width: 28px; height: 0; border-top: 2px solid; }
.dashed { border-top-style: dashed; }
.diamond { width: 9px; height: 9px; transform: rotate(45deg); border: 2px solid; background: #ffffff; }
@media (max-width: 560px) { #chart { font-size: 16px; } h1 { font-size: 1.2rem; } }
</style>
)page";

constexpr const char* page_body = R"page(</head>
<body>
<h1>Watch the 2-64-3 network learn the three-arm spiral</h1>
<p class="lead" id="lead"></p>
<div class="controls">
<button id="play" type="button">Play</button>
<input id="slider" type="range" min="0" max="0" step="1" value="0" aria-label="shown frame">
<div id="status" aria-live="off"></div>
<div class="keys">Keys: space plays and pauses, the arrow keys step, Home and End jump.</div>
</div>
<div class="panels">
<figure id="map-panel">
<h2>Decision regions and the training points</h2>
<div class="plane"><canvas id="regions"></canvas><svg id="points" aria-hidden="true"></svg></div>
<ul class="legend" id="class-legend"></ul>
</figure>
<figure id="chart-panel">
<h2>Training loss and accuracy</h2>
<svg id="chart" role="img" aria-label="training loss and accuracy of every epoch"></svg>
<ul class="legend" id="chart-legend"></ul>
</figure>
</div>
)page";

constexpr const char* page_script = R"page(<script>
'use strict';
(() => {
  const data = JSON.parse(document.getElementById('replay-data').textContent);
  const svgNs = 'http://www.w3.org/2000/svg';
  const side = data.gridCells;
  const cellCount = side * side;

  // The frames' class grids: runs of (length - 1) * (classes + 1) + code, code `classes`
  // meaning "as in the frame before".
  const digitOf = new Int8Array(128).fill(-1);
  for (let i = 0; i < data.digits.length; ++i) digitOf[data.digits.charCodeAt(i)] = i;
  function decodeFrame(text, previous) {
    const cells = new Uint8Array(cellCount);
    let at = 0;
    let value = 0;
    for (let k = 0; k < text.length; ++k) {
      const digit = digitOf[text.charCodeAt(k)];
      if (!(digit >= 0)) throw new Error('frame data: bad character at ' + k);
      value = value * 32 + (digit & 31);
      if (digit >= 32) continue;
      const code = value % (data.classes + 1);
      const length = (value - code) / (data.classes + 1) + 1;
      value = 0;
      if (at + length > cellCount || (code === data.classes && previous === null)) throw new Error('frame data: bad run at ' + k);
      if (code === data.classes) cells.set(previous.subarray(at, at + length), at);
      else cells.fill(code, at, at + length);
      at += length;
    }
    if (at !== cellCount) throw new Error('frame data: ' + at + ' cells, not ' + cellCount);
    return cells;
  }
  const grids = [];
  for (const frame of data.frames) grids.push(decodeFrame(frame.cells, grids.length ? grids[grids.length - 1] : null));
  const last = data.frames.length - 1;

  const element = (name, attributes, parent) => {
    const node = document.createElementNS(svgNs, name);
    for (const key in attributes) node.setAttribute(key, attributes[key]);
    if (parent) parent.appendChild(node);
    return node;
  };
  const rgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));

  document.getElementById('lead').textContent = 'The real training run of spiralnet_plot (' + data.title +
    '), replayed: the class the network gives each point of the plane at ' + (data.frames.length - 1) +
    ' recorded epochs and after training, beside the loss and accuracy of every epoch.';

  // The plane: one pixel per cell, scaled up without smoothing; the points on top.
  const regions = document.getElementById('regions');
  regions.width = side;
  regions.height = side;
  const context = regions.getContext('2d');
  const image = context.createImageData(side, side);
  const light = data.colours.map((c) => rgb(c.light));
  const points = document.getElementById('points');
  points.setAttribute('viewBox', '0 0 ' + side + ' ' + side);
  const span = data.planeHigh - data.planeLow;
  const pointGroup = element('g', { stroke: '#000000', 'stroke-width': (data.pointRadius * 0.6 / 3.2).toFixed(3) }, points);
  for (const [x, y, c] of data.points) {
    element('circle', { cx: ((x - data.planeLow) / span * side).toFixed(2), cy: ((data.planeHigh - y) / span * side).toFixed(2),
      r: data.pointRadius, fill: data.colours[c].strong }, pointGroup);
  }
  const classLegend = document.getElementById('class-legend');
  data.colours.forEach((c, i) => {
    const item = document.createElement('li');
    item.innerHTML = '<span class="swatch" style="background:' + c.light + '"><span class="dot" style="background:' +
      c.strong + '"></span></span>class ' + i;
    classLegend.appendChild(item);
  });

  // The chart: loss on a log scale (left), accuracy (right), epochs below.
  const chart = document.getElementById('chart');
  const box = { left: 58, top: 10, width: 324, height: 220 };
  chart.setAttribute('viewBox', '0 0 440 276');
  const right = box.left + box.width;
  const bottom = box.top + box.height;
  const xOf = (epoch) => box.left + epoch / data.epochs * box.width;
  const [lossLow, lossHigh] = data.lossScale;
  const lossY = (v) => box.top + (Math.log10(lossHigh) - Math.log10(v)) / (Math.log10(lossHigh) - Math.log10(lossLow)) * box.height;
  const accuracyY = (v) => box.top + (1 - v) * box.height;
  for (let decade = lossLow; decade <= lossHigh * 1.001; decade *= 10) {
    for (const multiple of [1, 2, 5]) {
      const value = decade * multiple;
      if (value > lossHigh * 1.001) break;
      const y = lossY(value).toFixed(2);
      element('path', { d: 'M' + box.left + ' ' + y + 'H' + right, stroke: '#DDDDDD' }, chart);
      element('path', { d: 'M' + box.left + ' ' + y + 'h-5', stroke: '#000000' }, chart);
      element('text', { x: box.left - 8, y: Number(y) + 4, 'text-anchor': 'end' }, chart).textContent = String(Number(value.toPrecision(3)));
    }
  }
  for (let k = 0; k <= 5; ++k) {
    const y = accuracyY(k / 5);
    element('path', { d: 'M' + right + ' ' + y + 'h5', stroke: data.accuracyColour }, chart);
    element('text', { x: right + 8, y: y + 4, fill: data.accuracyColour }, chart).textContent = String(k / 5);
  }
  for (let epoch = 0; epoch <= data.epochs; epoch += 200) {
    element('path', { d: 'M' + xOf(epoch) + ' ' + bottom + 'v5', stroke: '#000000' }, chart);
    element('text', { x: xOf(epoch), y: bottom + 19, 'text-anchor': 'middle' }, chart).textContent = String(epoch);
  }
  element('rect', { x: box.left, y: box.top, width: box.width, height: box.height, fill: 'none', stroke: '#000000' }, chart);
  element('text', { x: box.left + box.width / 2, y: bottom + 36, 'text-anchor': 'middle' }, chart).textContent = 'epoch';
  element('text', { transform: 'translate(16 ' + (box.top + box.height / 2) + ') rotate(-90)', 'text-anchor': 'middle' }, chart)
    .textContent = 'loss (log scale)';
  element('text', { transform: 'translate(' + (right + 44) + ' ' + (box.top + box.height / 2) + ') rotate(90)',
    'text-anchor': 'middle', fill: data.accuracyColour }, chart).textContent = 'accuracy';
  // A value the scale cannot show leaves a gap.
  const curve = (values, y, shows, attributes) => {
    let d = '';
    let drawing = false;
    values.forEach((v, epoch) => {
      if (v === null || !shows(v)) { drawing = false; return; }
      d += (drawing ? 'L' : 'M') + xOf(epoch).toFixed(2) + ' ' + y(v).toFixed(2);
      drawing = true;
    });
    element('path', Object.assign({ d, fill: 'none', 'stroke-width': 1.5 }, attributes), chart);
  };
  curve(data.losses, lossY, (v) => v > 0, { stroke: data.lossColour });
  curve(data.accuracies, accuracyY, () => true, { stroke: data.accuracyColour, 'stroke-dasharray': '6 3' });
  const diamond = (x, y) => 'M' + x + ' ' + (y - 6) + 'l6 6l-6 6l-6 -6z';
  const validationMark = element('path', { d: diamond(xOf(data.epochs), accuracyY(data.validationAccuracy)),
    fill: '#FFFFFF', stroke: data.accuracyColour, 'stroke-width': 1.5 }, chart);
  const markerLine = element('path', { stroke: '#1b1b1b', 'stroke-width': 1, 'stroke-dasharray': '2 2' }, chart);
  const lossDot = element('circle', { r: 4, fill: data.lossColour, stroke: '#FFFFFF', 'stroke-width': 1.5 }, chart);
  const accuracyDot = element('circle', { r: 4, fill: data.accuracyColour, stroke: '#FFFFFF', 'stroke-width': 1.5 }, chart);
  document.getElementById('chart-legend').innerHTML =
    '<li><span class="line" style="border-color:' + data.lossColour + '"></span>training loss</li>' +
    '<li><span class="line dashed" style="border-color:' + data.accuracyColour + '"></span>training accuracy</li>' +
    '<li><span class="diamond" style="border-color:' + data.accuracyColour + '"></span>validation accuracy after training</li>';

  // The shown frame and the playback.
  const slider = document.getElementById('slider');
  const button = document.getElementById('play');
  const status = document.getElementById('status');
  slider.max = String(last);
  let shown = -1;
  let timer = null;
  function show(index) {
    index = Math.max(0, Math.min(last, index));
    if (index === shown) return;
    shown = index;
    const cells = grids[index];
    for (let cell = 0; cell < cellCount; ++cell) {
      const colour = light[cells[cell]];
      image.data[4 * cell] = colour[0];
      image.data[4 * cell + 1] = colour[1];
      image.data[4 * cell + 2] = colour[2];
      image.data[4 * cell + 3] = 255;
    }
    context.putImageData(image, 0, 0);
    const frame = data.frames[index];
    const trained = frame.label === 'trained';
    const x = xOf(frame.epoch).toFixed(2);
    const dots = [[lossDot, data.losses, lossY, (v) => v > 0], [accuracyDot, data.accuracies, accuracyY, () => true]];
    markerLine.setAttribute('d', 'M' + x + ' ' + box.top + 'V' + bottom);
    for (const [dot, values, y, shows] of dots) {
      const v = values[frame.epoch];
      const visible = !trained && v !== null && shows(v);
      dot.style.display = visible ? '' : 'none';
      if (visible) { dot.setAttribute('cx', x); dot.setAttribute('cy', y(v).toFixed(2)); }
    }
    validationMark.setAttribute('fill', trained ? data.accuracyColour : '#FFFFFF');
    status.innerHTML = trained
      ? '<b>Trained</b> (after the update of epoch ' + frame.epoch + ') · validation loss <b>' + frame.loss +
        '</b> · accuracy <b>' + frame.accuracy + '</b>'
      : '<b>Epoch ' + frame.epoch + '</b> of ' + data.epochs + ' · loss <b>' + frame.loss + '</b> · accuracy <b>' +
        frame.accuracy + '</b>';
    slider.value = String(index);
    slider.setAttribute('aria-valuetext', trained ? 'trained' : 'epoch ' + frame.epoch);
  }
  function pause() {
    if (timer === null) return;
    clearInterval(timer);
    timer = null;
    button.textContent = 'Play';
  }
  function play() {
    if (timer !== null) return;
    if (shown === last) show(0);
    button.textContent = 'Pause';
    timer = setInterval(() => {
      show(shown + 1);
      if (shown === last) pause();
    }, 90);
  }
  const toggle = () => (timer === null ? play() : pause());
  button.addEventListener('click', toggle);
  slider.addEventListener('input', () => { pause(); show(Number(slider.value)); });
  const steps = { ArrowRight: 1, ArrowUp: 1, ArrowLeft: -1, ArrowDown: -1 };
  document.addEventListener('keydown', (event) => {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    if (event.key === ' ') {
      if (!event.repeat) toggle();
    } else if (event.key in steps) {
      pause();
      show(shown + steps[event.key]);
    } else if (event.key === 'Home' || event.key === 'End') {
      pause();
      show(event.key === 'Home' ? 0 : last);
    } else {
      return;
    }
    event.preventDefault();  // the focused button or slider would act on the key too
  });
  document.addEventListener('keyup', (event) => { if (event.key === ' ') event.preventDefault(); });
  show(last);

  // A read-only view for tests and the curious: frames, the shown one, and a frame's cells.
  window.replay = Object.freeze({
    frameCount: data.frames.length,
    shownFrame: () => shown,
    playing: () => timer !== null,
    frame: (index) => ({ label: data.frames[index].label, epoch: data.frames[index].epoch }),
    cellClasses: (index) => Array.from(grids[index]),
  });
})();
</script>
</body>
</html>
)page";

}  // namespace detail

inline std::string draw_replay_page(const Replay_Input& input) {
    std::string page = detail::page_head;
    page += "<title>The spiral network learning (" + seed_description(input.seed) + ")</title>\n";
    page += detail::page_style;
    page += detail::page_body;
    // The data holds only numbers, names and the run digits, never "</".
    page += "<script id=\"replay-data\" type=\"application/json\">";
    page += detail::replay_data(input);
    page += "</script>\n";
    page += detail::page_script;
    return page;
}

}  // namespace plot
