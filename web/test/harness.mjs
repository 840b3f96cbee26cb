// What the browser tests stand on: a static file server on 127.0.0.1, Debian's
// Chromium headless (WebGL 2 through SwiftShader), pages whose console errors
// are collected, keys and clicks, a canvas's pixels, PNG files decoded by the
// browser itself, and a comparison of two pictures within a tolerance.
//
//     const site = await serveFolder('build-web/engine/site');
//     const browser = await startBrowser();
//     const page = await openPage(browser, `${site.url}/prototype/`);
//     const shown = await canvasPixels(page.page, '#canvas');
//     const expected = await pngPixels(page.page, 'reference.png');
//     const difference = comparePictures(shown, expected);
//     await browser.close(); await site.close();
//
// Everything started here is stopped by its close(): the browser with its
// profile folder, the server with its connections. Nothing is fetched from
// outside this machine; the browser is told not to reach for its services.
import { createServer } from 'node:http';
import { mkdtemp, readFile, rm, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const contentTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.wasm': 'application/wasm',
  '.json': 'application/json',
  '.png': 'image/png',
  '.css': 'text/css; charset=utf-8',
};

// Serves `root` read-only on 127.0.0.1 at a free port. A folder serves its
// index.html; nothing outside `root` is ever served.
export async function serveFolder(root) {
  const base = path.resolve(root);
  const sockets = new Set();
  const server = createServer(async (request, response) => {
    try {
      const url = new URL(request.url, 'http://127.0.0.1');
      let file = path.resolve(base, '.' + decodeURIComponent(url.pathname));
      if (file !== base && !file.startsWith(base + path.sep)) throw Object.assign(new Error('outside'), { code: 'ENOENT' });
      if ((await stat(file)).isDirectory()) file = path.join(file, 'index.html');
      const body = await readFile(file);
      response.writeHead(200, {
        'Content-Type': contentTypes[path.extname(file)] ?? 'application/octet-stream',
        'Cache-Control': 'no-store',
      });
      response.end(body);
    } catch (error) {
      response.writeHead(error.code === 'ENOENT' || error.code === 'ENOTDIR' ? 404 : 500);
      response.end();
    }
  });
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => {
      for (const socket of sockets) socket.destroy();
      server.close(() => resolve());
    }),
  };
}

// The flags that keep Chromium off the network (this machine has none beyond
// its package registries) and give it WebGL 2 without a GPU.
export const chromiumFlags = [
  '--no-sandbox',
  '--enable-unsafe-swiftshader',
  '--use-angle=swiftshader',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--disable-default-apps',
  '--disable-extensions',
  '--no-first-run',
  '--no-default-browser-check',
  '--disable-dev-shm-usage',
  '--force-color-profile=srgb',
  '--window-size=800,600',
];

// Headless Chromium with a fresh profile folder, removed again by close().
// KORV_CHROMIUM names another binary than Debian's /usr/bin/chromium.
export async function startBrowser({ extraFlags = [] } = {}) {
  const profile = await mkdtemp(path.join(tmpdir(), 'korv-chromium-'));
  let browser;
  try {
    browser = await puppeteer.launch({
      executablePath: process.env.KORV_CHROMIUM || '/usr/bin/chromium',
      headless: true,
      userDataDir: profile,
      args: [...chromiumFlags, ...extraFlags],
      defaultViewport: { width: 800, height: 600 },
      timeout: 60_000,
    });
  } catch (error) {
    await rm(profile, { recursive: true, force: true });
    throw error;
  }
  const close = browser.close.bind(browser);
  browser.close = async () => {
    try {
      await close();
    } finally {
      await rm(profile, { recursive: true, force: true });
    }
  };
  return browser;
}

