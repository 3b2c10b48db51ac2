// Drives the camera page in headless Chromium with a fake camera fed from a
// video file, for the camera tests. One JSON object a line on stdout, an
// "event" each:
//   node page_driver.mjs --playwright DIR --url URL --video FILE.mjpeg
//        [--seconds S] [--deny] [--restart] [--face] [--screenshot FILE.png] [--query Q]
// tracking: the page sends lines; face (--face): the face model has loaded
// or failed (the page's status with it); done: S seconds later (the page's
// status with it); refused (--deny: the camera refused, the page's
// message with it); gone, back, closed (--restart: velto went away, came
// back and took lines again, then the page was closed); requests: every
// host the page asked for anything; error: what went wrong (exit code 1).
import { createRequire } from 'node:module';
import path from 'node:path';

const args = process.argv.slice(2);
const opt = (name, fallback) => {
  const i = args.indexOf('--' + name);
  return i >= 0 ? args[i + 1] : fallback;
};
const flag = (name) => args.includes('--' + name);

const say = (event, more = {}) => console.log(JSON.stringify({ event, ...more }));
const require = createRequire(path.join(opt('playwright'), 'package.json'));
const { chromium } = require('playwright-core');

const deny = flag('deny');
const launchArgs = ['--use-fake-device-for-media-stream',
                    '--use-file-for-fake-video-capture=' + opt('video')];
launchArgs.push(deny ? '--deny-permission-prompts' : '--use-fake-ui-for-media-stream');

// Waits for the page's status to meet `test`, within `seconds`.
async function until(page, test, seconds, what) {
  const end = Date.now() + seconds * 1000;
  for (;;) {
    const s = await page.evaluate(() => window.veltoCamera);
    if (test(s)) return s;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what + ': ' + JSON.stringify(s));
    await new Promise((r) => setTimeout(r, 100));
  }
}

const browser = await chromium.launch({
  executablePath: opt('chromium', '/usr/bin/chromium'), args: launchArgs,
});
const hosts = new Set();
try {
  const page = await browser.newPage({ viewport: { width: 900, height: 700 } });
  page.on('request', (r) => hosts.add(new URL(r.url()).host));
  page.on('pageerror', (e) => say('pageerror', { message: String(e) }));
  await page.goto(opt('url') + (opt('query') ? '?' + opt('query') : ''));
  const start = 90;  // the tracker's first load on a busy machine
  if (deny) {
    const s = await until(page, (s) => s.error !== '', start, 'the camera refusal');
    await until(page, (s) => s.connected, 20, 'the connection');
    say('refused', { message: s.error });
  } else {
    await until(page, (s) => s.linesSent > 0, start, 'the first lines');
    say('tracking');
    if (flag('face')) {
      const s = await until(page, (s) => ['on', 'failed', 'unfit'].includes(s.faceModel), start,
                            'the face model');
      say('face', { status: s });
    }
    if (flag('restart')) {
      await until(page, (s) => !s.connected, 30, 'velto to go');
      const before = (await page.evaluate(() => window.veltoCamera)).linesSent;
      say('gone', { linesSent: before });
      await until(page, (s) => s.connected && s.linesSent > before, 60, 'velto to come back');
      say('back');
    } else {
      await page.waitForTimeout(Number(opt('seconds', '5')) * 1000);
      say('done', { status: await page.evaluate(() => window.veltoCamera) });
    }
  }
  if (opt('screenshot')) await page.screenshot({ path: opt('screenshot') });
  await page.close();
  say('closed');
  say('requests', { hosts: [...hosts] });
} catch (e) {
  say('error', { message: String(e && e.message ? e.message : e) });
  process.exitCode = 1;
} finally {
  await browser.close();
}
