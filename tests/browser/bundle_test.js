// The generated bundle as a real browser meets it: the built tool runs on the sample artwork, then
// headless Chromium opens the preview page from disk and, from a loopback server, a page whose head
// holds the HTML snippet.
//
// usage: node bundle_test.js TESSEL EXAMPLES_DIR NPM_PREFIX CHROMIUM
// Exits 0 when every check passes, 1 on any failure, 77 when Chromium or playwright-core is missing
// outside CI (inside CI a missing tool is a failure).
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const {
  check, chromiumLauncher, hostPage, launchChromium, originOf, recordComplaints, runChecks, runTessel, startServer,
} = require('./support');

const MANIFEST_ICONS = [
  { src: 'android-chrome-192x192.png', sizes: '192x192', maskable: false },
  { src: 'android-chrome-512x512.png', sizes: '512x512', maskable: false },
  { src: 'android-chrome-192x192-maskable.png', sizes: '192x192', maskable: true },
  { src: 'android-chrome-512x512-maskable.png', sizes: '512x512', maskable: true },
];

// Violations are collected from the first moment of each document, before the page's own markup runs.
function collectViolations() {
  window.__violations = [];
  window.addEventListener('securitypolicyviolation', (event) => {
    window.__violations.push(`${event.effectiveDirective} refused ${event.blockedURI || '(inline)'}`);
  }, true);
}

// Violation events are queued as tasks, so a few may still be on their way after the load event.
const settle = () => new Promise((resolve) => setTimeout(resolve, 200));

async function checkPreview(browser, outputDir) {
  const page = await browser.newPage();
  await page.addInitScript(collectViolations);
  const reportComplaints = recordComplaints(page, 'preview');

  const url = pathToFileURL(path.join(outputDir, 'zevodon-preview.html')).href;
  await page.goto(url, { waitUntil: 'load' });
  await page.evaluate(settle);

  const images = await page.evaluate(() => Array.from(document.images, (image) => ({
    src: image.getAttribute('src'),
    complete: image.complete,
    naturalWidth: image.naturalWidth,
  })));
  check(images.length > 0, 'preview: the page holds no <img> at all');
  for (const image of images) {
    check(image.complete && image.naturalWidth > 0,
      `preview: <img src="${image.src}"> did not load (complete=${image.complete}, naturalWidth=${image.naturalWidth})`);
  }

  const violations = await page.evaluate(() => window.__violations);
  violations.forEach((violation) => check(false, `preview: Content-Security-Policy violation: ${violation}`));
  reportComplaints();

  // The page's policy must refuse a remote image, and the listener must hear it: otherwise the
  // silence above proves nothing. The complaints were reported already, so this refusal adds none.
  const heard = await page.evaluate(async (delay) => {
    const image = new Image();
    image.src = 'http://127.0.0.1:9/refused.png';
    document.body.append(image);
    await new Promise((resolve) => setTimeout(resolve, delay));
    return window.__violations.length;
  }, 200);
  check(heard > violations.length, 'preview: a remote image raised no securitypolicyviolation event; the policy or the listener is not working');

  console.log(`preview: ${images.length} images, ${violations.length} policy violations`);
  await page.close();
}

