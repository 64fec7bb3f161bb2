// The built page in Debian's Chromium, served with the program's security policy, with a mock
// bridge in place of the native shell.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { build } from 'vite';
import { installMockBridge, watchPolicy } from './mock-bridge.mjs';
import { readTree, serve } from './static-server.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const artifacts = path.join(root, 'test-artifacts');
const outDir = path.join(artifacts, 'dist');
const CHROMIUM = process.env.CHROMIUM ?? '/usr/bin/chromium';
const WAV_LENGTH = 200 * 1024;

let server;
let browser;
let userDataDir;
let context;

before(async () => {
  mkdirSync(artifacts, { recursive: true });
  // A build of its own, so a native build reading dist/ at the same time is not disturbed.
  await build({ root, logLevel: 'warn', build: { outDir, emptyOutDir: true } });
  server = await serve(outDir);
  userDataDir = mkdtempSync(path.join(tmpdir(), 'parlowick-page-chromium-'));
  context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
    viewport: { width: 700, height: 520 },
    deviceScaleFactor: 1,
  });
  browser = context.browser();
});

after(async () => {
  await context?.close();
  await browser?.close();
  await server?.close();
  if (userDataDir) rmSync(userDataDir, { recursive: true, force: true });
});

/** Opens the page; `bridge` is the mock's settings, or null for a page without the shell. */
async function open(bridge) {
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  page.on('requestfailed', (request) => problems.push(`request failed: ${request.url()}`));
  await page.addInitScript(bridge ? installMockBridge : watchPolicy, bridge ?? undefined);
  const response = await page.goto(server.origin + '/');
  assert.equal(response.headers()['content-security-policy'], server.policy);
  await page.waitForSelector('#shell-check');
  return { page, problems };
}

async function settle(page, problems) {
  await page.evaluate(() => document.fonts.ready);
  assert.deepEqual(await page.evaluate(() => window.__cspViolations), []);
  assert.deepEqual(problems, []);
}

// Drives the view through plain DOM calls, as a test of the real window does with its script
// evaluation: set the inputs' values, press the button.
async function invoke(page, name, args = '') {
  await page.evaluate(
    ([commandName, commandArgs]) => {
      document.getElementById('command-name').value = commandName;
      document.getElementById('command-args').value = commandArgs;
      document.getElementById('invoke-button').click();
    },
    [name, args],
  );
  await page.waitForFunction(
    (expected) => {
      const result = document.getElementById('command-result');
      return result.dataset.name === expected && result.dataset.state !== 'pending';
    },
    name,
  );
  return page.$eval('#command-result', (result) => ({
    state: result.dataset.state,
    text: result.textContent,
    length: result.dataset.bytesLength,
    sha256: result.dataset.sha256,
  }));
}

describe('the build', () => {
  it('loads one module script with crossorigin and has no inline script', () => {
    const html = readFileSync(path.join(outDir, 'index.html'), 'utf8');
    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
    assert.equal(scripts.length, 1);
    const [, attributes, body] = scripts[0];
    assert.match(attributes, /type="module"/);
    assert.match(attributes, /\bcrossorigin\b/);
    assert.match(attributes, /src="\/assets\/index-[\w-]+\.js"/);
    assert.equal(body.trim(), '');
    assert.match(html, /<div id="root"><\/div>/);
  });

  it('carries its fonts as files of its own and splits the on-demand bindings', () => {
    const files = [...readTree(outDir).keys()];
    const fonts = files.filter((key) => key.endsWith('.woff2'));
    assert.ok(fonts.some((key) => /inter-latin-wght-normal/.test(key)), 'upright Inter');
    assert.ok(fonts.some((key) => /inter-latin-wght-italic/.test(key)), 'italic Inter');
    for (const weight of [400, 500, 600]) {
      assert.ok(fonts.some((key) => key.includes(`jetbrains-mono-latin-${weight}-normal`)), `JetBrains Mono ${weight}`);
    }
    assert.ok(!files.some((key) => key.endsWith('.woff')), 'no woff fallbacks');
    const scripts = files.filter((key) => key.endsWith('.js'));
    assert.equal(scripts.length, 3, scripts.join(', '));
    const css = files.filter((key) => key.endsWith('.css')).map((key) => readFileSync(path.join(outDir, key), 'utf8'));
    assert.ok(!css.join('').includes('data:'), 'nothing inlined as a data URL');
  });
});

