#!/usr/bin/env node
// The playground end to end: the site of build/web served on 127.0.0.1 and
// driven in headless Chromium (the machine's own, found on PATH or named by
// $CHROMIUM) through playwright-core, as a person would use it: keys typed
// into the terminal, a paste, a click, a reload. Prints the page's weight, the
// time to the first prompt and the CPU it takes at the prompt, and fails when
// they pass the playground's limits.
//   node web/tests/page_test.js [--site DIR] [--vantix VANTIX] [--screenshot FILE]
// With --vantix, the store that the page downloads and the one it loads are
// checked against that native `vantix`.
'use strict';
const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const zlib = require('zlib');
const { chromium } = require('playwright-core');
const { serve } = require('../serve');

const LIMITS = { weightBytes: 1024 * 1024, firstPromptMs: 1000, idleCpu: 0.10 };
const WAIT_MS = 30000;  // for anything the board is to answer: generous on a loaded machine

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
      const file = path.join(dir, name);
      if (fs.existsSync(file)) return file;
    }
  }
  throw new Error('no chromium on PATH (set CHROMIUM to the browser)');
}

// The site gzipped file by file, as a server that compresses sends it.
function siteWeight(dir) {
  let total = 0;
  for (const name of fs.readdirSync(dir)) total += zlib.gzipSync(fs.readFileSync(path.join(dir, name)), { level: 9 }).length;
  return total;
}

const results = [];
async function check(name, body) {
  try {
    const note = await body();
    results.push(true);
    console.log(`ok   ${name}${note ? ': ' + note : ''}`);
  } catch (e) {
    results.push(false);
    console.log(`FAIL ${name}: ${e.message.split('\n')[0]}`);
  }
}

function expect(condition, message) {
  if (!condition) throw new Error(message);
}

// What the native `vantix` prints for `input` (bytes at the line rate) on the
// store `flash`.
function nativeRun(vantix, flash, input) {
  return childProcess.execFileSync(vantix, ['--flash', flash], { input, timeout: WAIT_MS }).toString('latin1');
}