function checkManifest(appManifest, origin) {
  const manifestUrl = `${origin}/site.webmanifest`;
  if (!check(appManifest.url === manifestUrl, `manifest: Chromium found "${appManifest.url}", expected ${manifestUrl}`)) return [];
  for (const error of appManifest.errors) {
    check(false, `manifest: Chromium reported ${error.critical ? 'a critical error' : 'an error'} at ${error.line}:${error.column}: ${error.message}`);
  }
  if (appManifest.errors.some((error) => error.critical) || !appManifest.data) return [];

  // Chromium's parsed icons carry no purpose, so purposes are read from the text it fetched; that
  // it kept every icon shows it accepted each purpose.
  const written = JSON.parse(appManifest.data).icons ?? [];
  const parsed = appManifest.manifest?.icons ?? [];
  check(parsed.length === written.length,
    `manifest: Chromium kept ${parsed.length} of the ${written.length} icons in site.webmanifest`);
  for (const expected of MANIFEST_ICONS) {
    const url = new URL(expected.src, manifestUrl).href;
    const icon = parsed.find((candidate) => candidate.url === url);
    if (!check(icon, `manifest: Chromium does not list ${url}`)) continue;
    check(icon.sizes === expected.sizes && icon.type === 'image/png',
      `manifest: ${expected.src} parsed as sizes "${icon.sizes}", type "${icon.type}"; expected "${expected.sizes}", "image/png"`);
    const purposes = (written.find((entry) => entry.src && new URL(entry.src, manifestUrl).href === url)?.purpose ?? 'any').split(/\s+/);
    check(purposes.includes('maskable') === expected.maskable,
      `manifest: ${expected.src} has purpose "${purposes.join(' ')}", expected ${expected.maskable ? '"maskable"' : 'no "maskable"'}`);
  }
  return parsed.map((icon) => icon.url);
}

async function checkSnippet(browser, outputDir) {
  const snippet = fs.readFileSync(path.join(outputDir, 'zevodon-integration.html'), 'utf8');
  const server = await startServer({ root: outputDir, pages: { '/': hostPage(snippet) } });
  const origin = originOf(server);
  try {
    const page = await browser.newPage();
    const reportComplaints = recordComplaints(page, 'snippet page');
    await page.goto(`${origin}/`, { waitUntil: 'load' });

    // Anything in the snippet that a head may not hold makes the parser close the head early.
    const bodyContent = await page.evaluate(() => document.body.innerHTML.trim());
    check(bodyContent === '', `snippet page: the snippet spilled out of <head> into <body>: ${bodyContent.slice(0, 200)}`);

    const cdp = await page.context().newCDPSession(page);
    const manifestIcons = checkManifest(await cdp.send('Page.getAppManifest'), origin);

    const links = await page.evaluate(async () => {
      const selector = 'link[rel~=icon], link[rel=apple-touch-icon], link[rel=manifest]';
      return Promise.all(Array.from(document.head.querySelectorAll(selector), async (link) => {
        const response = await fetch(link.href).catch((error) => ({ status: String(error) }));
        return { rel: link.rel, href: link.href, status: response.status };
      }));
    });
    for (const rel of ['icon', 'apple-touch-icon', 'manifest']) {
      check(links.some((link) => link.rel.split(/\s+/).includes(rel)), `snippet page: no link with rel "${rel}" in <head>`);
    }
    for (const link of links) {
      check(link.status === 200, `snippet page: <link rel="${link.rel}" href="${link.href}"> answered ${link.status}`);
    }

    const iconStatuses = await page.evaluate(
      (urls) => Promise.all(urls.map((url) => fetch(url).then((response) => response.status, String))), manifestIcons);
    manifestIcons.forEach((url, index) => check(iconStatuses[index] === 200, `manifest: icon ${url} answered ${iconStatuses[index]}`));

    reportComplaints();
    console.log(`snippet page: ${links.length} links, ${manifestIcons.length} manifest icons`);
    await page.close();
  } finally {
    server.close();
  }
}