describe('in Chromium with the mock shell', () => {
  it('answers commands, shows rejections and raw bytes, and lists events', async () => {
    const { page, problems } = await open({ label: 'main', wavLength: WAV_LENGTH });
    assert.equal(await page.$eval('#shell-status', (el) => el.dataset.present), 'true');
    assert.equal(await page.textContent('#window-label'), 'main');
    assert.equal(await page.$eval('#shell-check', (el) => el.dataset.view), 'main');

    assert.deepEqual(await invoke(page, 'echo', '{"text":"hé ✓ 😀"}'), {
      state: 'resolved',
      text: '{"echoed":{"text":"hé ✓ 😀"}}',
      length: undefined,
      sha256: undefined,
    });
    const rejected = await invoke(page, 'fail');
    assert.equal(rejected.state, 'rejected');
    assert.equal(rejected.text, 'The command failed on purpose.');

    const expected = Buffer.alloc(WAV_LENGTH);
    for (let i = 0; i < WAV_LENGTH; i += 1) expected[i] = (i * 7 + 3) & 0xff;
    const bytes = await invoke(page, 'wav');
    assert.equal(bytes.state, 'resolved');
    assert.equal(bytes.length, String(WAV_LENGTH));
    assert.equal(bytes.sha256, createHash('sha256').update(expected).digest('hex'));

    // Under strict mode every default event still has exactly one listener.
    assert.equal(await page.evaluate(() => window.__mock.listenerCount('shell-check')), 1);
    assert.equal(await page.evaluate(() => window.__mock.emit('shell-check', { round: 1, text: 'ünïcode' })), 1);
    await page.waitForSelector('#event-list li[data-event="shell-check"]');
    assert.equal(
      await page.$eval('#event-list li', (li) => li.dataset.payload),
      '{"round":1,"text":"ünïcode"}',
    );

    // The clipboard bindings load on demand, under the policy.
    await page.click('#op-clipboard-read');
    await page.waitForFunction(() => document.getElementById('command-result').dataset.state === 'resolved');
    assert.equal(await page.textContent('#command-result'), '"text from the clipboard"');

    // The window was fitted to the view's box.
    const box = await page.$eval('#shell-check', (el) => el.getBoundingClientRect().toJSON());
    const sizes = await page.evaluate(() => window.__mock.calls.filter((call) => call.name === 'plugin:window|set_size'));
    assert.ok(sizes.length >= 1);
    assert.deepEqual(sizes.at(-1).args, { width: Math.ceil(box.width), height: Math.ceil(box.height) });

    await settle(page, problems);
    assert.ok(await page.evaluate(() => document.fonts.check('16px InterVariable')));
    assert.ok(await page.evaluate(() => document.fonts.check('12px "JetBrains Mono"')));
    await page.screenshot({ path: path.join(artifacts, 'page-main.png') });
    await page.close();
  });

  it('shows the update view in window "update"', async () => {
    const { page, problems } = await open({ label: 'update', wavLength: 4 });
    assert.equal(await page.$eval('#shell-check', (el) => el.dataset.view), 'update');
    await page.evaluate(() => window.__mock.emit('update-progress', 'Downloading the update…'));
    await page.waitForSelector('#event-list li[data-event="update-progress"]');
    assert.equal(await page.evaluate(() => window.__mock.listenerCount('update-skip')), 0);
    await settle(page, problems);
    await page.screenshot({ path: path.join(artifacts, 'page-update.png') });
    await page.close();
  });
});

describe('in Chromium without the shell', () => {
  it('says the shell is not present', async () => {
    const { page, problems } = await open(null);
    assert.equal(await page.$eval('#shell-status', (el) => el.dataset.present), 'false');
    assert.match(await page.textContent('#shell-status'), /not present/);
    assert.equal(await page.$eval('#shell-check', (el) => el.dataset.view), 'main');
    assert.equal(await page.$eval('#invoke-button', (el) => el.disabled), true);
    await settle(page, problems);
    await page.screenshot({ path: path.join(artifacts, 'page-no-shell.png') });
    await page.close();
  });
});
