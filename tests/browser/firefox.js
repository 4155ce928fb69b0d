// Opens one page in headless Firefox, driven by nothing but its command line and a fresh profile,
// and ends it with every process it started.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { waitForQuiet } = require('./support');

// A fresh profile would otherwise open a welcome page and ask services a closed network refuses.
const QUIET_START = {
  'browser.shell.checkDefaultBrowser': false,
  'browser.startup.homepage_override.mstone': 'ignore',
  'startup.homepage_welcome_url': '',
  'browser.aboutwelcome.enabled': false,
  'datareporting.policy.dataSubmissionEnabled': false,
  'toolkit.telemetry.reportingpolicy.firstRun': false,
  'app.update.disabledForTesting': true,
  'network.captive-portal-service.enabled': false,
  'network.connectivity-service.enabled': false,
  'extensions.update.enabled': false,
  'browser.safebrowsing.update.enabled': false,
};

// The page's colour scheme: 0 is dark and 1 light for the content override.
function colourSchemePrefs(scheme) {
  const dark = scheme === 'dark';
  return { 'layout.css.prefers-color-scheme.content-override': dark ? 0 : 1, 'ui.systemUsesDarkTheme': dark ? 1 : 0 };
}

function userJs(prefs) {
  return Object.entries(prefs).map(([name, value]) => `user_pref(${JSON.stringify(name)}, ${JSON.stringify(value)});\n`).join('');
}

// Opens `url` in the colour scheme and waits as `waitForQuiet` does; the caller's server records
// what Firefox asked for.
async function visitInFirefox(firefox, url, scheme, requested, settled) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-firefox-'));
  fs.writeFileSync(path.join(profile, 'user.js'), userJs({ ...QUIET_START, ...colourSchemePrefs(scheme) }));
  // A process group of its own, so that its content processes end with it.
  const child = spawn(firefox, ['--headless', '--no-remote', '--profile', profile, url],
    { detached: true, stdio: 'ignore', env: { ...process.env, MOZ_HEADLESS: '1' } });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  try {
    await Promise.race([waitForQuiet(requested, settled), exited]);
  } finally {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {
      // It ended on its own already.
    }
    await exited;
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

module.exports = { visitInFirefox };
