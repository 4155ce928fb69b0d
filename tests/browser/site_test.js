// The bundle on a site, as the README says to put it there: in a folder of the site with
// --public-path, on another origin that sends the CORS header, with the manifest members for
// installation added; and paired dark artwork in browsers that honour the icons' media queries
// (Chromium) and one that ignores them (Firefox), each in light and dark mode.
//
// usage: node site_test.js TESSEL EXAMPLES_DIR NPM_PREFIX CHROMIUM FIREFOX README
// Exits 0 when every check passes, 1 on any failure, 77 when a browser or playwright-core is
// missing outside CI (inside CI a missing tool is a failure).
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { visitInFirefox } = require('./firefox');
const {
  check, chromiumLauncher, hostPage, isExecutable, launchChromium, launchChromiumProfile, missingTool, originOf,
  recordComplaints,
  runChecks, runTessel, startServer, waitForQuiet,
} = require('./support');

const NAME = 'site test';

// The command and the manifest members of the README's section on putting the icons on a site.
function readmeRecipe(readmeFile) {
  const readme = fs.readFileSync(readmeFile, 'utf8');
  const start = readme.indexOf('\n## Putting the icons on a site\n');
  if (start < 0) throw new Error('the README has no section "Putting the icons on a site"');
  const end = readme.indexOf('\n## ', start + 1);
  const section = readme.slice(start, end < 0 ? undefined : end);
  const command = /```sh\n([^\n]*)\n```/.exec(section);
  const members = /```json\n(.*?)\n```/s.exec(section);
  if (!command || !members) throw new Error('the README\'s site section lost its command or its manifest members');
  const args = command[1].trim().split(/\s+/);
  if (args[0] !== 'tessel') throw new Error(`the README's site command does not run tessel: ${command[1]}`);
  return { args: args.slice(1), members: JSON.parse(members[1]) };
}

// Every URL the snippet, the manifest and the tile configuration lead a browser to, with the
// status each answers from the page.
async function bundleUrls(page) {
  return page.evaluate(async () => {
    const head = document.head;
    const linked = Array.from(head.querySelectorAll('link[href]'), (link) => link.href);
    const config = head.querySelector('meta[name=msapplication-config]');
    if (config) linked.push(new URL(config.content, document.baseURI).href);
    const status = (url) => fetch(url).then((response) => response.status, String);
    const referenced = [];
    for (const url of linked) {
      if (url.endsWith('.webmanifest')) {
        const manifest = await fetch(url).then((response) => response.json()).catch(() => ({}));
        for (const icon of manifest.icons ?? []) referenced.push(new URL(icon.src, url).href);
      } else if (url.endsWith('.xml')) {
        const text = await fetch(url).then((response) => response.text()).catch(() => '');
        const xml = new DOMParser().parseFromString(text, 'application/xml');
        for (const element of xml.querySelectorAll('[src]')) referenced.push(new URL(element.getAttribute('src'), url).href);
      }
    }
    const urls = [...linked, ...referenced];
    return Promise.all(urls.map(async (url) => ({ url, status: await status(url) })));
  });
}

// The README's command from a folder holding logo.png, with public/ as the site's root: every URL
// answers. The same layout without --public-path must not, or the check could not see a 404.
async function checkSubFolder(profile, tessel, examplesDir, scratch, recipe) {
  const site = path.join(scratch, 'sub-folder');
  fs.mkdirSync(site);
  fs.copyFileSync(path.join(examplesDir, 'logo.png'), path.join(site, 'logo.png'));
  runTessel(tessel, recipe.args, site);
  const outputDir = path.join(site, recipe.args[recipe.args.indexOf('-o') + 1]);
  const root = path.join(site, 'public');
  const unprefixedDir = path.join(scratch, 'unprefixed', 'public', 'icons');
  runTessel(tessel, [path.join(examplesDir, 'logo.png'), '-o', unprefixedDir]);

  const snippet = (dir) => fs.readFileSync(path.join(dir, 'zevodon-integration.html'), 'utf8');
  const requested = [];
  const server = await startServer({
    root, requested, pages: { '/': hostPage(snippet(outputDir)), '/unprefixed.html': hostPage(snippet(unprefixedDir)) },
  });
  const origin = originOf(server);
  try {
    const page = await profile.newPage();
    const reportComplaints = recordComplaints(page, 'sub-folder site');
    await page.goto(`${origin}/`, { waitUntil: 'load' });
    const answers = await bundleUrls(page);
    check(answers.length >= 25, `sub-folder site: only ${answers.length} URLs found in the snippet, manifest and tile configuration`);
    for (const { url, status } of answers) check(status === 200, `sub-folder site: ${url} answered ${status}`);
    for (const { pathname, status } of requested) {
      check(status !== 404, `sub-folder site: the browser asked for ${pathname}, which is not there`);
    }
    check(answers.every(({ url }) => new URL(url).pathname.startsWith('/icons/')),
      'sub-folder site: a URL of the bundle lies outside /icons/');
    reportComplaints();

    await checkInstallable(page, profile, path.join(outputDir, 'site.webmanifest'), recipe.members);

    const unprefixed = await profile.newPage();
    await unprefixed.goto(`${origin}/unprefixed.html`, { waitUntil: 'load' });
    const missing = (await bundleUrls(unprefixed)).filter(({ status }) => status === 404);
    check(missing.length > 0, 'sub-folder site: without --public-path the snippet\'s URLs answered too; the check cannot see a 404');
    console.log(`sub-folder site: ${answers.length} URLs answered; ${missing.length} would be missing without --public-path`);
    await page.close();
    await unprefixed.close();
  } finally {
    server.close();
  }
}

