// How long the replay page takes to be ready in headless Chromium: 20 opens of one page, each
// in a fresh context, timed by the page itself from the start of navigation to the end of its
// script (performance.mark('replay-ready')), and by this process around the whole open. Prints
// both medians. Not a test: the README quotes what it measured.
//
//   spiralnet_plot --seed 7 --out /tmp/s.svg --html /tmp/s.html
//   NODE_PATH=build/release/tools/plot/browser_tests/modules/node_modules node bench/replay_page_open.js /tmp/s.html
'use strict';
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { chromium } = require('playwright-core');

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

(async () => {
  const url = pathToFileURL(path.resolve(process.argv[2])).href;
  const opens = Number(process.argv[3] || 20);
  const browser = await chromium.launch({ executablePath: process.env.SPIRALNET_CHROMIUM || 'chromium', headless: true,
    args: ['--disable-gpu'] });
  const ready = [];
  const whole = [];
  for (let i = 0; i < opens; ++i) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    const start = process.hrtime.bigint();
    await page.goto(url, { waitUntil: 'load' });
    await page.waitForFunction(() => window.replay !== undefined);
    whole.push(Number(process.hrtime.bigint() - start) / 1e6);
    ready.push(await page.evaluate(() => performance.getEntriesByName('replay-ready')[0].startTime));
    await context.close();
  }
  await browser.close();
  console.log(`${opens} opens of ${url}`);
  console.log(`ready (navigation start to the end of the page's script): median ${median(ready).toFixed(1)} ms, ` +
    `min ${Math.min(...ready).toFixed(1)}, max ${Math.max(...ready).toFixed(1)}`);
  console.log(`whole open seen from here (goto to window.replay): median ${median(whole).toFixed(1)} ms`);
})();
