// What the smoke runs put beside the application: a Node helper from tests/support that
// prints "PORT <n>" once it listens, and the layout of an installed gateway in a home.

import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync, symlinkSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const SUPPORT = resolve(dirname(fileURLToPath(import.meta.url)), '../support');

// Starts `node args...` and waits (10 s at most) for its "PORT <n>" line.
export async function startHelper(args, env, what) {
  const proc = spawn(process.execPath, args, { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'inherit'] });
  const port = await new Promise((resolveStart, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`${what} did not start`)), 10000);
    proc.stdout.on('data', (d) => {
      out += d;
      const m = /PORT (\d+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolveStart(Number(m[1]));
      }
    });
    proc.on('exit', (code) => reject(new Error(`${what} exited with ${code}`)));
  });
  return { proc, port, stop: () => proc.kill('SIGTERM') };
}

// The installed gateway's package and runtime as the status check looks for them (the
// gateway itself runs beside the application), and its configuration with `token`.
// Returns the program's bin folder, where the caller puts its command-line tool.
export function installedGateway(home, token, version = '2026.1.29') {
  const tolva = join(home, '.tolva');
  const pkg = join(tolva, 'node_modules', 'openclaw');
  const bin = join(tolva, 'bin');
  mkdirSync(join(pkg, 'dist'), { recursive: true });
  mkdirSync(bin, { recursive: true });
  writeFileSync(join(pkg, 'package.json'), JSON.stringify({ name: 'openclaw', version, type: 'module' }));
  writeFileSync(join(pkg, 'openclaw.mjs'), '// the gateway of this test runs beside the application\n');
  writeFileSync(join(pkg, 'dist', 'index.js'), `// entry point\n${'/'.repeat(240)}\n`);
  symlinkSync(process.execPath, join(bin, 'node'));
  mkdirSync(join(home, '.openclaw'), { recursive: true });
  writeFileSync(join(home, '.openclaw', 'openclaw.json'), JSON.stringify({ gateway: { auth: { token } } }, null, 2), { mode: 0o600 });
  return bin;
}

// The JSON lines a fake has finished writing: a last line still being written is left for
// the next read instead of failing the parse.
export function readJsonLines(file) {
  if (!existsSync(file)) return [];
  const lines = readFileSync(file, 'utf8').split('\n');
  lines.pop();
  return lines.filter(Boolean).map((l) => JSON.parse(l));
}
