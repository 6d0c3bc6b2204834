// The playground: the simulated board (vantix.wasm, with web/playground.cpp as
// its side of the page) on an xterm.js terminal, the picture of its pins
// (board.js), and its project store in the browser's storage. The board runs
// in this page's thread: it sleeps between slices of simulated time, and only
// then do keys, clicks and timers here get their turn, so everything the page
// hands to the board waits in a queue that the board takes at its next turn.
'use strict';

(() => {
  const STORE_FILE = '/store/flash.bin';
  const STORE_SIZE = 7168;  // pages 25..31, as vantix --flash and the board's st-flash read
  const STORE_KEY = 'vantix.flash';  // localStorage: the store, base64
  const PINS_KEY = 'vantix.pins';    // sessionStorage: holds and ADC values, kept across a reset
  const CR = 13;

  const typed = [];     // bytes for the board
  const commands = [];  // for web/playground.cpp's runCommand
  const encoder = new TextEncoder();
  const status = document.getElementById('status');
  // What the tests read: everything the board sent (one char a byte) and the
  // time to the first prompt.
  const probe = (window.vantix = { output: '', firstPromptMs: null });
  let lastByte = CR;
  let mod = null;
  let savedStore = null;

  const term = new Terminal({
    cols: 80, rows: 32, fontSize: 13, cursorBlink: true, scrollback: 5000,
    fontFamily: 'DejaVu Sans Mono, Menlo, Consolas, monospace',
    theme: { background: '#101418', foreground: '#d8dee4', cursor: '#7fd77f' },
  });
  term.open(document.getElementById('terminal'));
  term.focus();
  // The terminal's lines as they show, for the tests.
  probe.screen = () => {
    const lines = [];
    const buffer = term.buffer.active;
    for (let i = 0; i < buffer.length; i++) lines.push(buffer.getLine(i).translateToString(true));
    return lines.join('\n');
  };

  // ---- Keys: Backspace goes as BS, the board's erase key, as vxterm sends
  // it; Ctrl-B, ESC, TAB and Ctrl-R go as they are. Ctrl-] quits vxterm: here
  // there is nothing to quit, so it is not sent.
  term.onData((data) => {
    for (const b of encoder.encode(data)) {
      if (b === 0x1d) continue;
      typed.push(b === 0x7f ? 0x08 : b);
    }
  });

  function say(text, cls) {
    if (lastByte !== CR) term.write('\r\n');
    term.write((cls === 'error' ? '\x1b[31m' : '\x1b[2m') + text.replace(/\n/g, '\r\n') + '\x1b[0m\r\n');
    lastByte = CR;
  }

  // ---- Uploads: text with a line end (a paste) and dropped files go as
  // files to web/playground.cpp, which sends them line by line with the
  // upload rules of tools/upload; a paste without a line end is typed.
  function uploadFiles(files) {
    if (!mod) return;
    const names = files.map(([name, text]) => {
      const safe = name.replace(/[^A-Za-z0-9._-]/g, '_') || 'file';
      mod.FS.writeFile(safe, text);
      return safe;
    });
    commands.push('upload\n' + names.join('\n'));
  }

  const pane = document.getElementById('terminal');
  pane.addEventListener('paste', (e) => {
    e.preventDefault();
    e.stopPropagation();
    const text = (e.clipboardData && e.clipboardData.getData('text/plain')) || '';
    if (/[\r\n]/.test(text)) uploadFiles([['clipboard', text]]);
    else for (const b of encoder.encode(text)) typed.push(b);
    term.focus();
  }, true);
  pane.addEventListener('dragover', (e) => {
    e.preventDefault();
    pane.classList.add('dropping');
  });
  pane.addEventListener('dragleave', () => pane.classList.remove('dropping'));
  pane.addEventListener('drop', async (e) => {
    e.preventDefault();
    pane.classList.remove('dropping');
    const files = [];
    for (const f of e.dataTransfer.files) files.push([f.name, await f.text()]);
    if (files.length) uploadFiles(files);
    term.focus();
  });

  // ---- The store: in localStorage between visits, a file of the board's
  // file system while it runs (written through by the flash model).
  const toBase64 = (bytes) => btoa(Array.from(bytes, (b) => String.fromCharCode(b)).join(''));
  const fromBase64 = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));

  function storedStore() {
    try {
      const text = localStorage.getItem(STORE_KEY);
      const bytes = text ? fromBase64(text) : null;
      return bytes && bytes.length === STORE_SIZE ? bytes : null;
    } catch (e) {
      return null;
    }
  }

  function saveStore() {
    if (!mod) return;
    let text;
    try {
      text = toBase64(mod.FS.readFile(STORE_FILE));
    } catch (e) {
      return;  // not created yet
    }
    if (text === savedStore) return;
    try {
      localStorage.setItem(STORE_KEY, text);
      savedStore = text;
    } catch (e) {
      status.textContent = 'the browser keeps no storage for this page: SAVE lasts until a reload';
    }
  }

  function download() {
    saveStore();
    const data = mod ? mod.FS.readFile(STORE_FILE) : storedStore();
    if (!data) return;
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob([data], { type: 'application/octet-stream' }));
    a.download = 'vantix-flash.bin';
    a.click();
    setTimeout(() => URL.revokeObjectURL(a.href), 1000);
  }

  async function load(file) {
    const bytes = new Uint8Array(await file.arrayBuffer());
    if (bytes.length !== STORE_SIZE) {
      say(`${file.name}: a store file holds pages 25..31, ${STORE_SIZE} bytes; this one has ${bytes.length}`, 'error');
      return;
    }
    mod = null;  // nothing may save the old store over it now
    localStorage.setItem(STORE_KEY, toBase64(bytes));
    location.reload();
  }

  function pinSettings() {
    try {
      return Object.assign({ holds: {}, adc: {} }, JSON.parse(sessionStorage.getItem(PINS_KEY) || '{}'));
    } catch (e) {
      return { holds: {}, adc: {} };
    }
  }
  const pins = pinSettings();

  function pinChanged(change) {
    const index = (name) => (name[1] === 'A' ? 0 : 16) + Number(name.slice(2));
    if ('hold' in change) {
      if (change.level < 0) delete pins.holds[change.hold];
      else pins.holds[change.hold] = change.level;
      commands.push(`hold ${index(change.hold)} ${change.level}`);
    } else {
      pins.adc[change.adc] = change.value;
      commands.push(`adc ${index(change.adc)} ${change.value}`);
    }
    sessionStorage.setItem(PINS_KEY, JSON.stringify(pins));
    if ('hold' in change) term.focus();  // a click on a pin leaves the keys with the terminal
  }

  document.getElementById('reset').addEventListener('click', () => {
    saveStore();
    location.reload();
  });
  document.getElementById('download').addEventListener('click', download);
  document.getElementById('load').addEventListener('change', (e) => {
    if (e.target.files.length) load(e.target.files[0]);
  });
  window.addEventListener('pagehide', saveStore);
  setInterval(saveStore, 500);

  VantixBoard.build(document.getElementById('board'), pins, pinChanged);

  // ---- The board's side (Module.page, called from web/playground.cpp).
  function copyOut(bytes, buf, max) {
    const n = Math.min(bytes.length, max);
    mod.HEAPU8.set(bytes.subarray ? bytes.subarray(0, n) : bytes.slice(0, n), buf);
    return n;
  }

  const page = {
    output(bytes) {
      let text = '';
      for (const b of bytes) text += String.fromCharCode(b);
      probe.output += text;
      if (probe.firstPromptMs === null && probe.output.includes(' ok\r')) {
        probe.firstPromptMs = performance.now();
        status.textContent = 'running';
      }
      // Each CR the board sends is a line end, as vxterm shows it.
      const shown = [];
      for (const b of bytes) {
        shown.push(b);
        if (b === CR) shown.push(10);
      }
      term.write(new Uint8Array(shown));
      lastByte = bytes[bytes.length - 1];
    },
    typed(buf, max) {
      if (!typed.length) return 0;
      const n = copyOut(typed, buf, max);
      typed.splice(0, n);
      return n;
    },
    command(buf, max) {
      if (!commands.length) return 0;
      return copyOut(encoder.encode(commands.shift()), buf, max);
    },
    pins(view) {
      VantixBoard.update(view);
    },
    message(text, error) {
      say(text, error ? 'error' : '');
    },
  };

  async function start() {
    if (location.protocol === 'file:') {
      status.textContent = 'open this page through a web server (make serve): a file:// page cannot load its .wasm';
      say(status.textContent, 'error');
      return;
    }
    const errors = [];
    let running = false;
    const m = await createVantix({
      page,
      print: (line) => console.log(line),
      printErr: (line) => {
        errors.push(line);
        console.warn(line);
      },
      // The run ended (a fault of the simulated chip): say why and keep the page.
      quit: (code, toThrow) => {
        // main's first slice ends where the board first sleeps: the runtime
        // takes that for main's return and passes it here too.
        if (!running && code === 0) throw toThrow;
        const why = errors.filter((l) => l.startsWith('vantix: ')).map((l) => l.slice(8)).join('; ');
        say(`The board stopped (status ${code})${why ? ': ' + why : ''}. Reset powers it up again.`, 'error');
        status.textContent = 'stopped';
        throw toThrow;
      },
    });
    m.FS.mkdirTree('/store');
    m.FS.mkdirTree('/upload');
    m.FS.chdir('/upload');
    const stored = storedStore();
    if (stored) m.FS.writeFile(STORE_FILE, stored);
    savedStore = stored ? toBase64(stored) : null;
    mod = m;
    const args = ['--flash', STORE_FILE];
    for (const [pin, level] of Object.entries(pins.holds)) args.push('--pin', `${pin}=${level}`);
    for (const [pin, value] of Object.entries(pins.adc)) args.push('--adc', `${pin}=${value}`);
    status.textContent = 'starting';
    m._vxUsePage();
    m.callMain(args);
    running = true;
  }

  start().catch((e) => {
    status.textContent = 'cannot start: ' + e;
    say(status.textContent, 'error');
  });
})();
