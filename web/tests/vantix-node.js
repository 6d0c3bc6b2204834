#!/usr/bin/env node
// `vantix` on the playground's WebAssembly: loads the vantix.js and
// vantix.wasm that the page serves (build/web, or $VANTIX_SITE) and runs them
// as the native `vantix` runs, with the same arguments, standard input and
// output and exit status, so the transcript runner can take it for `vantix`.
// The machine's directories are visible at their own paths. Standard input
// is a device of its own here, which emscripten does not take for a terminal
// (its default one passes isatty), so a run is batch as with a pipe.
'use strict';
const fs = require('fs');
const path = require('path');

const site = process.env.VANTIX_SITE || path.join(__dirname, '..', '..', 'build', 'web');
const createVantix = require(path.join(site, 'vantix.js'));

const input = fs.readFileSync(0);
let inputAt = 0;
const out = { fd: 1, bytes: Buffer.alloc(65536), used: 0 };
const err = { fd: 2, bytes: Buffer.alloc(4096), used: 0 };

function flush(stream) {
  if (stream.used) fs.writeSync(stream.fd, stream.bytes, 0, stream.used);
  stream.used = 0;
}
function put(stream, byte) {
  if (stream.used === stream.bytes.length) flush(stream);
  stream.bytes[stream.used++] = byte;
  if (stream === err && byte === 10) flush(err);
}

createVantix({
  // Given here, so the glue does not fetch it (Node's fetch takes no file path).
  wasmBinary: fs.readFileSync(path.join(site, 'vantix.wasm')),
  stdin: () => (inputAt < input.length ? input[inputAt++] : null),
  stdout: (byte) => put(out, byte),
  stderr: (byte) => put(err, byte),
  quit: (status) => {
    flush(out);
    flush(err);
    process.exit(status);
  },
  preRun: [(m) => {
    for (const name of fs.readdirSync('/')) {
      const dir = '/' + name;
      if (['dev', 'proc', 'sys'].includes(name) || !fs.statSync(dir, { throwIfNoEntry: false })?.isDirectory()) continue;
      m.FS.mkdirTree(dir);
      m.FS.mount(m.FS.filesystems.NODEFS, { root: dir }, dir);
    }
    m.FS.chdir(process.cwd());
  }],
}).then((m) => {
  m.callMain(process.argv.slice(2));
  flush(out);
  flush(err);
});
