// Starts the machine's Chromium headless through playwright-core, for pages
// that need WebGL without a GPU (SwiftShader). Usable by any tool here:
//
//   const { launchChromium } = require('./browser');
//   const browser = await launchChromium();          // playwright Browser
//   ...
//   await browser.close();
//
// The browser is the one named by VELTO_CHROMIUM (a path), else the first of
// chromium, chromium-browser, google-chrome on PATH: velto never downloads
// one. Nothing leaves the machine: the flags turn off the browser's own
// network traffic (updates, sync, field trials), and pages are best served
// through page.route rather than a port.
'use strict';

const fs = require('fs');
const path = require('path');

const NAMES = ['chromium', 'chromium-browser', 'google-chrome'];

// The browser's path, or null.
function findChromium(env = process.env) {
  if (env.VELTO_CHROMIUM) return fs.existsSync(env.VELTO_CHROMIUM) ? env.VELTO_CHROMIUM : null;
  for (const dir of (env.PATH || '').split(path.delimiter)) {
    for (const name of NAMES) {
      const candidate = path.join(dir || '.', name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        if (fs.statSync(candidate).isFile()) return candidate;
      } catch (e) {
        // not here
      }
    }
  }
  return null;
}

// The command-line flags: WebGL2 through SwiftShader (no GPU process of a
// real GPU, so no --disable-gpu), and no background traffic. Chromium will
// not start as root with its sandbox; other users keep it.
function chromiumArgs() {
  const args = [
    '--use-angle=swiftshader',
    '--enable-unsafe-swiftshader',
    '--ignore-gpu-blocklist',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--disable-default-apps',
    '--no-first-run',
    '--disable-quic',
  ];
  if (typeof process.getuid === 'function' && process.getuid() === 0) args.push('--no-sandbox');
  return args;
}

// A playwright Browser; throws with a message naming what is missing.
async function launchChromium(options = {}) {
  let playwright;
  try {
    playwright = require(path.join(__dirname, 'node_modules', 'playwright-core'));
  } catch (e) {
    throw new Error('playwright-core is not installed in ' + __dirname +
                    ' (run scripts/install-deps.sh)');
  }
  const executablePath = options.executablePath || findChromium();
  if (!executablePath) {
    throw new Error('no Chromium found: install Debian\'s chromium, or name one in VELTO_CHROMIUM');
  }
  return playwright.chromium.launch({
    executablePath,
    headless: true,
    args: chromiumArgs().concat(options.args || []),
    timeout: options.timeout || 60000,
  });
}

module.exports = { findChromium, chromiumArgs, launchChromium };