// Chromium's installability check: it must miss something with the icons alone and nothing once
// the README's members are in the manifest.
async function checkInstallable(page, context, manifestFile, members) {
  const cdp = await context.newCDPSession(page);
  const errorsNow = async () => {
    await page.reload({ waitUntil: 'load' });
    const { installabilityErrors } = await cdp.send('Page.getInstallabilityErrors');
    return installabilityErrors.map((error) => error.errorId);
  };
  const before = await errorsNow();
  check(before.length > 0, 'installability: Chromium found nothing missing from a manifest of icons alone; the check proves nothing');
  const manifest = JSON.parse(fs.readFileSync(manifestFile, 'utf8'));
  fs.writeFileSync(manifestFile, JSON.stringify({ ...members, ...manifest }, null, 2));
  const after = await errorsNow();
  check(after.length === 0, `installability: with the README's members Chromium still reports ${after.join(', ')}`);
  console.log(`installability: before the members ${before.join(', ')}; after, ${after.length} errors`);
}

// The bundle on another origin, named by an absolute --public-path: with the CORS header the
// manifest loads without error; without it the browser blocks it.
async function checkOtherOrigin(browser, tessel, examplesDir, scratch) {
  const cdnRoot = path.join(scratch, 'cdn');
  const headers = { 'access-control-allow-origin': '*' };
  const cdn = await startServer({ root: cdnRoot, headers });
  const bundleUrl = `${originOf(cdn)}/icons/`;
  const outputDir = path.join(cdnRoot, 'icons');
  let site;
  try {
    runTessel(tessel, [path.join(examplesDir, 'logo.png'), '-o', outputDir, '--public-path', bundleUrl]);
    const snippet = fs.readFileSync(path.join(outputDir, 'zevodon-integration.html'), 'utf8');
    site = await startServer({ root: path.join(scratch, 'empty'), pages: { '/': hostPage(snippet) } });
    const visit = async () => {
      const context = await browser.newContext();
      const page = await context.newPage();
      await page.goto(`${originOf(site)}/`, { waitUntil: 'load' });
      const cdp = await context.newCDPSession(page);
      const manifest = await cdp.send('Page.getAppManifest');
      const answers = await bundleUrls(page);
      await context.close();
      return { manifest, answers };
    };
    const allowed = await visit();
    check(allowed.manifest.url === `${bundleUrl}site.webmanifest`, `other origin: Chromium found the manifest at "${allowed.manifest.url}"`);
    check(allowed.manifest.errors.length === 0 && Boolean(allowed.manifest.data),
      `other origin: the manifest did not load with the CORS header: ${JSON.stringify(allowed.manifest.errors)}`);
    check(allowed.answers.length >= 25, `other origin: only ${allowed.answers.length} URLs found`);
    for (const { url, status } of allowed.answers) check(status === 200, `other origin: ${url} answered ${status}`);

    delete headers['access-control-allow-origin'];
    const blocked = await visit();
    check(!blocked.manifest.data, 'other origin: the manifest loaded without the CORS header; the check proves nothing');
    console.log(`other origin: ${allowed.answers.length} URLs answered; without the header the manifest is blocked`);
  } finally {
    cdn.close();
    site?.close();
  }
}

