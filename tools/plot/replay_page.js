'use strict';
// The replay page's script: it draws what the data block (#replay-data) holds and never
// computes anything of the network itself. Every text from the user's table goes into the page
// through textContent or setAttribute, never as markup.
(() => {
  const data = JSON.parse(document.getElementById('replay-data').textContent);
  const svgNs = 'http://www.w3.org/2000/svg';
  const last = data.frames.length - 1;
  const lastPosition = data.epochs;

  // Grids come as runs of (length - 1) * (values + 1) + code, code `values` meaning "as in the
  // frame before"; a frame's neurons follow one another in one text.
  const digitOf = new Int8Array(128).fill(-1);
  for (let i = 0; i < data.digits.length; ++i) digitOf[data.digits.charCodeAt(i)] = i;
  function decodeRuns(text, start, previous, count, values) {
    const cells = new Uint8Array(count);
    let at = 0;
    let value = 0;
    let k = start;
    for (; at < count && k < text.length; ++k) {
      const digit = digitOf[text.charCodeAt(k)];
      if (!(digit >= 0)) throw new Error('frame data: bad character at ' + k);
      value = value * 32 + (digit & 31);
      if (digit >= 32) continue;
      const code = value % (values + 1);
      const length = (value - code) / (values + 1) + 1;
      value = 0;
      if (at + length > count || (code === values && previous === null)) throw new Error('frame data: bad run at ' + k);
      if (code === values) cells.set(previous.subarray(at, at + length), at);
      else cells.fill(code, at, at + length);
      at += length;
    }
    if (at !== count) throw new Error('frame data: ' + at + ' cells, not ' + count);
    return { cells, end: k };
  }
  const side = data.gridCells;
  const neuronSide = data.neuronCells;
  const neuronCount = data.shownNeurons;
  const classCount = data.classNames.length;
  const grids = [];
  const neuronGrids = [];
  if (data.map) {
    data.frames.forEach((frame, i) => {
      grids.push(decodeRuns(frame.cells, 0, i > 0 ? grids[i - 1] : null, side * side, classCount).cells);
      const neurons = [];
      let at = 0;
      for (let j = 0; j < neuronCount; ++j) {
        const decoded = decodeRuns(frame.neurons, at, i > 0 ? neuronGrids[i - 1][j] : null, neuronSide * neuronSide,
          data.neuronLevels);
        neurons.push(decoded.cells);
        at = decoded.end;
      }
      if (at !== frame.neurons.length) throw new Error('frame data: neurons left over in frame ' + i);
      neuronGrids.push(neurons);
    });
  }
  // Outgoing weights: base-32 numbers, 0 for not a number, odd for w >= 0, even for w < 0, in
  // thousandths.
  function decodeWeights(text) {
    const weights = [];
    let value = 0;
    for (let k = 0; k < text.length; ++k) {
      const digit = digitOf[text.charCodeAt(k)];
      if (!(digit >= 0)) throw new Error('weight data: bad character at ' + k);
      value = value * 32 + (digit & 31);
      if (digit >= 32) continue;
      weights.push(value === 0 ? null : (value % 2 ? (value - 1) / 2 : -value / 2) / 1000);
      value = 0;
    }
    return weights;
  }
  const outgoing = data.frames.map((frame) => decodeWeights(frame.outgoing));
  const positionOf = (frame) => (frame.label === 'trained' ? lastPosition : frame.epoch);
  const positions = data.frames.map(positionOf);

  const element = (name, attributes, parent) => {
    const node = document.createElementNS(svgNs, name);
    for (const key in attributes) node.setAttribute(key, attributes[key]);
    if (parent) parent.appendChild(node);
    return node;
  };
  const html = (name, className, parent, text) => {
    const node = document.createElement(name);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    if (parent) parent.appendChild(node);
    return node;
  };
  const rgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
  const shortNumber = (v) => String(Number(v.toPrecision(3)));

  const widthsText = data.widths.join('-');
  document.getElementById('lead').textContent = 'The real training run of ' + data.run + ', replayed: ' +
    (data.map ? 'the class the ' + widthsText + ' network gives each point of the plane and what each hidden neuron ' +
      'computes, ' : 'what each hidden neuron of the ' + widthsText + ' network computes on the training rows, ') +
    'at ' + (data.frames.length - 1) + ' recorded epochs and after training, beside the loss, accuracy, learning rate ' +
    'and update size of every epoch.';

  // The plane: one pixel per cell, scaled up without smoothing; the rows on top, the held-out
  // ones as rings.
  const light = data.colours.map((c) => rgb(c.light));
  let context = null;
  let image = null;
  if (data.map) {
    const regions = document.getElementById('regions');
    regions.width = side;
    regions.height = side;
    context = regions.getContext('2d');
    image = context.createImageData(side, side);
    const points = document.getElementById('points');
    points.setAttribute('viewBox', '0 0 1000 1000');
    const group = element('g', { stroke: '#000000', 'stroke-width': 1.6 }, points);
    for (const [u, v, c, heldOut] of data.points) {
      const attributes = { cx: (u * 1000).toFixed(1), cy: (v * 1000).toFixed(1), r: 6.4, fill: data.colours[c].strong };
      if (heldOut) Object.assign(attributes, { fill: '#FFFFFF', stroke: data.colours[c].strong, 'stroke-width': 3.2, r: 6.4 });
      element('circle', attributes, group);
    }
    // Ticks around the plane, in the box's percentages: the plane fills it but for its margins.
    const axes = document.getElementById('plane-axes');
    const [lowX, highX, lowY, highY] = data.plane;
    const box = axes.parentElement;
    const place = () => {
      axes.textContent = '';
      const plane = box.querySelector('.plane');
      const left = plane.offsetLeft;
      const size = plane.offsetWidth;
      const bottom = plane.offsetTop + plane.offsetHeight;
      for (const t of data.ticksX) {
        const x = left + (t - lowX) / (highX - lowX) * size;
        element('path', { d: 'M' + x + ' ' + bottom + 'v4', stroke: '#000000' }, axes);
        element('text', { x, y: bottom + 15, 'text-anchor': 'middle' }, axes).textContent = String(t);
      }
      for (const t of data.ticksY) {
        const y = plane.offsetTop + (highY - t) / (highY - lowY) * size;
        element('path', { d: 'M' + left + ' ' + y + 'h-4', stroke: '#000000' }, axes);
        element('text', { x: left - 6, y: y + 4, 'text-anchor': 'end' }, axes).textContent = String(t);
      }
      element('text', { x: left + size / 2, y: bottom + 30, 'text-anchor': 'middle' }, axes).textContent = data.featureNames[0];
      element('text', { transform: 'translate(12 ' + (plane.offsetTop + size / 2) + ') rotate(-90)', 'text-anchor': 'middle' }, axes)
        .textContent = data.featureNames[1];
    };
    place();
    new ResizeObserver(place).observe(box);
    document.getElementById('map-title').textContent = 'Decision regions and the ' + data.points.length + ' rows';
  } else {
    const panel = document.getElementById('map-panel');
    const legend = document.getElementById('class-legend');
    panel.replaceChildren(html('h2', '', null, 'The table'), html('p', 'note', null, 'The table has ' +
      data.featureNames.length + ' features (' + data.featureNames.join(', ') + '): regions over a plane are drawn ' +
      'for tables of two. The hidden neurons are shown as histograms of their output over the training rows.'), legend);
  }
  const classLegend = document.getElementById('class-legend');
  {
    data.classNames.forEach((name, i) => {
      const item = html('li', '', classLegend);
      const swatch = html('span', 'swatch', item);
      swatch.style.background = data.colours[i].light;
      html('span', 'dot', swatch).style.background = data.colours[i].strong;
      item.appendChild(document.createTextNode('class ' + name));
    });
    if (data.map && data.points.some((p) => p[3])) {
      const item = html('li', '', classLegend);
      html('span', 'ring', item);
      item.appendChild(document.createTextNode('held out of training'));
    }
  }

  // The hidden neurons: a thumbnail each, the dead ones crossed out; one of them larger, with
  // its outgoing weights.
  const levelShades = [];
  for (let level = 0; level < data.neuronLevels; ++level) {
    const grey = Math.round(255 - (level / (data.neuronLevels - 1)) * 200);
    levelShades.push(level === 0 ? [255, 255, 255] : [grey, grey, grey]);
  }
  document.getElementById('neuron-title').textContent = 'The ' + data.hiddenWidth + ' neurons of the last hidden layer' +
    (neuronCount < data.hiddenWidth ? ' (the first ' + neuronCount + ' shown)' : '');
  document.getElementById('neuron-note').textContent = data.map
    ? 'Each square is one ReLU neuron over the plane: white where it is off (0), darker where its output is larger, ' +
      'in thirds of its largest output there. A crossed-out square is dead: off on every training row, so it no ' +
      'longer learns. Point at one, or tap it, for its larger picture and its weights to the classes.'
    : 'Each box is one ReLU neuron: the first bar counts the training rows where it is off (0), the others the rows ' +
      'in each eighth of its largest output. A crossed-out box is dead: off on every training row. Point at one, or ' +
      'tap it, for its larger picture and its weights to the classes.';
  const neuronBox = document.getElementById('neurons');
  if (!data.map) {
    neuronBox.classList.add('histograms');
    document.getElementById('neuron-detail').classList.add('histograms-detail');
  }
  const thumbWidth = data.map ? neuronSide : 36;
  const thumbHeight = data.map ? neuronSide : 24;
  const thumbs = [];
  let selected = 0;
  for (let j = 0; j < neuronCount; ++j) {
    const button = html('button', 'neuron', neuronBox);
    button.type = 'button';
    button.setAttribute('aria-label', 'neuron ' + (j + 1));
    const canvas = html('canvas', '', button);
    canvas.width = thumbWidth;
    canvas.height = thumbHeight;
    const select = () => { if (selected !== j) { selected = j; drawDetail(); } };
    button.addEventListener('mouseenter', select);
    button.addEventListener('focus', select);
    button.addEventListener('click', select);
    thumbs.push({ button, context: canvas.getContext('2d') });
  }
  const large = document.getElementById('neuron-large');
  large.width = data.map ? neuronSide : 72;
  large.height = data.map ? neuronSide : 48;
  const largeContext = large.getContext('2d');

  function drawGrid(target, levels) {
    const picture = target.createImageData(neuronSide, neuronSide);
    for (let cell = 0; cell < levels.length; ++cell) {
      const shade = levelShades[levels[cell]];
      picture.data.set([shade[0], shade[1], shade[2], 255], 4 * cell);
    }
    target.putImageData(picture, 0, 0);
  }
  function drawHistogram(target, width, height, counts) {
    target.fillStyle = '#FFFFFF';
    target.fillRect(0, 0, width, height);
    const most = Math.max(1, ...counts);
    const bar = width / counts.length;
    counts.forEach((count, bin) => {
      const h = Math.round(count / most * (height - 2));
      target.fillStyle = bin === 0 ? '#B0B0B0' : '#333333';
      target.fillRect(Math.round(bin * bar), height - h, Math.max(1, Math.round(bar) - 1), h);
    });
  }
  const histogramOf = (frame, j) => frame.histograms.slice(j * data.histogramBins, (j + 1) * data.histogramBins);

  const weightChart = document.getElementById('neuron-weights');
  const weightRow = 18;
  weightChart.setAttribute('viewBox', '0 0 240 ' + (classCount * weightRow + 4));
  function drawDetail() {
    const frame = data.frames[shown];
    thumbs.forEach((thumb, j) => thumb.button.classList.toggle('selected', j === selected));
    if (data.map) drawGrid(largeContext, neuronGrids[shown][selected]);
    else drawHistogram(largeContext, large.width, large.height, histogramOf(frame, selected));
    const dead = frame.dead.includes(selected);
    const scale = frame.scales[selected];
    document.getElementById('neuron-name').textContent = 'Neuron ' + (selected + 1) + (dead ? ' (dead)' : '') +
      (scale === null ? ': its output is not a number' : scale === 0 ? ': off everywhere shown' : ': largest output up to ' + shortNumber(scale)) +
      '. Its weights to the classes:';
    const weights = outgoing[shown].slice(selected * classCount, (selected + 1) * classCount);
    const largest = Math.max(1e-12, ...outgoing[shown].filter((w) => w !== null).map(Math.abs));
    weightChart.textContent = '';
    const middle = 150;
    element('path', { d: 'M' + middle + ' 0v' + (classCount * weightRow + 4), stroke: '#8a8a8a' }, weightChart);
    weights.forEach((w, c) => {
      const y = 2 + c * weightRow;
      element('text', { x: 4, y: y + 12 }, weightChart).textContent = data.classNames[c].slice(0, 14);
      if (w === null) return;
      const length = Math.abs(w) / largest * 86;
      element('rect', { x: w >= 0 ? middle : middle - length, y: y + 3, width: Math.max(length, 0.5), height: weightRow - 6,
        fill: w >= 0 ? '#0072B2' : '#D55E00' }, weightChart);
      element('text', { x: w >= 0 ? middle - 4 : middle + 4, y: y + 12, 'text-anchor': w >= 0 ? 'end' : 'start' }, weightChart)
        .textContent = shortNumber(w);
    });
  }

  // The dead neurons' count at every frame, with a marker at the shown one.
  const deadChart = document.getElementById('dead-chart');
  const deadBox = { left: 34, top: 6, width: 340, height: 44 };
  deadChart.setAttribute('viewBox', '0 0 390 70');
  const mostDead = Math.max(1, ...data.frames.map((f) => f.dead.length));
  const deadX = (position) => deadBox.left + position / Math.max(1, lastPosition) * deadBox.width;
  const deadY = (count) => deadBox.top + (1 - count / mostDead) * deadBox.height;
  element('rect', { x: deadBox.left, y: deadBox.top, width: deadBox.width, height: deadBox.height, fill: 'none', stroke: '#000000' }, deadChart);
  element('path', { d: data.frames.map((f, i) => (i ? 'L' : 'M') + deadX(positions[i]).toFixed(2) + ' ' + deadY(f.dead.length).toFixed(2)).join(''),
    fill: 'none', stroke: '#D55E00', 'stroke-width': 1.5 }, deadChart);
  element('text', { x: deadBox.left - 5, y: deadBox.top + 9, 'text-anchor': 'end' }, deadChart).textContent = String(mostDead);
  element('text', { x: deadBox.left - 5, y: deadBox.top + deadBox.height, 'text-anchor': 'end' }, deadChart).textContent = '0';
  element('text', { x: deadBox.left, y: 66 }, deadChart).textContent = 'dead neurons by epoch';
  const deadDot = element('circle', { r: 3.5, fill: '#D55E00', stroke: '#FFFFFF', 'stroke-width': 1 }, deadChart);

  // The charts share their horizontal axis: epochs 0 to the trained network's position.
  const box = { left: 58, width: 324 };
  const right = box.left + box.width;
  const xOf = (position) => box.left + position / Math.max(1, lastPosition) * box.width;
  const markers = [];
  function epochAxis(chart, bottom, labelled) {
    for (const epoch of data.epochTicks) {
      element('path', { d: 'M' + xOf(epoch) + ' ' + bottom + 'v5', stroke: '#000000' }, chart);
      if (labelled) element('text', { x: xOf(epoch), y: bottom + 19, 'text-anchor': 'middle' }, chart).textContent = String(epoch);
    }
  }
  // A value the scale cannot show leaves a gap.
  function curve(chart, values, y, shows, attributes) {
    let d = '';
    let drawing = false;
    values.forEach((v, epoch) => {
      if (v === null || !shows(v)) { drawing = false; return; }
      d += (drawing ? 'L' : 'M') + xOf(epoch).toFixed(2) + ' ' + y(v).toFixed(2);
      drawing = true;
    });
    element('path', Object.assign({ d, fill: 'none', 'stroke-width': 1.5 }, attributes), chart);
  }
  function logTicks(chart, low, high, y) {
    for (let decade = low; decade <= high * 1.001; decade *= 10) {
      for (const multiple of [1, 2, 5]) {
        const value = decade * multiple;
        if (value > high * 1.001) break;
        const at = y(value).toFixed(2);
        element('path', { d: 'M' + box.left + ' ' + at + 'H' + right, stroke: '#DDDDDD' }, chart);
        element('path', { d: 'M' + box.left + ' ' + at + 'h-5', stroke: '#000000' }, chart);
        if (multiple === 1 || high / low <= 100) {
          element('text', { x: box.left - 8, y: Number(at) + 4, 'text-anchor': 'end' }, chart).textContent = shortNumber(value);
        }
      }
    }
  }
  const addMarker = (chart, top, bottom) => {
    const line = element('path', { stroke: '#1b1b1b', 'stroke-width': 1, 'stroke-dasharray': '2 2' }, chart);
    markers.push({ line, top, bottom });
  };

  // Loss on a log scale (left), accuracy (right).
  const chart = document.getElementById('chart');
  const top = 10;
  const height = 200;
  const bottom = top + height;
  chart.setAttribute('viewBox', '0 0 440 256');
  const [lossLow, lossHigh] = data.lossScale;
  const lossY = (v) => top + (Math.log10(lossHigh) - Math.log10(v)) / (Math.log10(lossHigh) - Math.log10(lossLow)) * height;
  const accuracyY = (v) => top + (1 - v) * height;
  logTicks(chart, lossLow, lossHigh, lossY);
  for (let k = 0; k <= 5; ++k) {
    const y = accuracyY(k / 5);
    element('path', { d: 'M' + right + ' ' + y + 'h5', stroke: data.accuracyColour }, chart);
    element('text', { x: right + 8, y: y + 4, fill: data.accuracyColour }, chart).textContent = String(k / 5);
  }
  epochAxis(chart, bottom, true);
  element('rect', { x: box.left, y: top, width: box.width, height, fill: 'none', stroke: '#000000' }, chart);
  element('text', { x: box.left + box.width / 2, y: bottom + 36, 'text-anchor': 'middle' }, chart).textContent = 'epoch';
  element('text', { transform: 'translate(16 ' + (top + height / 2) + ') rotate(-90)', 'text-anchor': 'middle' }, chart)
    .textContent = 'loss (log scale)';
  element('text', { transform: 'translate(' + (right + 44) + ' ' + (top + height / 2) + ') rotate(90)',
    'text-anchor': 'middle', fill: data.accuracyColour }, chart).textContent = 'accuracy';
  curve(chart, data.losses, lossY, (v) => v > 0, { stroke: data.lossColour, id: 'loss-curve' });
  curve(chart, data.accuracies, accuracyY, () => true, { stroke: data.accuracyColour, 'stroke-dasharray': '6 3' });
  const diamond = (x, y) => 'M' + x + ' ' + (y - 6) + 'l6 6l-6 6l-6 -6z';
  const hasTrainedScore = data.trainedAccuracy !== null;
  const trainedMark = hasTrainedScore ? element('path', { d: diamond(xOf(lastPosition), accuracyY(data.trainedAccuracy)),
    fill: '#FFFFFF', stroke: data.accuracyColour, 'stroke-width': 1.5 }, chart) : null;
  addMarker(chart, top, bottom);
  const lossDot = element('circle', { r: 4, fill: data.lossColour, stroke: '#FFFFFF', 'stroke-width': 1.5 }, chart);
  const accuracyDot = element('circle', { r: 4, fill: data.accuracyColour, stroke: '#FFFFFF', 'stroke-width': 1.5 }, chart);
  const chartLegend = document.getElementById('chart-legend');
  const legendLine = (list, className, colour, text) => {
    const item = html('li', '', list);
    const mark = html('span', className, item);
    mark.style.borderColor = colour;
    item.appendChild(document.createTextNode(text));
  };
  legendLine(chartLegend, 'line', data.lossColour, 'training loss');
  legendLine(chartLegend, 'line dashed', data.accuracyColour, 'training accuracy');
  if (hasTrainedScore) legendLine(chartLegend, 'diamond', data.accuracyColour, data.trainedScoreName + ' accuracy after training');

  // The learning rate in use, on a linear scale from 0.
  const rateChart = document.getElementById('rate-chart');
  const rateTop = 8;
  const rateHeight = 60;
  rateChart.setAttribute('viewBox', '0 0 440 ' + (rateTop + rateHeight + 12));
  const rates = data.learningRates.filter((v) => v !== null);
  const highestRate = Math.max(...rates, 0) || 1;
  const rateY = (v) => rateTop + (1 - v / highestRate) * rateHeight;
  element('rect', { x: box.left, y: rateTop, width: box.width, height: rateHeight, fill: 'none', stroke: '#000000' }, rateChart);
  for (const v of [0, highestRate]) {
    element('text', { x: box.left - 8, y: rateY(v) + 4, 'text-anchor': 'end' }, rateChart).textContent = shortNumber(v);
  }
  element('text', { transform: 'translate(16 ' + (rateTop + rateHeight / 2) + ') rotate(-90)', 'text-anchor': 'middle' }, rateChart)
    .textContent = 'rate';
  epochAxis(rateChart, rateTop + rateHeight, false);
  curve(rateChart, data.learningRates, rateY, () => true, { stroke: '#1b1b1b' });
  addMarker(rateChart, rateTop, rateTop + rateHeight);

  // Each layer's update size (the norm of its weight change in the epoch), on a log scale.
  const updateChart = document.getElementById('update-chart');
  const updateTop = 8;
  const updateHeight = 90;
  updateChart.setAttribute('viewBox', '0 0 440 ' + (updateTop + updateHeight + 26));
  const sizes = data.updateSizes.flat().filter((v) => v !== null && v > 0);
  const updateLow = sizes.length ? 10 ** Math.floor(Math.log10(Math.min(...sizes))) : 1;
  let updateHigh = sizes.length ? 10 ** Math.ceil(Math.log10(Math.max(...sizes))) : 10;
  if (updateHigh <= updateLow) updateHigh = updateLow * 10;
  const updateY = (v) => updateTop + (Math.log10(updateHigh) - Math.log10(v)) / (Math.log10(updateHigh) - Math.log10(updateLow)) * updateHeight;
  logTicks(updateChart, updateLow, updateHigh, updateY);
  element('rect', { x: box.left, y: updateTop, width: box.width, height: updateHeight, fill: 'none', stroke: '#000000' }, updateChart);
  element('text', { transform: 'translate(16 ' + (updateTop + updateHeight / 2) + ') rotate(-90)', 'text-anchor': 'middle' }, updateChart)
    .textContent = 'update';
  epochAxis(updateChart, updateTop + updateHeight, true);
  const layerStyles = [['#0072B2', ''], ['#D55E00', '5 3'], ['#009E73', '1.5 2.5']];
  const updateLegend = document.getElementById('update-legend');
  data.updateSizes.forEach((values, layer) => {
    const [colour, dashes] = layerStyles[layer % layerStyles.length];
    const attributes = { stroke: colour };
    if (dashes) attributes['stroke-dasharray'] = dashes;
    curve(updateChart, values, updateY, (v) => v > 0, attributes);
    legendLine(updateLegend, 'line' + (layer % 3 === 1 ? ' dashed' : layer % 3 === 2 ? ' dotted' : ''), colour,
      'layer ' + (layer + 1) + ' (' + data.widths[layer] + ' to ' + data.widths[layer + 1] + ') weight change');
  });
  addMarker(updateChart, updateTop, updateTop + updateHeight);

  // Why the loss may first jump: Adam moves each weight by about the rate in its first steps.
  const firstRate = data.learningRates[0];
  const finalRate = data.learningRates[data.learningRates.length - 1];
  let peakEpoch = 0;
  for (let e = 1; e < Math.min(data.losses.length, 50); ++e) {
    if (data.losses[e] !== null && data.losses[e] > (data.losses[peakEpoch] ?? -Infinity)) peakEpoch = e;
  }
  const rateText = 'The learning rate starts at ' + shortNumber(firstRate) +
    (finalRate !== firstRate ? ' and decays to ' + shortNumber(finalRate) + ' by the last epoch' : ' and stays there') + '. ';
  const jumped = peakEpoch > 0 && data.losses[0] !== null && data.losses[peakEpoch] > 1.5 * data.losses[0];
  document.getElementById('explanation').textContent = rateText + (jumped
    ? 'In its first steps Adam moves every weight by about the rate whatever the size of its gradient, and at a rate ' +
      'of ' + shortNumber(firstRate) + ' such steps overshoot: the loss climbs from ' + shortNumber(data.losses[0]) +
      ' to ' + shortNumber(data.losses[peakEpoch]) + ' by epoch ' + peakEpoch + '. Adam\'s running averages then ' +
      'shrink the steps of the weights whose gradients keep changing sign, and the loss falls.'
    : 'Adam divides each weight\'s step by the running size of its gradient, so no weight moves much more than the ' +
      'rate in one step.');

  // The shown frame and the playback.
  const slider = document.getElementById('slider');
  const button = document.getElementById('play');
  const status = document.getElementById('status');
  const deadLine = document.getElementById('dead-line');
  slider.max = String(lastPosition);
  let shown = -1;
  let timer = null;
  // The frame nearest a slider position; of two as near, the earlier.
  function nearestFrame(position) {
    let best = 0;
    for (let i = 1; i <= last; ++i) if (Math.abs(positions[i] - position) < Math.abs(positions[best] - position)) best = i;
    return best;
  }
  const bold = (text) => html('b', '', null, text);
  function show(index) {
    index = Math.max(0, Math.min(last, index));
    if (index === shown) return;
    shown = index;
    const frame = data.frames[index];
    const trained = frame.label === 'trained';
    const position = positions[index];
    if (data.map) {
      const cells = grids[index];
      for (let cell = 0; cell < cells.length; ++cell) {
        const colour = light[cells[cell]];
        image.data[4 * cell] = colour[0];
        image.data[4 * cell + 1] = colour[1];
        image.data[4 * cell + 2] = colour[2];
        image.data[4 * cell + 3] = 255;
      }
      context.putImageData(image, 0, 0);
    }
    thumbs.forEach((thumb, j) => {
      if (data.map) drawGrid(thumb.context, neuronGrids[index][j]);
      else drawHistogram(thumb.context, thumbWidth, thumbHeight, histogramOf(frame, j));
      thumb.button.classList.toggle('dead', frame.dead.includes(j));
    });
    drawDetail();
    deadLine.textContent = 'Dead neurons: ' + frame.dead.length + ' of ' + data.hiddenWidth +
      (frame.dead.length ? ' (' + frame.dead.map((j) => j + 1).join(', ') + ')' : '') + '.';
    deadDot.setAttribute('cx', deadX(position).toFixed(2));
    deadDot.setAttribute('cy', deadY(frame.dead.length).toFixed(2));

    const x = xOf(position).toFixed(2);
    for (const marker of markers) marker.line.setAttribute('d', 'M' + x + ' ' + marker.top + 'V' + marker.bottom);
    const dots = [[lossDot, data.losses, lossY, (v) => v > 0], [accuracyDot, data.accuracies, accuracyY, () => true]];
    for (const [dot, values, y, shows] of dots) {
      const v = values[frame.epoch];
      const visible = !trained && v !== null && v !== undefined && shows(v);
      dot.style.display = visible ? '' : 'none';
      if (visible) { dot.setAttribute('cx', x); dot.setAttribute('cy', y(v).toFixed(2)); }
    }
    if (trainedMark) trainedMark.setAttribute('fill', trained ? data.accuracyColour : '#FFFFFF');
    const parts = trained
      ? [bold('Trained'), ' (after the update of epoch ' + (data.epochs - 1) + ')']
      : [bold('Epoch ' + frame.epoch), ' of ' + (data.epochs - 1)];
    if (frame.loss !== undefined) {
      parts.push(' · ' + (trained ? data.trainedScoreName + ' loss ' : 'loss '), bold(frame.loss), ' · accuracy ', bold(frame.accuracy));
    }
    status.replaceChildren(...parts);
    slider.value = String(position);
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
  slider.addEventListener('input', () => {
    pause();
    const index = nearestFrame(Number(slider.value));
    if (index === shown) slider.value = String(positions[index]);
    show(index);
  });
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
  show(0);
  button.focus();
  performance.mark('replay-ready');  // what bench/replay_page_open.js times

  // A read-only view for tests and the curious.
  window.replay = Object.freeze({
    frameCount: data.frames.length,
    shownFrame: () => shown,
    playing: () => timer !== null,
    frame: (index) => ({ label: data.frames[index].label, epoch: data.frames[index].epoch, position: positions[index] }),
    cellClasses: (index) => Array.from(grids[index]),
    neuronLevels: (index, neuron) => Array.from(neuronGrids[index][neuron]),
    histogram: (index, neuron) => histogramOf(data.frames[index], neuron),
    scale: (index, neuron) => data.frames[index].scales[neuron],
    outgoing: (index, neuron) => outgoing[index].slice(neuron * classCount, (neuron + 1) * classCount),
    deadNeurons: (index) => data.frames[index].dead.slice(),
    // The shown position as the loss chart's marker places it, read back from its path.
    markerPosition: () => (Number(markers[0].line.getAttribute('d').slice(1).split(' ')[0]) - box.left) / box.width * lastPosition,
  });
})();
