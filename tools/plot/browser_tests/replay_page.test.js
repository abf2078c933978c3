// The replay page of spiralnet_plot in Debian's Chromium, driven by playwright-core: it opens
// from a file: URL with no console error and no request beyond the file, its last frame is the
// picture's regions, its text shows the printed numbers, its controls change the shown frame,
// and it fits a phone's width. Run by ctest (see CMakeLists.txt) as
//   node --test replay_page.test.js
// with SPIRALNET_PLOT (the program), SPIRALNET_BROWSER_TEST_OUTPUT (a folder for the page and the
// screenshots) and NODE_PATH (where playwright-core is installed); SPIRALNET_CHROMIUM names the
// browser if it is not `chromium` on PATH.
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

before(async () => {
  assert.ok(program && output, 'SPIRALNET_PLOT and SPIRALNET_BROWSER_TEST_OUTPUT must be set');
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
async function openPage(viewport) {
  const context = await browser.newContext({ viewport, deviceScaleFactor: 2 });
  const page = await context.newPage();
  const requests = [];
  const errors = [];
  page.on('request', (request) => requests.push(request.url()));
  page.on('console', (message) => { if (message.type() === 'error') errors.push(message.text()); });
  page.on('pageerror', (error) => errors.push(String(error)));
  await context.route('**/*', (route) => (route.request().url() === pageUrl ? route.continue() : route.abort()));
  await page.goto(pageUrl, { waitUntil: 'load' });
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

test('opens from a file: URL with no console error and no request beyond the file', async () => {
  const { context, page, requests, errors } = await openPage({ width: 1280, height: 900 });
  await page.waitForTimeout(200);  // a late request or error would show up here
  assert.deepEqual(errors, []);
  assert.deepEqual(requests, [pageUrl]);
  await context.close();
});

test('the first and last frames differ, and the last is the picture\'s regions, drawn', async () => {
  const { context, page } = await openPage({ width: 1280, height: 900 });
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
    // The canvas shows the last frame when the page opens: one pixel per cell in its class's fill.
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
    await page.locator('#slider').fill(String(index));
    const { acc, loss } = numbersOf(line);
    assert.equal(await page.locator('#status').textContent(), `Epoch ${epoch} of 1000 · loss ${loss} · accuracy ${acc}`);
  }
  await page.locator('#slider').fill(String(frames.length - 1));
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

// The desktop screenshot is the README's still (docs/replay_page.png); both show epoch 25.
test('fits a phone\'s width and a desktop\'s: screenshots', async () => {
  for (const [name, viewport] of [['phone', { width: 390, height: 844 }], ['desktop', { width: 1280, height: 820 }]]) {
    const { context, page } = await openPage(viewport);
    const index = await page.evaluate(() =>
      Array.from({ length: window.replay.frameCount }, (_, i) => window.replay.frame(i).epoch).indexOf(25));
    await page.locator('#slider').fill(String(index));
    await page.locator('#slider').blur();
    const widths = await page.evaluate(() => ({ page: document.documentElement.scrollWidth, window: window.innerWidth }));
    assert.ok(widths.page <= widths.window, `${name}: the page is ${widths.page} px wide in a ${widths.window} px window`);
    await page.screenshot({ path: path.join(output, `${name}.png`), fullPage: true });
    await context.close();
  }
});
