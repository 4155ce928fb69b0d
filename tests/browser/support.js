// What the browser tests share: the list of failures, the tools they need, running the built tool,
// and a loopback server that records every path asked for.
'use strict';

const { spawnSync } = require('node:child_process');
const { createRequire } = require('node:module');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const SKIP = 77;
const inCi = Boolean(process.env.CI);

// Without the background-networking flags Chromium keeps dialling out, which a closed network refuses.
const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

const CONTENT_TYPES = {
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.svg': 'image/svg+xml',
  '.webmanifest': 'application/manifest+json',
  '.xml': 'application/xml',
  '.html': 'text/html; charset=utf-8',
};

const failures = [];
function check(condition, message) {
  if (!condition) failures.push(message);
  return condition;
}

function missingTool(name, message) {
  if (inCi) {
    console.error(`${name} FAILED: ${message}; CI must have it`);
    process.exit(1);
  }
  console.error(`${name} SKIPPED: ${message}`);
  process.exit(SKIP);
}

function isExecutable(file) {
  try {
    fs.accessSync(file, fs.constants.X_OK);
    return fs.statSync(file).isFile();
  } catch {
    return false;
  }
}

// Playwright-core from the build tree, and the Chromium it drives; the test is skipped outside CI
// when either is missing.
function chromiumLauncher(name, npmPrefix, chromium) {
  if (!chromium || !isExecutable(chromium)) {
    missingTool(name, `Chromium was not found at "${chromium ?? ''}" (scripts/install-deps.sh installs Debian's chromium; configure again after)`);
  }
  const requireFromPrefix = createRequire(path.resolve(npmPrefix, 'package.json'));
  try {
    return requireFromPrefix('playwright-core').chromium;
  } catch {
    missingTool(name, `playwright-core is not installed under ${npmPrefix} (the build installs it when npm was found at configure time)`);
  }
}

// Playwright gives every launch a fresh, empty profile of its own, whose contexts are incognito.
function launchChromium(launcher, chromium) {
  return launcher.launch({ executablePath: chromium, headless: true, args: CHROMIUM_ARGS });
}

// A browser context on a profile in `profileDir`, as a visitor has: Chromium offers to install apps
// only outside incognito.
function launchChromiumProfile(launcher, chromium, profileDir) {
  return launcher.launchPersistentContext(profileDir, { executablePath: chromium, headless: true, args: CHROMIUM_ARGS });
}

function runTessel(tessel, args, cwd = undefined) {
  const run = spawnSync(tessel, args, { cwd, encoding: 'utf8', timeout: 120_000 });
  if (run.status !== 0) {
    throw new Error(`tessel ${args.join(' ')} exited with ${run.status ?? run.signal ?? run.error}\n${run.stderr}`);
  }
  return run;
}

// Every complaint the page makes: console errors, uncaught exceptions and failed requests.
function recordComplaints(page, where) {
  const complaints = [];
  page.on('console', (message) => {
    if (message.type() === 'error') complaints.push(`console error: ${message.text()}`);
  });
  page.on('pageerror', (error) => complaints.push(`uncaught exception: ${error.message}`));
  page.on('requestfailed', (request) => complaints.push(`request failed: ${request.url()} (${request.failure()?.errorText})`));
  return () => complaints.forEach((complaint) => check(false, `${where}: ${complaint}`));
}

function hostPage(snippet, body = '') {
  return `<!doctype html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n<title>Snippet host</title>\n${snippet}\n</head>\n<body>${body}</body>\n</html>\n`;
}

// A loopback server of the files under `root`, with `pages` (path to HTML text) served from memory
// and `headers` added to every file. Each request is recorded in `requested` as its path and status.
function startServer({ root, pages = {}, headers = {}, requested = [] }) {
  const server = http.createServer((request, response) => {
    const pathname = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    const answer = (status, head = {}, body = undefined) => {
      requested.push({ pathname, status });
      response.writeHead(status, head);
      response.end(body);
    };
    if (Object.hasOwn(pages, pathname)) {
      answer(200, { 'content-type': 'text/html; charset=utf-8' }, pages[pathname]);
      return;
    }
    const file = path.resolve(root, `.${pathname}`);
    if (!file.startsWith(root + path.sep)) {
      answer(403);
      return;
    }
    fs.readFile(file, (error, data) => {
      // Chromium asks every document it opens for a site icon; a bundle without one is no fault.
      if (error) answer(pathname === '/favicon.ico' ? 204 : 404);
      else answer(200, { 'content-type': CONTENT_TYPES[path.extname(file)] ?? 'application/octet-stream', ...headers }, data);
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

// Resolves once `settled()` holds and no request arrived for `quietMs`, or after `limitMs` at most.
function waitForQuiet(requested, settled, { quietMs = 1500, limitMs = 60_000 } = {}) {
  const start = Date.now();
  let seen = requested.length;
  let lastChange = start;
  return new Promise((resolve) => {
    const timer = setInterval(() => {
      const now = Date.now();
      if (requested.length !== seen) {
        seen = requested.length;
        lastChange = now;
      }
      if ((settled() && now - lastChange >= quietMs) || now - start >= limitMs) {
        clearInterval(timer);
        resolve();
      }
    }, 100);
  });
}

const originOf = (server) => `http://127.0.0.1:${server.address().port}`;

// Runs the checks with a scratch folder, then reports: 0 when every check passed, 1 otherwise
// (the scratch folder is kept for a look).
async function runChecks(name, scratch, checks) {
  try {
    await checks();
  } catch (error) {
    failures.push(`stopped early: ${error.stack ?? error}`);
  }
  if (failures.length > 0) {
    const distinct = [...new Set(failures)];
    distinct.forEach((failure) => console.error(`FAIL ${failure}`));
    console.error(`${name} FAILED with ${distinct.length} problem(s); the files are kept in ${scratch}`);
    return 1;
  }
  fs.rmSync(scratch, { recursive: true, force: true });
  console.log(`${name} passed`);
  return 0;
}

module.exports = {
  check, chromiumLauncher, hostPage, isExecutable, launchChromium, launchChromiumProfile, missingTool, originOf,
  recordComplaints, runChecks, runTessel, startServer, waitForQuiet,
};
