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
const harnessDir = path.join(artifacts, 'harness-dist');
const HARNESS_PATH = '/tests/browser/harness/index.html';
const CHROMIUM = process.env.CHROMIUM ?? '/usr/bin/chromium';
const WAV_LENGTH = 200 * 1024;

let server;
let harnessServer;
let browser;
let userDataDir;
let context;

before(async () => {
  mkdirSync(artifacts, { recursive: true });
  // A build of its own, so a native build reading dist/ at the same time is not disturbed.
  await build({ root, logLevel: 'warn', build: { outDir, emptyOutDir: true } });
  // The test page: the same views with a stand-in controller the test can drive.
  await build({
    root,
    logLevel: 'warn',
    build: {
      outDir: harnessDir,
      emptyOutDir: true,
      rollupOptions: { input: path.join(root, 'tests/browser/harness/index.html') },
    },
  });
  server = await serve(outDir);
  harnessServer = await serve(harnessDir, HARNESS_PATH);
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
  await harnessServer?.close();
  if (userDataDir) rmSync(userDataDir, { recursive: true, force: true });
});

/**
 * Opens a page; `bridge` is the mock's settings, or null for a page without the shell. `harness`
 * opens the test page with those settings instead of the built program page.
 */
async function open(bridge, { harness, waitFor } = {}) {
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  page.on('requestfailed', (request) => problems.push(`request failed: ${request.url()}`));
  if (bridge) await page.addInitScript(installMockBridge, { ...bridge, harness });
  else await page.addInitScript(watchPolicy, harness);
  const target = harness ? harnessServer : server;
  const response = await page.goto(target.origin + (harness ? HARNESS_PATH : '/'));
  assert.equal(response.headers()['content-security-policy'], target.policy);
  await page.waitForSelector(waitFor ?? (harness?.view === 'shell-check' ? '#shell-check' : '.voice-shell'));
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

const SHELL_CHECK = { view: 'shell-check' };

describe('the shell check page in Chromium with the mock shell', () => {
  it('answers commands, shows rejections and raw bytes, and lists events', async () => {
    const { page, problems } = await open({ label: 'main', wavLength: WAV_LENGTH }, { harness: SHELL_CHECK });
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
    await page.screenshot({ path: path.join(artifacts, 'shell-check-main.png') });
    await page.close();
  });

  it('shows the update view in window "update"', async () => {
    const { page, problems } = await open({ label: 'update', wavLength: 4 }, { harness: SHELL_CHECK });
    assert.equal(await page.$eval('#shell-check', (el) => el.dataset.view), 'update');
    await page.evaluate(() => window.__mock.emit('update-progress', 'Downloading the update…'));
    await page.waitForSelector('#event-list li[data-event="update-progress"]');
    assert.equal(await page.evaluate(() => window.__mock.listenerCount('update-skip')), 0);
    await settle(page, problems);
    await page.screenshot({ path: path.join(artifacts, 'shell-check-update.png') });
    await page.close();
  });
});

describe('the shell check page in Chromium without the shell', () => {
  it('says the shell is not present', async () => {
    const { page, problems } = await open(null, { harness: SHELL_CHECK });
    assert.equal(await page.$eval('#shell-status', (el) => el.dataset.present), 'false');
    assert.match(await page.textContent('#shell-status'), /not present/);
    assert.equal(await page.$eval('#shell-check', (el) => el.dataset.view), 'main');
    assert.equal(await page.$eval('#invoke-button', (el) => el.disabled), true);
    await settle(page, problems);
    await page.screenshot({ path: path.join(artifacts, 'shell-check-no-shell.png') });
    await page.close();
  });
});

const MAIN = { label: 'main', wavLength: 4 };
const box = (page, selector) => page.$eval(selector, (element) => element.getBoundingClientRect().toJSON());
const lastSize = (page) =>
  page.evaluate(() => window.__mock.calls.filter((call) => call.name === 'plugin:window|set_size').at(-1)?.args);
const shot = (page, selector, name) =>
  page.locator(selector).screenshot({ path: path.join(artifacts, name), omitBackground: true });

describe('the bar in Chromium', () => {
  it('is what the program page shows in window "main"', async () => {
    const { page, problems } = await open(MAIN);
    await settle(page, problems);
    const bar = await box(page, '.voice-floater.companion');
    assert.deepEqual([bar.width, bar.height], [440, 46]);
    await page.close();
  });

  it('measures 440 × 46 inside a 446 × 52 window, and the open panel is as wide as the bar', async () => {
    const { page, problems } = await open(MAIN, { harness: { view: 'bar' } });
    await settle(page, problems);
    const bar = await box(page, '.voice-floater');
    const outer = await box(page, '.voice-shell');
    assert.deepEqual([bar.width, bar.height, outer.width, outer.height], [440, 46, 446, 52]);
    await page.waitForFunction(() => window.__mock.calls.some((call) => call.name === 'plugin:window|set_size'));
    assert.deepEqual(await lastSize(page), { width: 446, height: 52 });
    const ops = await page.evaluate(() => window.__mock.calls.map((call) => call.name));
    for (const op of ['unmaximize', 'set_decorations', 'set_shadow', 'set_resizable', 'set_always_on_top', 'set_visible_on_all_workspaces', 'set_focusable']) {
      assert.ok(ops.includes(`plugin:window|${op}`), op);
    }
    // Talk stays at full opacity with its ring; ■ fades in idle.
    const look = await page.evaluate(() => {
      const style = (selector) => getComputedStyle(document.querySelector(selector));
      return {
        talk: [style('.main-mic').opacity, style('.main-mic').borderTopColor],
        stop: style('.stop-control').opacity,
        radius: style('.voice-floater').borderTopLeftRadius,
      };
    });
    assert.deepEqual(look, { talk: ['1', 'rgb(0, 239, 177)'], stop: '0.45', radius: '999px' });
    await shot(page, '.voice-shell', 'bar-ready.png');

    // Keyboard: Tab reaches Talk and draws the focus ring.
    await page.keyboard.press('Tab');
    const focus = await page.evaluate(() => {
      const element = document.activeElement;
      const style = getComputedStyle(element);
      return [element.getAttribute('aria-label'), style.outlineStyle, style.outlineWidth, style.outlineColor];
    });
    assert.deepEqual(focus, ['Talk', 'solid', '2px', 'rgb(148, 167, 245)']);

    await page.click('button[aria-label="Settings"]');
    await page.waitForSelector('.settings-panel');
    const panel = await box(page, '.settings-panel');
    assert.equal(panel.width, 440);
    const grown = await box(page, '.voice-shell');
    assert.equal(grown.width, 446);
    await page.waitForFunction((height) => {
      const sizes = window.__mock.calls.filter((call) => call.name === 'plugin:window|set_size');
      return sizes.at(-1)?.args.height === height;
    }, Math.ceil(grown.height));
    await settle(page, problems);
    await shot(page, '.voice-shell', 'bar-settings.png');

    // A captured key goes into the field and nowhere else: Space and Enter do not press the
    // focused button again.
    const talkKey = page.locator('.hotkey-set').first();
    for (const [keys, accelerator] of [
      ['Control+Shift+Space', 'Ctrl+Shift+Space'],
      ['Enter', 'Enter'],
      ['Numpad5', 'Num5'],
    ]) {
      await talkKey.click();
      assert.equal(await talkKey.textContent(), 'Press a key…');
      await page.keyboard.press('Shift');
      assert.equal(await talkKey.textContent(), 'Press a key…');
      await page.keyboard.press(keys);
      assert.equal(await talkKey.textContent(), accelerator);
    }
    await talkKey.click();
    await page.keyboard.press('Escape');
    assert.equal(await talkKey.textContent(), 'Num5');
    // ✕ clears and captures nothing; neither does a press on the row's text or a shortcut typed
    // into another field.
    const talkRow = page.locator('.setting-row', { has: talkKey });
    await talkRow.locator('.hotkey-clear').click();
    assert.equal(await talkKey.textContent(), 'Not set');
    await talkRow.locator('span').first().click();
    await page.keyboard.press('KeyQ');
    assert.equal(await talkKey.textContent(), 'Not set');
    await talkKey.click();
    const pause = page.locator('.setting-row', { hasText: 'Pause before' }).locator('input');
    await pause.click();
    assert.equal(await talkKey.textContent(), 'Not set');
    await page.keyboard.press('Control+A');
    await page.keyboard.type('3');
    assert.equal(await pause.inputValue(), '3');
    assert.equal(await talkKey.textContent(), 'Not set');

    // On Linux the checkboxes are drawn in the panel's colours, unchecked as well as checked.
    const boxes = await page.$$eval('.settings-panel input[type=checkbox]', (inputs) =>
      inputs.map((input) => {
        const style = getComputedStyle(input);
        return [input.checked, style.backgroundColor, style.borderTopColor, input.getBoundingClientRect().width];
      }),
    );
    assert.ok(boxes.some(([checked]) => !checked) && boxes.some(([checked]) => checked), JSON.stringify(boxes));
    for (const [checked, background, border, width] of boxes) {
      assert.deepEqual(
        [background, border, width],
        checked ? ['rgb(124, 147, 242)', 'rgb(124, 147, 242)', 16] : ['rgb(24, 26, 31)', 'rgb(107, 114, 128)', 16],
      );
    }
    await page.$eval('.settings-panel', (panel) => panel.scrollTo(0, panel.scrollHeight));
    await shot(page, '.voice-shell', 'bar-settings-checkboxes.png');
    assert.equal(await page.evaluate(() => document.querySelector('.settings-panel') !== null), true);

    await page.click('.settings-close');
    await page.waitForFunction(() => {
      const sizes = window.__mock.calls.filter((call) => call.name === 'plugin:window|set_size');
      return sizes.at(-1)?.args.height === 52;
    });
    await page.close();
  });

  it('draws listening with level bars and the words under the bar', async () => {
    const harness = {
      view: 'bar',
      snapshot: {
        state: 'recording',
        statusText: 'Listening…',
        micLevel: 60,
        countdownSeconds: 1.4,
        liveWords: 'the quick brown fox',
        settings: { showTextUnderBar: true },
      },
    };
    const { page, problems } = await open(MAIN, { harness });
    await settle(page, problems);
    const heights = await page.$$eval('.voice-wave i', (bars) => bars.map((bar) => bar.getBoundingClientRect().height));
    assert.deepEqual(heights, [10, 14, 23, 30, 23, 14, 10]);
    assert.equal(await page.$eval('.main-mic', (talk) => getComputedStyle(talk).borderTopColor), 'rgb(92, 200, 255)');
    assert.equal(await page.textContent('.countdown-display'), '1.4s');
    await shot(page, '.voice-shell', 'bar-listening.png');

    await page.evaluate(() => window.__stub.set({ micLevel: 0, liveWords: '' }));
    const quiet = await page.$$eval('.voice-wave i', (bars) => bars.map((bar) => bar.style.height));
    assert.deepEqual(quiet, ['3px', '3px', '5px', '6px', '5px', '3px', '3px']);
    assert.equal(await page.$eval('.live-text', (text) => getComputedStyle(text).fontStyle), 'italic');
    await shot(page, '.voice-shell', 'bar-listening-quiet.png');
    await page.close();
  });

  it('draws the bar before the engine is ready, and while reading', async () => {
    const harness = { view: 'bar', snapshot: { engineReady: false, statusText: 'Preparing the microphone…' } };
    const { page, problems } = await open(MAIN, { harness });
    await settle(page, problems);
    assert.deepEqual(
      await page.$eval('.main-mic', (talk) => [talk.disabled, getComputedStyle(talk).opacity, getComputedStyle(talk).borderTopColor]),
      [true, '1', 'rgb(255, 176, 32)'],
    );
    await shot(page, '.voice-shell', 'bar-not-ready.png');

    await page.evaluate(() =>
      window.__stub.set({
        state: 'response',
        engineReady: true,
        isReading: true,
        readingSource: 'Here is the reply being read aloud.',
        settings: { showTextUnderBar: true, continuousListening: false },
      }),
    );
    assert.equal(await page.textContent('.reading-source'), '🔊 Here is the reply being read aloud.');
    await shot(page, '.voice-shell', 'bar-reading.png');
    await page.close();
  });
});

describe('the number fields of the panel in Chromium', () => {
  it('keep what is typed, store whole numbers by their rules, and show the stored value after leaving', async () => {
    const { page, problems } = await open(MAIN);
    await settle(page, problems);
    await page.click('button[aria-label="Settings"]');
    await page.waitForSelector('.settings-panel');
    const field = (text) =>
      page.locator('.setting-row', { hasText: text }).locator('input[type="number"]');
    const stored = () =>
      page.evaluate(() => JSON.parse(localStorage.getItem('brindlefox-voice-settings-v2:Primary Reader') ?? '{}'));

    // Keys pressed in the field, then Tab; what it shows and what is stored afterwards.
    for (const [row, keys, key, value, shown] of [
      ['Pause before', ['End', 'Backspace', '3'], 'silenceSeconds', 3, '3'],
      ['Pause before', ['End', 'Backspace', '1', '.', '5'], 'silenceSeconds', 1.5, '1.5'],
      ['Pause before', ['End', 'Backspace', 'Backspace', 'Backspace', '2', '5'], 'silenceSeconds', 10, '10'],
      ['Pause before', ['Control+a', 'Backspace'], 'silenceSeconds', 10, '10'],
      ['Auto-stop', ['End', '3', '0'], 'autoStopSeconds', 30, '30'],
      ['Paragraph pause', ['Home', '0', 'End', 'Backspace', 'Backspace', 'Backspace', '5', '0', '0'], 'paragraphPauseMs', 500, '500'],
      ['Paragraph pause', ['End', '0', '0'], 'paragraphPauseMs', 2000, '2000'],
    ]) {
      const input = field(row);
      await input.click();
      for (const k of keys) await page.keyboard.press(k);
      await page.keyboard.press('Tab');
      assert.deepEqual([row, await input.inputValue(), (await stored())[key]], [row, shown, value], keys.join(' '));
    }
    await settle(page, problems);
    await page.evaluate(() => localStorage.clear());
    await page.close();
  });
});

describe('the update view in Chromium', () => {
  it('shows the version, its notes as text, and a refused install', async () => {
    const pending = { kind: 'available', current: '1.2.2', version: '1.3.0', notes: 'Faster start. <b>Not bold</b>' };
    const { page, problems } = await open({ label: 'update', wavLength: 4, pending }, { waitFor: '.update-prompt' });
    await page.waitForSelector('.update-notes');
    assert.equal(await page.textContent('[data-upd-title="1"]'), 'Update available: Parlowick 1.3.0');
    assert.equal(await page.textContent('.update-notes'), 'Faster start. <b>Not bold</b>');
    const prompt = await box(page, '.update-prompt');
    assert.equal(prompt.width, 380);
    await page.waitForFunction(
      (height) => window.__mock.calls.filter((call) => call.name === 'plugin:window|set_size').at(-1)?.args.height === height,
      Math.ceil(prompt.height),
    );
    assert.equal((await lastSize(page)).width, 380);
    await settle(page, problems);
    await shot(page, '.update-prompt', 'update-view.png');

    await page.click('[data-upd="Install"]');
    await page.waitForFunction(
      () => document.querySelector('[data-upd-message="1"]')?.textContent === 'The installer could not be started.',
    );
    assert.equal(await page.$eval('[data-upd="Install"]', (button) => button.disabled), false);
    await page.evaluate(() => window.__mock.emit('update-progress', 'Downloading the update… 40%'));
    await page.waitForFunction(
      () => document.querySelector('[data-upd-message="1"]')?.textContent === 'Downloading the update… 40%',
    );
    await shot(page, '.update-prompt', 'update-view-progress.png');
    await page.close();
  });
});
