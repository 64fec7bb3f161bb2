// Serves a built page on a loopback port the way the program's asset protocol does: the same
// lookup order and the same Content-Security-Policy with a hash for every script of the build.
import { createHash } from 'node:crypto';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import path from 'node:path';

export const BASE_POLICY =
  "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'; media-src 'self' blob:; connect-src 'self' ipc:";

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

/** Every file under `dir`, keyed "/relative/path". */
export function readTree(dir) {
  const files = new Map();
  const walk = (folder) => {
    for (const name of readdirSync(folder)) {
      const full = path.join(folder, name);
      if (statSync(full).isDirectory()) walk(full);
      else files.set('/' + path.relative(dir, full).split(path.sep).join('/'), readFileSync(full));
    }
  };
  walk(dir);
  return files;
}

export function scriptHashes(files) {
  return [...files]
    .filter(([key]) => key.endsWith('.js'))
    .map(([, bytes]) => `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`);
}

export function policyFor(files) {
  return BASE_POLICY.replace("script-src 'self'", `script-src 'self' ${scriptHashes(files).join(' ')}`);
}

/** Starts the server; `fallback` is what unknown paths get, the program's index.html by default. */
export async function serve(dir, fallback = '/index.html') {
  const files = readTree(dir);
  const policy = policyFor(files);
  const server = createServer((request, response) => {
    const requested = decodeURIComponent(new URL(request.url ?? '/', 'http://x').pathname);
    const key = [requested, requested + '.html', requested.replace(/\/$/, '') + '/index.html', fallback].find(
      (candidate) => files.has(candidate),
    );
    const headers = { 'Content-Type': TYPES[path.extname(key)] ?? 'application/octet-stream', 'Cache-Control': 'no-store' };
    if (key.endsWith('.html')) headers['Content-Security-Policy'] = policy;
    response.writeHead(200, headers);
    response.end(files.get(key));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    policy,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