async function main() {
  const site = path.resolve(option('--site', path.join(__dirname, '..', '..', 'build', 'web')));
  const screenshot = option('--screenshot', null);
  const vantix = option('--vantix', null);
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vantix-page-'));
  const server = await serve(site, 0);
  const origin = `http://127.0.0.1:${server.address().port}`;
  const browser = await chromium.launch({
    executablePath: findChromium(),
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  const page = await browser.newPage({ viewport: { width: 1300, height: 690 } });
  const foreign = [];
  page.on('request', (r) => {
    if (!r.url().startsWith(origin + '/')) foreign.push(r.url());
  });
  page.on('pageerror', (e) => console.log(`page error: ${e.message}`));

  const output = () => page.evaluate(() => window.vantix.output);
  const screen = () => page.evaluate(() => window.vantix.screen());
  // Types a line into the terminal and returns the output from there on once
  // it holds `answer`.
  async function line(text, answer = ' ok\r', key = 'Enter') {
    const from = (await output()).length;
    await page.keyboard.type(text);
    if (key) await page.keyboard.press(key);
    return waitFor(answer, from);
  }
  async function waitFor(text, from) {
    await page.waitForFunction(([t, f]) => window.vantix.output.indexOf(t, f) >= 0, [text, from],
      { timeout: WAIT_MS, polling: 20 });
    return (await output()).slice(from);
  }
  // A paste as the browser delivers it to the terminal.
  const paste = (text) => page.evaluate((t) => {
    const data = new DataTransfer();
    data.setData('text/plain', t);
    document.querySelector('#terminal textarea').dispatchEvent(
      new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, text);
  async function waitLevel(pin, level) {
    await page.waitForFunction(([p, l]) => {
      const es = document.querySelectorAll(`[data-pin="${p}"]`);
      return es.length > 0 && [...es].every((e) => e.dataset.level === l);
    }, [pin, level], { timeout: WAIT_MS, polling: 20 });
  }
  async function openPage() {
    await page.goto(origin + '/');
    await page.waitForFunction(() => window.vantix && window.vantix.firstPromptMs !== null,
      null, { timeout: WAIT_MS, polling: 10 });
    await page.click('#terminal');
  }

  await check('the site weighs under 1 MB compressed', () => {
    const w = siteWeight(site);
    expect(w < LIMITS.weightBytes, `${w} bytes`);
    return `${(w / 1024).toFixed(0)} KB gzipped`;
  });

  await check('the start-up report and the prompt, in under a second', async () => {
    await openPage();
    const ms = await page.evaluate(() => window.vantix.firstPromptMs);
    const out = await output();
    expect(out.includes('Vantix for NucleoF042') && out.includes('Empty_Project'), 'no start-up report');
    expect(out.endsWith(' ok\r'), 'no prompt after it');
    expect(ms < LIMITS.firstPromptMs, `the first prompt after ${ms.toFixed(0)} ms`);
    return `first prompt after ${ms.toFixed(0)} ms`;
  });

  await check('1 2 + . is answered 3  ok', async () => {
    const out = await line('1 2 + .');
    expect(out === '1 2 + .\r3  ok\r', JSON.stringify(out));
    const shown = await screen();
    expect(shown.includes('1 2 + .\n3  ok'), 'each CR the board sends is not a new line on the screen');
  });

  await check('Backspace erases as BS', async () => {
    const from = (await output()).length;
    await page.keyboard.type('1 9');
    await page.keyboard.press('Backspace');
    await page.keyboard.type('2 + .');
    await page.keyboard.press('Enter');
    const out = await waitFor(' ok\r', from);
    expect(out.endsWith('3  ok\r'), JSON.stringify(out));
  });

  await check('LD3 follows 1 LED and 0 LED, PA5 follows 5 OH', async () => {
    await line('1 LED');
    await waitLevel('PB3', '1');
    await line('0 LED');
    await waitLevel('PB3', '0');
    await line('5 OH');
    await waitLevel('PA5', '1');
    await waitLevel('PB7', '1');  // through SB18
    await line('5 OL');
    await waitLevel('PA5', '0');
  });

  await check('a click holds an input pin high, then low, then lets it go', async () => {
    await line('8 IPD');
    const pad = page.locator('li[data-pin="PA8"] .pad');
    await pad.click();
    await waitLevel('PA8', '1');
    let out = await line('8 RDIN .');
    expect(out.includes('1  ok'), JSON.stringify(out));
    await pad.click();
    await waitLevel('PA8', '0');
    await pad.click();
    out = await line('8 IPU 8 RDIN .');
    expect(out.includes('1  ok'), `let go, the pull-up reads ${JSON.stringify(out)}`);
  });

  await check('a slider sets what RADC reads', async () => {
    await page.locator('input[data-adc="PA3"]').fill('1234');
    await page.click('#terminal');  // the keys go back to the terminal
    const out = await line('3 RADC .');
    expect(/1234 {2}ok\r$/.test(out), JSON.stringify(out));
  });

  await check('1000 MS takes about a second', async () => {
    const t0 = Date.now();
    await line('1000 MS');
    const s = (Date.now() - t0) / 1000;
    expect(s >= 0.95 && s < 3, `${s.toFixed(2)} s`);
    return `${s.toFixed(2)} s`;
  });

  await check('at the prompt the page takes under 10 % of a core', async () => {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable');
    const task = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;
    const before = await task();
    const t0 = Date.now();
    await page.waitForTimeout(5000);
    const share = (await task() - before) / ((Date.now() - t0) / 1000);
    expect(share < LIMITS.idleCpu, `${(share * 100).toFixed(1)} % of a core`);
    return `${(share * 100).toFixed(1)} % of a core over 5 s`;
  });

  await check('a runaway word stops with Ctrl-B then ESC, and the page answers meanwhile', async () => {
    await line(': SPIN DO AGAIN ;');
    const from = (await output()).length;
    await page.keyboard.type('SPIN');
    await page.keyboard.press('Enter');
    await page.waitForTimeout(1000);
    const t0 = Date.now();
    await page.locator('li[data-pin="PA12"] .pad').click();  // the page still takes clicks
    await page.waitForFunction(() => document.querySelector('li[data-pin="PA12"]').dataset.held === '1',
      null, { timeout: WAIT_MS });
    const answered = Date.now() - t0;
    await page.locator('li[data-pin="PA12"] .pad').click();
    await page.locator('li[data-pin="PA12"] .pad').click();
    expect(!(await output()).slice(from).includes(' ok\r'), 'SPIN ended by itself');
    await page.keyboard.press('Control+b');
    await waitFor('->BackOP', from);
    await page.keyboard.press('Escape');
    await waitFor('Error:_Thread cancelled', from);
    const out = await line('1 2 + .');
    expect(out.endsWith('3  ok\r'), JSON.stringify(out));
    return `a click answered after ${answered} ms`;
  });

  await check('the tracer steps with TAB, and Ctrl-R runs the rest of a word', async () => {
    await line(': SQ2 DUP * ;');
    await line(': TW 3 SQ2 . ;');
    await line('ST');
    const from = (await output()).length;
    await page.keyboard.type('TW');
    await page.keyboard.press('Enter');
    const step = async (key, shown) => {
      await page.keyboard.press(key);
      await waitFor(shown, from);
    };
    await waitFor('doLIT8(3)', from);
    await step('Tab', "'SQ2'");
    await step('Tab', 'DUP');
    await step('Control+r', ' 2B .');  // the rest of SQ2 untraced, the tracer stops in TW again
    await step('Tab', '{ 9 }');
    await step('Tab', 'debug finished  ok\r');
    const out = (await output()).slice(from);
    expect(!out.includes(' 14 *'), `Ctrl-R did not run SQ2 through: ${JSON.stringify(out)}`);
  });

  await check('a pasted text of 200 lines is answered whole', async () => {
    const lines = Array.from({ length: 200 }, (_, i) => `${i + 1} 2 * .`);
    const from = (await output()).length;
    await paste(lines.join('\n') + '\n');
    const out = await waitFor('400  ok\r', from);
    const expected = ' ok\r' + lines.map((l, i) => `${l}\r${2 * (i + 1)}  ok\r`).join('');
    expect(out === expected, `the answers differ from ${JSON.stringify(out.slice(0, 80))}`);
    await page.waitForFunction(() => window.vantix.screen().includes('upload: 200 lines'), null, { timeout: WAIT_MS });
  });

  await check('a paste into an open definition is not sent', async () => {
    await line(': HALF', '  compiling..\r');
    await paste('2 / ;\n');
    await page.waitForFunction(() => window.vantix.screen().includes('the board is inside a definition'),
      null, { timeout: WAIT_MS });
    const out = await line('2 / ;');
    expect(out.endsWith(' ok\r'), JSON.stringify(out));
  });

  await check('a dropped file is uploaded, its first refused line named', async () => {
    const from = (await output()).length;
    await page.evaluate(() => {
      const data = new DataTransfer();
      data.items.add(new File([': DBL 2 * ;\n\n( a comment )\n5 DBL .\nNOPE\n6 DBL .\n'], 'demo.fs'));
      document.querySelector('#terminal').dispatchEvent(
        new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
    });
    const out = await waitFor('Error:', from);
    expect(out.includes('5 DBL .\r10  ok\r') && !out.includes('6 DBL'), JSON.stringify(out));
    await page.waitForFunction(() => /demo\.fs:5:1: _not found\nupload: 3 lines sent, 1 refused.*stopped/.test(window.vantix.screen()),
      null, { timeout: WAIT_MS });
  });

  await check('a saved project survives a reload', async () => {
    await line(': SQ DUP * ;');
    await line('1 SAVE', "'Y'");
    await line('Y', ' ok\r', null);
    await page.reload();
    await page.waitForFunction(() => window.vantix.firstPromptMs !== null, null, { timeout: WAIT_MS });
    await page.click('#terminal');
    const boot = await output();
    expect(boot.includes('Project#1'), 'the start-up report does not show Project#1');
    const out = await line('3 SQ .');
    expect(out === '3 SQ .\r9  ok\r', JSON.stringify(out));
  });

  await check('the store downloads as the file vantix --flash uses', async () => {
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
    const file = path.join(scratch, 'downloaded.bin');
    await download.saveAs(file);
    expect(fs.statSync(file).size === 7168, `${fs.statSync(file).size} bytes`);
    if (!vantix) return 'not run on vantix (no --vantix)';
    const out = nativeRun(vantix, file, '3 SQ .\r');
    expect(out.includes('Project#1') && out.includes('9  ok'), JSON.stringify(out.slice(-200)));
    return 'vantix --flash runs its project';
  });

  await check('a store file from vantix --flash loads, and a wrong one is refused', async () => {
    const wrong = path.join(scratch, 'wrong.bin');
    fs.writeFileSync(wrong, Buffer.alloc(10));
    await page.setInputFiles('#load', wrong);
    await page.waitForFunction(() => window.vantix.screen().includes('this one has 10'), null, { timeout: WAIT_MS });
    if (!vantix) return 'no store made (no --vantix)';
    const file = path.join(scratch, 'made.bin');
    nativeRun(vantix, file, ': CUBE DUP DUP * * ;\r2 SAVE\rY');
    await Promise.all([page.waitForEvent('load'), page.setInputFiles('#load', file)]);
    await page.waitForFunction(() => window.vantix.firstPromptMs !== null, null, { timeout: WAIT_MS });
    await page.click('#terminal');
    expect((await output()).includes('Project#2'), 'the start-up report does not show Project#2');
    const out = await line('3 CUBE .');
    expect(out === '3 CUBE .\r27  ok\r', JSON.stringify(out));
  });

  await check('held low through Reset, PA9 keeps the auto-start word from starting', async () => {
    await line(': HI ." hello!" ;');
    await line('AUTOEXE HI');
    await line('2 SAVE', "'Y'");
    await line('Y', ' ok\r', null);
    const reset = async () => {
      await Promise.all([page.waitForEvent('load'), page.click('#reset')]);
      await page.waitForFunction(() => window.vantix.firstPromptMs !== null, null, { timeout: WAIT_MS });
      return output();
    };
    expect((await reset()).includes('hello!'), 'HI did not start after Reset');
    const d1 = page.locator('li[data-pin="PA9"] .pad');
    await d1.click();
    await d1.click();
    const boot = await reset();
    // The project is restored without the choice of its auto-start word.
    expect(boot.includes('Project#2  AUTOEXE=none') && !boot.includes('hello!'), JSON.stringify(boot.slice(-160)));
    await page.locator('li[data-pin="PA9"] .pad').click();  // let go
  });

  await check('a fault of the chip stops the board with its reason, and Reset starts it again', async () => {
    await line('0x12345678 0x40022004 REGW', '0x40022004 REGW\r');  // a wrong flash key
    await page.waitForFunction(() => window.vantix.screen().includes('The board stopped (status 3): flash unlock'),
      null, { timeout: WAIT_MS });
    await Promise.all([page.waitForEvent('load'), page.click('#reset')]);
    await page.waitForFunction(() => window.vantix.firstPromptMs !== null, null, { timeout: WAIT_MS });
    await page.click('#terminal');
  });

  await check('nothing is loaded from elsewhere', () => {
    expect(foreign.length === 0, foreign.join(' '));
  });

  if (screenshot) {
    await line('7 CUBE .');
    await line('SEE CUBE');
    await line('5 OH 1 LED 24 FREQ 500 PWM1 1500 PWM2');
    await page.waitForTimeout(300);
    fs.mkdirSync(path.dirname(screenshot), { recursive: true });
    await page.screenshot({ path: screenshot });
    console.log(`screenshot: ${screenshot}`);
  }

  await browser.close();
  server.close();
  fs.rmSync(scratch, { recursive: true, force: true });
  const passed = results.filter(Boolean).length;
  console.log(`${passed} passed, ${results.length - passed} failed`);
  return results.length - passed ? 1 : 0;
}

main().then((status) => process.exit(status), (e) => {
  console.error(`page_test: ${e.stack || e}`);
  process.exit(1);
});
