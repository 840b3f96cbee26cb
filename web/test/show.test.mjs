// The show's page in headless Chromium: the live run (loading picture, start
// gesture, sound, keys, the end), the reproducible run against the native
// program's capture at the same clock readings, and the content going wrong
// as it can natively (a damaged archive, a missing picture).
//
//     KORV_WEB_SITE=build-web/site KORV_NATIVE_PROGRAM=build/bin/korvandelit \
//         KORV_NATIVE_CONTENT=build/run KORV_NATIVE_PICTURES=build/content \
//         node --test web/test/show.test.mjs
//
// scripts/web --test sets these after building the site and the native program.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFile, mkdir, mkdtemp, readFile, rm, symlink, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import {
  canvasPixels, closeEnough, comparePictures, openPage, pngPixels, serveFolder, startBrowser, waitInPage,
} from './harness.mjs';

const site = process.env.KORV_WEB_SITE;
const native = process.env.KORV_NATIVE_PROGRAM;
const content = process.env.KORV_NATIVE_CONTENT;
const pictures = process.env.KORV_NATIVE_PICTURES;
const kPictures = ['load.png', 'over.png', 'report.png'];

let work, server, browser;
before(async () => {
  assert.ok(site && native && content && pictures,
            'KORV_WEB_SITE, KORV_NATIVE_PROGRAM, KORV_NATIVE_CONTENT and KORV_NATIVE_PICTURES name the site, ' +
            'the native program, its content and the pictures the archive is made of');
  work = await mkdtemp(path.join(tmpdir(), 'korv-show-'));
  // The site as built, beside content folders of our own that the page is
  // pointed at with ?content=NAME.
  const served = path.join(work, 'site');
  await mkdir(served);
  for (const name of ['index.html', 'korvandelit.js', 'korvandelit.wasm', 'content'])
    await symlink(path.resolve(site, name), path.join(served, name));

  // An archive damaged inside its pictures' data, with the pictures in data/
  // as the fallback; the music as usual.
  const damaged = path.join(served, 'damaged');
  await mkdir(path.join(damaged, 'data'), { recursive: true });
  const archive = await readFile(path.join(content, 'gorvex.yo'));
  for (let i = Math.floor(archive.length * 0.4); i < Math.floor(archive.length * 0.4) + 64; ++i) archive[i] ^= 0x5a;
  await writeFile(path.join(damaged, 'gorvex.yo'), archive);
  await copyFile(path.join(content, 'data', 'quality.xm'), path.join(damaged, 'data', 'quality.xm'));
  for (const name of kPictures) await copyFile(path.join(pictures, name), path.join(damaged, 'data', name));
  await writeFile(path.join(damaged, 'files.json'),
                  JSON.stringify(['gorvex.yo', 'data/quality.xm', ...kPictures.map((name) => `data/${name}`)]));

  // The music only: no archive, no pictures.
  const bare = path.join(served, 'bare');
  await mkdir(path.join(bare, 'data'), { recursive: true });
  await copyFile(path.join(content, 'data', 'quality.xm'), path.join(bare, 'data', 'quality.xm'));
  await writeFile(path.join(bare, 'files.json'), JSON.stringify(['data/quality.xm']));

  server = await serveFolder(served);
  browser = await startBrowser({ extraFlags: ['--autoplay-policy=user-gesture-required'] });
});
after(async () => {
  await browser?.close();
  await server?.close();
  if (work) await rm(work, { recursive: true, force: true });
});

// The native program's capture of `frames` passes from the content in `dir`
// at `clockMs`: the picture after those passes (the loading picture for 0)
// and what the program said on standard error.
function nativeCapture(dir, clockMs, frames) {
  const out = path.join(work, `capture-${path.basename(dir)}-${clockMs}-${frames}`);
  const run = spawnSync(native, ['-C', dir, '--capture', out, '--clock-ms', String(clockMs),
                                 '--frames', String(Math.max(frames, 1))], { encoding: 'utf8' });
  return { status: run.status, stderr: run.stderr, frame: path.join(out, `frame-${String(frames).padStart(6, '0')}.png`) };
}

async function reproducibleRun(query) {
  const opened = await openPage(browser, `${server.url}/?${query}`);
  await waitInPage(opened.page, () => ['held', 'failed'].includes(document.body.dataset.state), { timeout: 180_000 });
  return opened;
}

function describe(what, difference) {
  return `${what}: ${(100 * difference.share).toFixed(3)}% of pixels within 2, mean difference ` +
         `${difference.mean.toFixed(4)}, largest ${difference.largest}` +
         (difference.at ? ` (first at ${difference.at.x},${difference.at.y})` : '');
}