// Opens `url` in a new page and collects what it reports as errors: console
// errors, uncaught exceptions, failed requests and answers of 400 or more.
export async function openPage(browser, url, { viewport = { width: 800, height: 600 } } = {}) {
  const page = await browser.newPage();
  await page.setViewport(viewport);
  const errors = [];
  const messages = [];
  page.on('console', (message) => {
    messages.push(`${message.type()}: ${message.text()}`);
    if (message.type() === 'error') errors.push(`console: ${message.text()}`);
  });
  page.on('pageerror', (error) => errors.push(`exception: ${error.message}`));
  page.on('requestfailed', (request) => errors.push(`request failed: ${request.url()} ${request.failure()?.errorText}`));
  page.on('response', (response) => {
    if (response.status() >= 400) errors.push(`answer ${response.status()}: ${response.url()}`);
  });
  await page.goto(url, { waitUntil: 'load' });
  return { page, errors, messages };
}

// Waits until `predicate` (a function run in the page) returns true.
export async function waitInPage(page, predicate, { timeout = 30_000 } = {}) {
  await page.waitForFunction(predicate, { timeout, polling: 50 });
}

// The pixels of the canvas `selector` as the page shows them: width, height
// and R G B A bytes, top row first. A WebGL canvas must keep its drawing
// buffer (preserveDrawingBuffer) or be read in the task that drew it.
export async function canvasPixels(page, selector) {
  const picture = await page.evaluate((selector) => {
    const source = document.querySelector(selector);
    const copy = document.createElement('canvas');
    copy.width = source.width;
    copy.height = source.height;
    const context = copy.getContext('2d');
    context.drawImage(source, 0, 0);
    const { data } = context.getImageData(0, 0, copy.width, copy.height);
    return { width: copy.width, height: copy.height, base64: bytesToBase64(data) };

    function bytesToBase64(bytes) {
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return btoa(text);
    }
  }, selector);
  return { width: picture.width, height: picture.height, data: Buffer.from(picture.base64, 'base64') };
}

// A PNG file's pixels, decoded by the browser in `page`: width, height and
// R G B A bytes, top row first.
export async function pngPixels(page, file) {
  const base64 = (await readFile(file)).toString('base64');
  const id = await page.evaluate(async (base64) => {
    const image = new Image();
    image.src = `data:image/png;base64,${base64}`;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.id = `korv-png-${Date.now()}-${Math.random().toString(36).slice(2)}`;
    canvas.width = image.naturalWidth;
    canvas.height = image.naturalHeight;
    canvas.style.display = 'none';
    canvas.getContext('2d').drawImage(image, 0, 0);
    document.body.append(canvas);
    return canvas.id;
  }, base64);
  try {
    return await canvasPixels(page, `#${id}`);
  } finally {
    await page.evaluate((id) => document.getElementById(id).remove(), id);
  }
}

// How far two pictures of one size are apart in their colour channels (alpha
// is not compared): the share of pixels whose every channel is within
// `tolerance`, the mean absolute difference per channel, the largest
// difference and where it first occurs.
export function comparePictures(shown, expected, { tolerance = 2 } = {}) {
  if (shown.width !== expected.width || shown.height !== expected.height)
    throw new Error(`pictures differ in size: ${shown.width}x${shown.height} and ${expected.width}x${expected.height}`);
  const pixels = shown.width * shown.height;
  let within = 0, sum = 0, largest = 0, at = null;
  for (let i = 0; i < pixels; ++i) {
    let worst = 0;
    for (let c = 0; c < 3; ++c) {
      const d = Math.abs(shown.data[4 * i + c] - expected.data[4 * i + c]);
      sum += d;
      if (d > worst) worst = d;
    }
    if (worst <= tolerance) ++within;
    if (worst > largest) {
      largest = worst;
      at = { x: i % shown.width, y: Math.floor(i / shown.width) };
    }
  }
  return { share: within / pixels, mean: sum / (3 * pixels), largest, at };
}

// The tolerance two rasterisers need: every channel within 2 on at least
// 99.5% of the pixels, and a mean difference below 0.5.
export function closeEnough(difference) {
  return difference.share >= 0.995 && difference.mean < 0.5;
}