// Which icons a browser asked for in each colour scheme, with a picture on the page that shows
// the scheme took effect (each browser fetches only the source its media query selects).
const SCHEME_PROBE = '<picture><source media="(prefers-color-scheme: dark)" srcset="/probe/dark.png"><img src="/probe/light.png" alt=""></picture>';

function iconRequests(requested) {
  return requested.map((request) => request.pathname)
    .filter((pathname) => pathname !== '/' && pathname !== '/favicon.ico' && !pathname.startsWith('/probe/'));
}

function checkSchemeVisit(where, scheme, requested, expectDark) {
  const probes = requested.map((request) => request.pathname).filter((pathname) => pathname.startsWith('/probe/'));
  if (!check(probes.length === 1 && probes[0] === `/probe/${scheme}.png`,
    `${where}, ${scheme} mode: the page's colour scheme was not ${scheme} (it fetched ${probes.join(', ') || 'no probe'})`)) return;
  const icons = iconRequests(requested);
  check(icons.length > 0, `${where}, ${scheme} mode: no icon was fetched`);
  for (const icon of icons) {
    check(icon.includes('-dark.') === expectDark,
      `${where}, ${scheme} mode: fetched ${icon}, expected only ${expectDark ? 'dark' : 'default'} artwork`);
  }
  console.log(`${where}, ${scheme} mode: ${icons.join(' ')}`);
}

async function checkDarkPair(browser, firefox, tessel, examplesDir, scratch) {
  const sources = path.join(scratch, 'pair');
  fs.mkdirSync(sources);
  for (const name of ['logo.svg', 'logo.dark.svg']) fs.copyFileSync(path.join(examplesDir, 'logo.svg'), path.join(sources, name));
  const outputDir = path.join(scratch, 'pair-icons');
  runTessel(tessel, [path.join(sources, 'logo.svg'), '-o', outputDir, '--svg-output']);
  const snippet = fs.readFileSync(path.join(outputDir, 'zevodon-integration.html'), 'utf8');
  const requested = [];
  const server = await startServer({
    root: outputDir, requested, pages: { '/': hostPage(snippet, SCHEME_PROBE), '/probe/dark.png': '', '/probe/light.png': '' },
  });
  const url = `${originOf(server)}/`;
  const iconsFetched = () => iconRequests(requested).length > 0;
  try {
    for (const scheme of ['light', 'dark']) {
      requested.length = 0;
      const context = await browser.newContext({ colorScheme: scheme });
      const page = await context.newPage();
      await page.goto(url, { waitUntil: 'load' });
      await waitForQuiet(requested, iconsFetched);
      await context.close();
      checkSchemeVisit('Chromium', scheme, requested, scheme === 'dark');
    }
    // Firefox takes the last icon link for its tab and the first of the largest size for its large
    // icon, whatever the media queries say: both must be the default artwork in either mode.
    for (const scheme of ['light', 'dark']) {
      requested.length = 0;
      await visitInFirefox(firefox, url, scheme, requested, iconsFetched);
      checkSchemeVisit('Firefox', scheme, requested, false);
    }
  } finally {
    server.close();
  }
}

async function main() {
  const [tessel, examplesDir, npmPrefix, chromium, firefox, readme] = process.argv.slice(2)
    .map((argument) => (argument ? path.resolve(argument) : argument));
  if (!tessel || !examplesDir || !npmPrefix || !readme) {
    console.error('usage: node site_test.js TESSEL EXAMPLES_DIR NPM_PREFIX CHROMIUM FIREFOX README');
    return 1;
  }
  const launcher = chromiumLauncher(NAME, npmPrefix, chromium);
  if (!firefox || !isExecutable(firefox)) {
    missingTool(NAME, `Firefox was not found at "${firefox ?? ''}" (scripts/install-deps.sh installs Debian's firefox-esr; configure again after)`);
  }
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-site-'));
  fs.mkdirSync(path.join(scratch, 'empty'));
  return runChecks(NAME, scratch, async () => {
    const recipe = readmeRecipe(readme);
    const browser = await launchChromium(launcher, chromium);
    try {
      const profile = await launchChromiumProfile(launcher, chromium, path.join(scratch, 'profile'));
      try {
        await checkSubFolder(profile, tessel, examplesDir, scratch, recipe);
      } finally {
        await profile.close();
      }
      await checkOtherOrigin(browser, tessel, examplesDir, scratch);
      await checkDarkPair(browser, firefox, tessel, examplesDir, scratch);
    } finally {
      await browser.close();
    }
  });
}

main().then((status) => process.exit(status));
