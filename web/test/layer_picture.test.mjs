// The layer picture in headless Chromium (WebGL 2 on SwiftShader) against the
// same picture from the native GL backend on llvmpipe.
//
//     KORV_WEB_SITE=build-web/engine/site KORV_LAYER_PICTURE_PNG=picture.png \
//         node --test web/test/layer_picture.test.mjs
//
// scripts/web --test sets both after building the page and the native twin.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  canvasPixels, closeEnough, comparePictures, openPage, pngPixels, serveFolder, startBrowser, waitInPage,
} from './harness.mjs';

const site = process.env.KORV_WEB_SITE;
const reference = process.env.KORV_LAYER_PICTURE_PNG;

let server, browser;
before(async () => {
  assert.ok(site && reference, 'KORV_WEB_SITE and KORV_LAYER_PICTURE_PNG name the site and the native picture');
  server = await serveFolder(site);
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

test('the page shows the picture without errors, as the native backend draws it', async () => {
  const { page, errors } = await openPage(browser, `${server.url}/prototype/`);
  await waitInPage(page, () => document.body.dataset.shown === 'yes');
  assert.deepEqual(errors, []);
  const shown = await canvasPixels(page, '#canvas');
  const expected = await pngPixels(page, reference);
  const difference = comparePictures(shown, expected);
  console.log(`layer picture, browser against native: ${(100 * difference.share).toFixed(3)}% of pixels ` +
              `within 2, mean difference ${difference.mean.toFixed(4)}, largest ${difference.largest}` +
              (difference.at ? ` (first at ${difference.at.x},${difference.at.y})` : ''));
  assert.ok(closeEnough(difference), JSON.stringify(difference));
  await page.close();
});

test('the comparison sees a picture that is off', async () => {
  // The same canvas, read before the program has drawn anything into it,
  // must not pass for the picture.
  const { page } = await openPage(browser, 'about:blank');
  await page.setContent('<canvas id="c" width="800" height="600"></canvas>');
  const blank = await canvasPixels(page, '#c');
  const expected = await pngPixels(page, reference);
  assert.ok(!closeEnough(comparePictures(blank, expected)));
  await page.close();
});