// A file as a desktop editor saves it, with its namespaces and metadata, laced with everything that
// could run script or reach out when the served zevodon.svg is opened as a document. Whatever runs
// or loads asks the server for a path under /ran/.
const HOSTILE_SVG = `<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"
  xmlns:inkscape="http://www.inkscape.org/namespaces/inkscape"
  xmlns:sodipodi="http://sodipodi.sourceforge.net/DTD/sodipodi-0.dtd"
  width="64" height="64" viewBox="0 0 64 64" onload="fetch('/ran/root-onload')">
  <sodipodi:namedview id="view" inkscape:zoom="1"/>
  <style>/* url('#x */ rect { stroke: url(/ran/hidden.svg#p) } /* ' ) */
    @import url(/ran/import.css); circle { stroke: \\75 rl(/ran/escaped.svg#s) }</style>
  <script>fetch('/ran/script')</script>
  <h:iframe xmlns:h="http://www.w3.org/1999/xhtml" src="javascript:fetch('/ran/iframe')"/>
  <h:script xmlns:h="http://www.w3.org/1999/xhtml">fetch('/ran/xhtml-script')</h:script>
  <a><set attributeName="href" to="javascript:fetch('/ran/set')"/>
    <rect width="64" height="64" fill="#2563eb" inkscape:label="tile"/></a>
  <a xlink:href="javascript:fetch('/ran/link')">
    <circle cx="32" cy="32" r="16" fill="#ffffff" onclick="fetch('/ran/onclick')"/></a>
  <foreignObject width="64" height="64"><img xmlns="http://www.w3.org/1999/xhtml" src="/ran/img.png"
    onerror="fetch('/ran/onerror')"/></foreignObject>
  <image href="/ran/image.png" width="1" height="1"/>
  <style>rect { --u: "/ran/custom-property.png"; background-image: image-set(var(--u) 1x) }</style>
  <circle r="1" style="--v: '/ran/style-attribute.png'; mask-image: -webkit-image-set(var(--v) 1x)"/>
</svg>
`;

// zevodon.svg opened as a document from a site: it must parse without error, draw, run nothing and
// ask for nothing, even when clicked.
async function checkServedSvg(browser, tessel, scratch) {
  const source = path.join(scratch, 'hostile.svg');
  const outputDir = path.join(scratch, 'served');
  fs.writeFileSync(source, HOSTILE_SVG);
  runTessel(tessel, [source, '-o', outputDir, '--svg-output']);
  const requested = [];
  const server = await startServer({ root: outputDir, requested });
  const origin = originOf(server);
  try {
    const page = await browser.newPage();
    const reportComplaints = recordComplaints(page, 'zevodon.svg');
    const dialogs = [];
    page.on('dialog', (dialog) => {
      dialogs.push(dialog.message());
      dialog.dismiss().catch(() => {});
    });
    await page.goto(`${origin}/zevodon.svg`, { waitUntil: 'load' });
    const parsed = await page.evaluate(() => ({
      root: `${document.documentElement.namespaceURI} ${document.documentElement.localName}`,
      errors: Array.from(document.getElementsByTagNameNS('*', 'parsererror'), (element) => element.textContent),
      drawn: document.querySelectorAll('rect, circle').length,
      links: document.querySelectorAll('a, script, foreignObject, set, iframe').length,
    }));
    check(parsed.root === 'http://www.w3.org/2000/svg svg', `zevodon.svg: the document's root is ${parsed.root}`);
    parsed.errors.forEach((error) => check(false, `zevodon.svg: Chromium could not parse it: ${error}`));
    check(parsed.drawn >= 2, `zevodon.svg: ${parsed.drawn} shapes drawn, expected the tile and the circle`);
    check(parsed.links === 0, `zevodon.svg: ${parsed.links} links, scripts or foreign elements survived`);
    for (const [x, y] of [[50, 50], [4, 4], [95, 95]]) await page.mouse.click(x, y);
    await page.evaluate(settle);
    check(page.url() === `${origin}/zevodon.svg`, `zevodon.svg: a click navigated to ${page.url()}`);
    dialogs.forEach((message) => check(false, `zevodon.svg: a script opened a dialog: ${message}`));
    const strays = requested.map((request) => request.pathname)
      .filter((pathname) => pathname !== '/zevodon.svg' && pathname !== '/favicon.ico');
    strays.forEach((pathname) => check(false, `zevodon.svg: something in it ran or reached out for ${pathname}`));
    reportComplaints();
    console.log(`zevodon.svg: parsed, ${parsed.drawn} shapes, ${strays.length} stray requests`);
    await page.close();
  } finally {
    server.close();
  }
}

