#!/usr/bin/env node
// A static file server for the playground's site on 127.0.0.1 (make serve):
//   node web/serve.js [DIR] [PORT]     DIR defaults to build/web, PORT to 8042
// Any static server does as well; this one needs nothing but Node. The
// browser test uses it through serve().
'use strict';
const fs = require('fs');
const http = require('http');
const path = require('path');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
  '.bin': 'application/octet-stream',
};

// Serves `dir` on 127.0.0.1:`port` (0: any free port); resolves to the server.
function serve(dir, port) {
  const root = path.resolve(dir);
  const server = http.createServer((req, res) => {
    let name = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (name.endsWith('/')) name += 'index.html';
    const file = path.join(root, path.normalize(name));
    if (!file.startsWith(root + path.sep) || req.method !== 'GET') {
      res.writeHead(req.method === 'GET' ? 403 : 405).end();
      return;
    }
    fs.readFile(file, (error, data) => {
      if (error) {
        res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found\n');
        return;
      }
      res.writeHead(200, {
        'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
        'Cache-Control': 'no-cache',
      });
      res.end(data);
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server));
  });
}

if (require.main === module) {
  const dir = process.argv[2] || path.join(__dirname, '..', 'build', 'web');
  const port = Number(process.argv[3] || 8042);
  if (!fs.existsSync(path.join(dir, 'index.html'))) {
    console.error(`serve: no site in ${dir} (make web builds it)`);
    process.exit(2);
  }
  serve(dir, port).then(
    (server) => console.log(`The playground: http://127.0.0.1:${server.address().port}/ (Ctrl-C stops)`),
    (error) => {
      console.error(`serve: ${error.message}`);
      process.exit(2);
    });
}

module.exports = { serve };