test('the live show: loading picture, start gesture, sound, scrolling and the end, without errors', async () => {
  const { page, errors } = await openPage(browser, `${server.url}/`);
  await waitInPage(page, () => document.body.dataset.state === 'waiting', { timeout: 120_000 });
  assert.match(await page.$eval('#message', (m) => m.textContent), /click or press a key to start/i);
  // Waiting, the picture is the loading picture, as natively.
  const loading = comparePictures(await canvasPixels(page, '#canvas'),
                                  await pngPixels(page, nativeCapture(content, 0, 0).frame));
  assert.ok(closeEnough(loading), describe('loading picture while waiting', loading));
  // Nothing plays before the gesture.
  assert.equal(await page.evaluate(() => window.korvShow.pass), -1);

  await page.mouse.click(400, 300);
  await waitInPage(page, () => document.body.dataset.state === 'playing' && window.korvShow.pass >= 0);
  await waitInPage(page, () => Module.SDL2?.audioContext?.state === 'running', { timeout: 10_000 });
  const startedAt = await page.evaluate(() => performance.now());
  await new Promise((resolve) => setTimeout(resolve, 1000));
  await waitInPage(page, () => window.korvShow.peak > 0, { timeout: 5_000 });

  // Up and Down scroll the picture by 100 each.
  for (const [key, scroll] of [['ArrowUp', -100], ['ArrowUp', -200], ['ArrowDown', -100]]) {
    await page.keyboard.press(key);
    await page.waitForFunction((scroll) => window.korvShow.scroll === scroll, { timeout: 10_000, polling: 50 }, scroll);
  }
  const figures = await page.evaluate((startedAt) => {
    const t = window.korvShow.times;
    return { loadingPicture: t.loadingPicture - t.page, firstFrame: t.firstFrame - t.started,
             frameTime: window.korvShow.frameTime(), passes: window.korvShow.pass, since: performance.now() - startedAt };
  }, startedAt);
  console.log(`live page: loading picture ${figures.loadingPicture.toFixed(0)} ms after the page started, ` +
              `first frame ${figures.firstFrame.toFixed(0)} ms after the gesture, ` +
              `${figures.frameTime.toFixed(1)} ms a frame (${figures.passes} passes)`);

  await page.keyboard.press('Escape');
  await waitInPage(page, () => document.body.dataset.state === 'ended', { timeout: 10_000 });
  assert.match(await page.$eval('#message', (m) => m.textContent), /the show has ended/i);
  assert.equal(await page.$eval('#message button', (b) => b.textContent), 'Play again');
  assert.deepEqual(errors, []);
  await page.close();
});

// The loading picture; the show where its gamma ramp is near identity (about
// 9.42 s into the clock); and where the ramp is far from it (0.2 s, 3.15 s
// and 15.65 s), with the music's spectrum driving the layers. Two rasterisers
// round a few pixels of the picture one step apart, and the two must agree
// within 2 on 99.5% of the pixels and by less than 0.5 on average. Far from
// identity the ramp has jumps (its bright bands wrap round), where one step
// before the ramp becomes up to 255 after it: there a share of 99% holds, and
// the mean must stay below 0.5 all the same.
const readings = [
  { clockMs: 1000, frames: 0, share: 0.995 },
  { clockMs: 9000, frames: 25, share: 0.995 },
  { clockMs: 0, frames: 12, share: 0.99 },
  { clockMs: 3000, frames: 9, share: 0.99 },
  { clockMs: 15000, frames: 40, share: 0.99 },
];
const within = (difference, share) => difference.share >= share && difference.mean < 0.5;
for (const { clockMs, frames, share } of readings) {
  test(`the reproducible run at clock-ms=${clockMs} after ${frames} passes is the native capture's picture`, async () => {
    const expected = nativeCapture(content, clockMs, frames);
    assert.equal(expected.status, 0, expected.stderr);
    const { page, errors } = await reproducibleRun(`clock-ms=${clockMs}&frames=${frames}`);
    assert.equal(await page.evaluate(() => document.body.dataset.state), 'held');
    const difference = comparePictures(await canvasPixels(page, '#held'), await pngPixels(page, expected.frame));
    console.log(describe(`clock-ms=${clockMs} frames=${frames}, browser against native`, difference));
    assert.ok(within(difference, share), JSON.stringify(difference));
    assert.deepEqual(errors, []);
    await page.close();
  });
}

test('the reproducible run refuses a clock reading that is no number, in the page', async () => {
  const { page } = await reproducibleRun('clock-ms=soon&frames=3');
  assert.equal(await page.evaluate(() => document.body.dataset.state), 'failed');
  assert.match(await page.$eval('#message', (m) => m.textContent), /clock-ms .*'soon'/);
  await page.close();
});

test('a damaged archive falls back to data/ as natively, and says so', async () => {
  const dir = path.join(work, 'site', 'damaged');
  const expected = nativeCapture(dir, 15000, 40);
  assert.equal(expected.status, 0, expected.stderr);
  assert.match(expected.stderr, /fails its check|damaged/);
  const { page, errors, messages } = await reproducibleRun('content=damaged&clock-ms=15000&frames=40');
  assert.equal(await page.evaluate(() => document.body.dataset.state), 'held');
  const difference = comparePictures(await canvasPixels(page, '#held'), await pngPixels(page, expected.frame));
  assert.ok(within(difference, 0.99), describe('damaged archive', difference));
  for (const line of expected.stderr.split('\n').filter((line) => /fails its check/.test(line)))
    assert.ok(messages.some((message) => message.includes(line)), `the page's console lacks '${line}'`);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a missing picture ends the run with the program\'s own failure text over the page', async () => {
  const dir = path.join(work, 'site', 'bare');
  const expected = nativeCapture(dir, 0, 1);
  assert.equal(expected.status, 1);
  const text = expected.stderr.trim();
  assert.match(text, /load\.png/);
  const { page } = await openPage(browser, `${server.url}/?content=bare`);
  await waitInPage(page, () => document.body.dataset.state === 'failed', { timeout: 120_000 });
  const shown = await page.$eval('#message', (m) => m.firstChild.textContent);
  assert.equal(shown, text);
  await page.close();
});

test('content that cannot be fetched is a failure the page names', async () => {
  const { page } = await openPage(browser, `${server.url}/?content=nowhere`);
  await waitInPage(page, () => document.body.dataset.state === 'failed', { timeout: 30_000 });
  assert.match(await page.$eval('#message', (m) => m.textContent), /nowhere\/files\.json: 404/);
  await page.close();
});