// Rules that would reach the file's own wrapper if they could: the background, the dark-mode filter
// and the padding clip. Chromium's cascade must leave all three as the tool set them, and still
// apply the sheet to the artwork and its stand-in root, where ":root > rect" is the artwork's own
// rectangle, as in the icons.
const STYLED_SVG = `<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20" viewBox="0 0 20 20">
  <style>rect { fill: #00ff00 } g { filter: none !important } svg { overflow: visible; fill: #ff00ff }
    :root > rect { fill: #0000ff !important } @scope (:root) { rect { fill: #00ff00 } }</style>
  <rect x="-10" y="-10" width="40" height="40"/><circle cx="10" cy="10" r="3"/>
</svg>
`;

async function checkServedCascade(browser, tessel, scratch) {
  const source = path.join(scratch, 'styled.svg');
  const outputDir = path.join(scratch, 'styled');
  fs.writeFileSync(source, STYLED_SVG);
  runTessel(tessel, [source, '-o', outputDir, '--svg-output', '--padding', '20', '--background', '#102030',
    '--svg-dark-brightness', '0.5']);
  const server = await startServer({ root: outputDir });
  try {
    for (const colorScheme of ['light', 'dark']) {
      const context = await browser.newContext({ colorScheme });
      const page = await context.newPage();
      await page.goto(`${originOf(server)}/zevodon.svg`, { waitUntil: 'load' });
      const styles = await page.evaluate(() => {
        const root = document.documentElement;
        const wrapper = root.querySelector(':scope > g');
        const clip = wrapper.querySelector(':scope > svg');
        const computed = (element, property) => getComputedStyle(element).getPropertyValue(property);
        return {
          background: computed(root.querySelector(':scope > rect'), 'fill'),
          filter: computed(wrapper, 'filter'),
          overflow: computed(clip, 'overflow'),
          artwork: computed(clip.querySelector('rect'), 'fill'),
          inherited: computed(clip.querySelector('circle'), 'fill'),
        };
      });
      const where = `zevodon.svg of a styled source, ${colorScheme} mode`;
      check(styles.background === 'rgb(16, 32, 48)', `${where}: the background is ${styles.background}`);
      check(styles.overflow === 'hidden', `${where}: the artwork's box lets it overflow (${styles.overflow})`);
      const darkFilter = /^url\(.*#tessel-dark.*\)$/.test(styles.filter);
      check(darkFilter === (colorScheme === 'dark'), `${where}: the artwork's filter is ${styles.filter}`);
      check(styles.artwork === 'rgb(0, 0, 255)', `${where}: the sheet did not paint the artwork as the icons show it (${styles.artwork})`);
      check(styles.inherited === 'rgb(255, 0, 255)', `${where}: the root's fill did not reach the circle (${styles.inherited})`);
      await context.close();
    }
    console.log('zevodon.svg of a styled source: the wrapper keeps its background, filter and clip');
  } finally {
    server.close();
  }
}

async function main() {
  const [tessel, examplesDir, npmPrefix, chromium] = process.argv.slice(2);
  if (!tessel || !examplesDir || !npmPrefix) {
    console.error('usage: node bundle_test.js TESSEL EXAMPLES_DIR NPM_PREFIX CHROMIUM');
    return 1;
  }
  const launcher = chromiumLauncher('browser test', npmPrefix, chromium);
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-browser-'));
  return runChecks('browser test', scratch, async () => {
    const outputDir = path.join(scratch, 'icons');
    runTessel(tessel, [path.join(examplesDir, 'logo.png'), '-o', outputDir, '--preview']);
    const browser = await launchChromium(launcher, chromium);
    try {
      await checkPreview(browser, outputDir);
      await checkSnippet(browser, outputDir);
      await checkServedSvg(browser, tessel, scratch);
      await checkServedCascade(browser, tessel, scratch);
    } finally {
      await browser.close();
    }
  });
}

main().then((status) => process.exit(status));
