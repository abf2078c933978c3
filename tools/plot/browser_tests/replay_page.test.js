// The replay page in Debian's Chromium, driven by playwright-core: spiralnet_plot's page opens
// from a file: URL at epoch 0, paused, with no console error and no request beyond the file;
// its last frame is the picture's regions, its neurons' thumbnails and dead neurons are the
// library's own (replay_page_probe prints those), its text shows the printed numbers, its
// slider and chart marker agree, its controls change the shown frame, and it fits a phone's
// width. The page of `spiralnet fit --replay` shows the user's column names and labels as text,
// however they are spelled. Run by ctest (see CMakeLists.txt) as
//   node --test replay_page.test.js
// with SPIRALNET_PLOT, SPIRALNET and SPIRALNET_REPLAY_PROBE (the programs),
// SPIRALNET_BROWSER_TEST_OUTPUT (a folder for the pages and the screenshots) and NODE_PATH (where
// playwright-core is installed); SPIRALNET_CHROMIUM names the browser if it is not `chromium`
// on PATH.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { chromium } = require('playwright-core');

const seed = '7';
const output = process.env.SPIRALNET_BROWSER_TEST_OUTPUT;
const program = process.env.SPIRALNET_PLOT;
const commandLine = process.env.SPIRALNET;
const probe = process.env.SPIRALNET_REPLAY_PROBE;

function findChromium() {
  if (process.env.SPIRALNET_CHROMIUM) return process.env.SPIRALNET_CHROMIUM;
  for (const folder of (process.env.PATH || '').split(path.delimiter)) {
    const candidate = path.join(folder, 'chromium');
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {
      // not in this folder
    }
  }
  throw new Error('chromium is not on PATH (install Debian\'s package chromium, or set SPIRALNET_CHROMIUM)');
}

let browser;
let printedLines;
let pictureText;
let pageUrl;
let probed;  // the library's activations and dead neurons for the same run

before(async () => {
  assert.ok(program && commandLine && probe && output,
    'SPIRALNET_PLOT, SPIRALNET, SPIRALNET_REPLAY_PROBE and SPIRALNET_BROWSER_TEST_OUTPUT must be set');
  fs.rmSync(output, { recursive: true, force: true });
  fs.mkdirSync(output, { recursive: true });
  const run = spawnSync(program, ['--seed', seed, '--out', 'picture.svg', '--html', 'page.html'], {
    cwd: output,
    encoding: 'utf8',
    env: { ...process.env, OMP_NUM_THREADS: '4', OMP_WAIT_POLICY: 'passive' },
  });
  assert.equal(run.status, 0, run.stderr);
  printedLines = run.stdout.trimEnd().split('\n');
  assert.equal(printedLines.length, 12);
  pictureText = fs.readFileSync(path.join(output, 'picture.svg'), 'utf8');
  pageUrl = pathToFileURL(path.join(output, 'page.html')).href;
  const probeRun = spawnSync(probe, [], { encoding: 'utf8', env: { ...process.env, OMP_NUM_THREADS: '1' } });
  assert.equal(probeRun.status, 0, probeRun.stderr);
  probed = JSON.parse(probeRun.stdout);
  // playwright gives the browser a new empty profile of its own and passes --no-sandbox.
  browser = await chromium.launch({
    executablePath: findChromium(),
    headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
});

after(async () => {
  if (browser) await browser.close();
});

// A page at the given viewport, with every request and every console error of its opening.
async function openPage(viewport, url = pageUrl) {
  const context = await browser.newContext({ viewport, deviceScaleFactor: 2 });
  const page = await context.newPage();
  const requests = [];
  const errors = [];
  page.on('request', (request) => requests.push(request.url()));
  page.on('console', (message) => { if (message.type() === 'error') errors.push(message.text()); });
  page.on('pageerror', (error) => errors.push(String(error)));
  await context.route('**/*', (route) => (route.request().url() === url ? route.continue() : route.abort()));
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForFunction(() => window.replay !== undefined);
  return { context, page, requests, errors };
}

const shownFrame = (page) => page.evaluate(() => window.replay.shownFrame());
const shownEpoch = (page) => page.evaluate(() => window.replay.frame(window.replay.shownFrame()).epoch);

// "epoch: 100, acc: 0.92, loss: 0.187053, lr: 0.909918" -> the shown texts of that epoch.
function numbersOf(line) {
  const fields = Object.fromEntries(line.split(', ').map((field) => field.split(': ')));
  return { acc: fields.acc ?? fields['validation, acc'], loss: fields.loss };
}

test('opens from a file: URL at epoch 0, paused, play focused, with no console error and no request beyond the file', async () => {
  const { context, page, requests, errors } = await openPage({ width: 1280, height: 900 });
  await page.waitForTimeout(200);  // a late request or error would show up here
  assert.deepEqual(errors, []);
  assert.deepEqual(requests, [pageUrl]);
  assert.equal(await shownFrame(page), 0);
  assert.equal(await shownEpoch(page), 0);
  assert.equal(await page.evaluate(() => window.replay.playing()), false);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'play');
  assert.equal(await page.locator('#slider').inputValue(), '0');
  assert.match(await page.locator('#status').textContent(), /^Epoch 0 of 1000 · /);
  await context.close();
});

// The thumbnails hold levels: 0 where the neuron is off, else ceil(a / scale * (levels - 1)).
test('the last frame\'s thumbnails and dead neurons are the library\'s own', async () => {
  const { context, page } = await openPage({ width: 1280, height: 900 });
  const shown = await page.evaluate((values) => {
    const replay = window.replay;
    const last = replay.frameCount - 1;
    return {
      levels: values.map(({ neuron, cell }) => replay.neuronLevels(last, neuron)[cell]),
      scales: values.map(({ neuron }) => replay.scale(last, neuron)),
      deadTrained: replay.deadNeurons(last),
      deadAt: Object.fromEntries(Array.from({ length: last }, (_, i) => [replay.frame(i).epoch, replay.deadNeurons(i)])),
      levelCount: JSON.parse(document.getElementById('replay-data').textContent).neuronLevels,
    };
  }, probed.activations);
  const top = shown.levelCount - 1;
  const expected = probed.activations.map(({ value }, i) =>
    (value > 0 && shown.scales[i] > 0 ? Math.min(top, Math.max(1, Math.ceil(value / shown.scales[i] * top))) : 0));
  assert.deepEqual(shown.levels, expected);
  assert.ok(expected.some((level) => level === 0) && expected.some((level) => level > 0), 'the probed cells are all on or all off');
  // Each scale is the neuron's peak rounded up, so it is at least every probed value.
  probed.activations.forEach(({ value }, i) => assert.ok(value <= shown.scales[i], `value ${value} above its scale`));
  assert.deepEqual(shown.deadTrained, probed.deadTrained);
  for (const [epoch, dead] of Object.entries(probed.deadAt)) assert.deepEqual(shown.deadAt[epoch], dead, `epoch ${epoch}`);
  // The page says so, and marks them.
  await page.keyboard.press('End');
  assert.match(await page.locator('#dead-line').textContent(), new RegExp(`^Dead neurons: ${probed.deadTrained.length} of 64`));
  assert.equal(await page.locator('.neuron.dead').count(), probed.deadTrained.length);
  await context.close();
});

// The slider is over epochs 0 to 1001 (the trained network after the update of epoch 1000) and
// snaps to the nearest recorded frame; the chart's marker stands at the same epoch.
test('the slider snaps to the nearest recorded epoch and its position matches the marker', async () => {
  const { context, page } = await openPage({ width: 1280, height: 900 });
  for (const [asked, epoch, label] of [[16, 16, 'epoch'], [37, 37, 'epoch'], [64, 60, 'epoch'], [333, 350, 'epoch'],
    [1000, 1000, 'epoch'], [1001, 1000, 'trained'], [0, 0, 'epoch']]) {
    await page.locator('#slider').fill(String(asked));
    const state = await page.evaluate(() => {
      const slider = document.getElementById('slider');
      const frame = window.replay.frame(window.replay.shownFrame());
      return { frame, value: Number(slider.value), max: Number(slider.max), marker: window.replay.markerPosition() };
    });
    assert.equal(state.max, 1001);
    assert.equal(state.frame.label, label, `asked ${asked}`);
    assert.equal(state.frame.epoch, epoch, `asked ${asked}`);
    assert.equal(state.value, state.frame.position, `asked ${asked}: the slider stays where it snapped`);
    // The marker's path is written to a hundredth of the chart's units, a thirtieth of an epoch.
    assert.ok(Math.abs(state.marker - state.value) < 0.05, `asked ${asked}: marker at ${state.marker}, slider at ${state.value}`);
  }
  await context.close();
});

test('the first and last frames differ, and the last is the picture\'s regions, drawn', async () => {
  const { context, page } = await openPage({ width: 1280, height: 900 });
  await page.keyboard.press('End');
  const result = await page.evaluate((svgText) => {
    const replay = window.replay;
    const last = replay.frameCount - 1;
    const first = replay.cellClasses(0);
    const final = replay.cellClasses(last);
    // The picture's regions: rows of runs, one group per class fill.
    const svg = new DOMParser().parseFromString(svgText, 'image/svg+xml');
    const groups = [...svg.getElementById('regions').children];
    const side = Math.sqrt(final.length);
    const picture = new Array(final.length).fill(-1);
    groups.forEach((group, c) => {
      for (const rect of group.children) {
        const row = Number(rect.getAttribute('y'));
        const x = Number(rect.getAttribute('x'));
        for (let k = 0; k < Number(rect.getAttribute('width')); ++k) picture[row * side + x + k] = c;
      }
    });
    const fills = groups.map((group) => group.getAttribute('fill').toUpperCase());
    // The canvas shows the last frame: one pixel per cell in its class's fill.
    const pixels = document.getElementById('regions').getContext('2d').getImageData(0, 0, side, side).data;
    const hex = (i) => '#' + [0, 1, 2].map((k) => pixels[4 * i + k].toString(16).padStart(2, '0')).join('').toUpperCase();
    let wrongPixels = 0;
    for (let i = 0; i < final.length; ++i) if (hex(i) !== fills[final[i]]) ++wrongPixels;
    return {
      shown: replay.shownFrame(), last, lastLabel: replay.frame(last).label,
      differing: first.filter((c, i) => c !== final[i]).length, cells: final.length,
      equalToPicture: picture.every((c, i) => c === final[i]), wrongPixels,
    };
  }, pictureText);
  assert.equal(result.cells, 200 * 200);
  assert.equal(result.shown, result.last);
  assert.equal(result.lastLabel, 'trained');
  assert.ok(result.differing > 0, 'the first and the last frame are the same');
  assert.ok(result.equalToPicture, 'the last frame is not the picture\'s regions');
  assert.equal(result.wrongPixels, 0);
  await context.close();
});

test('shows the numbers of the printed lines for their epochs and the validation line when trained', async () => {
  const { context, page } = await openPage({ width: 1280, height: 900 });
  const frames = await page.evaluate(() =>
    Array.from({ length: window.replay.frameCount }, (_, i) => window.replay.frame(i)));
  for (const line of printedLines.slice(0, 11)) {
    const epoch = Number(line.match(/^epoch: (\d+),/)[1]);
    const index = frames.findIndex((frame) => frame.label === 'epoch' && frame.epoch === epoch);
    assert.ok(index >= 0, `epoch ${epoch} is not recorded`);
    await page.locator('#slider').fill(String(epoch));
    const { acc, loss } = numbersOf(line);
    assert.equal(await page.locator('#status').textContent(), `Epoch ${epoch} of 1000 · loss ${loss} · accuracy ${acc}`);
  }
  await page.locator('#slider').fill('1001');
  const { acc, loss } = numbersOf(printedLines[11]);
  assert.equal(await page.locator('#status').textContent(),
    `Trained (after the update of epoch 1000) · validation loss ${loss} · accuracy ${acc}`);
  await context.close();
});

test('the slider, play and pause, and the keys change the shown frame', async () => {
  const { context, page } = await openPage({ width: 1280, height: 900 });
  const last = await page.evaluate(() => window.replay.frameCount - 1);
  const playing = () => page.evaluate(() => window.replay.playing());

  await page.locator('#slider').fill('5');
  assert.equal(await shownFrame(page), 5);
  assert.equal(await shownEpoch(page), 5);
  for (const [key, frame] of [['ArrowRight', 6], ['ArrowUp', 7], ['ArrowLeft', 6], ['ArrowDown', 5],
    ['Home', 0], ['ArrowLeft', 0], ['End', last], ['ArrowRight', last], ['ArrowLeft', last - 1]]) {
    await page.keyboard.press(key);
    assert.equal(await shownFrame(page), frame, `after ${key}`);
  }

  // Play from the start with the button; space pauses, even with the button focused.
  await page.keyboard.press('Home');
  await page.locator('#play').click();
  assert.equal(await playing(), true);
  assert.equal(await page.locator('#play').textContent(), 'Pause');
  await page.waitForFunction(() => window.replay.shownFrame() >= 3);
  await page.keyboard.press(' ');
  assert.equal(await playing(), false);
  const paused = await shownFrame(page);
  await page.waitForTimeout(400);  // several frames' time: a paused page stays where it is
  assert.equal(await shownFrame(page), paused);
  // Space plays on; an arrow key pauses and steps from where it is.
  await page.keyboard.press(' ');
  assert.equal(await playing(), true);
  await page.waitForFunction((from) => window.replay.shownFrame() > from + 1, paused);
  await page.keyboard.press('ArrowLeft');
  assert.equal(await playing(), false);
  const stepped = await shownFrame(page);
  assert.ok(stepped > paused, `stepped back to ${stepped}, not past ${paused}`);
  // Played to the end, it stops on the trained network.
  await page.locator('#play').click();
  await page.waitForFunction(() => !window.replay.playing(), null, { timeout: 60000 });
  assert.equal(await shownFrame(page), last);
  assert.equal(await page.locator('#play').textContent(), 'Play');
  await context.close();
});

// The desktop screenshot is the README's still (docs/replay_page.png); both show epoch 25 and
// the sixth neuron's larger picture.
test('fits a phone\'s width and a desktop\'s: screenshots', async () => {
  for (const [name, viewport] of [['phone', { width: 390, height: 844 }], ['desktop', { width: 1280, height: 820 }]]) {
    const { context, page } = await openPage(viewport);
    await page.locator('#slider').fill('25');
    await page.locator('#slider').blur();
    await page.locator('.neuron').nth(5).hover();  // its larger picture and weights
    const widths = await page.evaluate(() => ({ page: document.documentElement.scrollWidth, window: window.innerWidth }));
    assert.ok(widths.page <= widths.window, `${name}: the page is ${widths.page} px wide in a ${widths.window} px window`);
    await page.screenshot({ path: path.join(output, `${name}.png`), fullPage: true });
    await context.close();
  }
});

// Column names and labels from the user's file land in HTML text, attributes and the script's
// data; spelled as markup, they must still show as text and change nothing else.
test('the page of a fit shows the table\'s names and labels as text, whatever they hold', async () => {
  const names = ['<img src=x onerror="window.injected=1">', 'a & "b" \'c\''];
  const labels = ['</script><script>window.injected=2</script>', '<b>bold</b> &amp;', 'plain'];
  const quote = (text) => '"' + text.replace(/"/g, '""') + '"';
  const rows = [[names[0], names[1], 'label'].map(quote).join(',')];
  for (let i = 0; i < 60; ++i) {
    const c = i % 3;
    rows.push([(c + 0.1 * (i % 7)).toFixed(2), (0.3 * c - 0.05 * (i % 5)).toFixed(2), quote(labels[c])].join(','));
  }
  fs.writeFileSync(path.join(output, 'names.csv'), rows.join('\n') + '\n');
  const run = spawnSync(commandLine, ['fit', 'names.csv', '--model', 'names.json', '--replay', 'names.html', '--seed', '1',
    '--epochs', '30', '--threads', '1'], { cwd: output, encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  const url = pathToFileURL(path.join(output, 'names.html')).href;
  const { context, page, requests, errors } = await openPage({ width: 1280, height: 900 }, url);
  assert.deepEqual(errors, []);
  assert.deepEqual(requests, [url]);
  const seen = await page.evaluate(() => ({
    injected: window.injected,
    scripts: document.scripts.length,
    markup: document.querySelectorAll('body img, #class-legend b, h1 *').length,
    legend: [...document.querySelectorAll('#class-legend li')].map((item) => item.textContent),
    axes: [...document.querySelectorAll('#plane-axes text')].map((text) => text.textContent),
    weights: [...document.querySelectorAll('#neuron-weights text')].map((text) => text.textContent),
    heading: document.querySelector('h1').textContent,
    title: document.title,
    description: document.querySelector('meta[name="description"]').getAttribute('content'),
  }));
  assert.equal(seen.injected, undefined);
  assert.equal(seen.scripts, 2);  // the data block and the page's script
  assert.equal(seen.markup, 0);
  // The classes in the command line's order (by their bytes), and the held-out rows' mark.
  assert.deepEqual(seen.legend, [...[...labels].sort().map((label) => 'class ' + label), 'held out of training']);
  assert.ok(seen.axes.includes(names[0]) && seen.axes.includes(names[1]), JSON.stringify(seen.axes));
  assert.ok(seen.weights.includes(labels[0].slice(0, 14)), JSON.stringify(seen.weights));
  assert.equal(seen.heading, 'Watch the 2-64-3 network learn names.csv');
  assert.equal(seen.description, seen.heading);
  assert.equal(seen.title, 'The 2-64-3 network learning names.csv (seed 1)');
  await context.close();
});

test('the page of a fit on more than two features shows the curves and the neurons\' histograms', async () => {
  const table = path.join(__dirname, '..', '..', '..', 'data', 'iris.csv');
  const run = spawnSync(commandLine, ['fit', table, '--model', 'iris.json', '--replay', 'iris.html', '--seed', '1',
    '--epochs', '40', '--threads', '1'], { cwd: output, encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  const url = pathToFileURL(path.join(output, 'iris.html')).href;
  const { context, page, errors } = await openPage({ width: 390, height: 844 }, url);
  assert.deepEqual(errors, []);
  const seen = await page.evaluate(() => ({
    regions: document.getElementById('regions'),
    thumbnails: document.querySelectorAll('.histograms .neuron').length,
    counts: window.replay.histogram(window.replay.frameCount - 1, 0).reduce((sum, count) => sum + count, 0),
    width: document.documentElement.scrollWidth,
  }));
  assert.equal(seen.regions, null);
  assert.equal(seen.thumbnails, 64);
  assert.equal(seen.counts, 120);  // every training row once: 150 less a fifth held out
  assert.ok(seen.width <= 390, `the page is ${seen.width} px wide`);
  await context.close();
});
