// Helpers for the smoke tests: a private X server (Xvfb), a session bus, the application
// as a child process whose output lines can be waited for, and window and pixel queries
// through the X11 command-line tools.

import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, chmodSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

export const SCREEN = { width: 1920, height: 1080 };

export async function startXvfb() {
  // -noreset: without it the server starts over whenever its last client leaves, and a
  // desktop painted by a program that then exits (tolva-x11-tool) is wiped before the
  // compositor or the application has connected. -r: no auto-repeat, which on a busy machine
  // turns a key that xdotool lets go of late into two ("hhello").
  const proc = spawn('Xvfb', ['-displayfd', '3', '-noreset', '-r', '-screen', '0', `${SCREEN.width}x${SCREEN.height}x24`, '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  proc.stderr.on('data', (d) => (stderr += d));
  const display = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`Xvfb did not start: ${stderr}`)), 15000);
    proc.stdio[3].on('data', (d) => {
      out += d;
      if (out.includes('\n')) {
        clearTimeout(timer);
        resolve(`:${out.trim()}`);
      }
    });
    proc.on('exit', (code) => reject(new Error(`Xvfb exited ${code}: ${stderr}`)));
  });
  return {
    display,
    stop: () => proc.kill('SIGTERM'),
  };
}

export function startSessionBus() {
  const out = execFileSync('dbus-daemon', ['--session', '--fork', '--print-address=1', '--print-pid=1'], {
    encoding: 'utf8',
  }).trim().split('\n');
  const address = out[0];
  const pid = Number(out[1]);
  return { address, stop: () => { try { process.kill(pid, 'SIGTERM'); } catch {} } };
}

// A temporary home, runtime folder and PATH folder for one run of the application.
export function makeSandbox({ showCharacter } = {}) {
  const root = mkdtempSync(join(tmpdir(), 'tolva-smoke-'));
  const home = join(root, 'home');
  const run = join(root, 'run');
  const bin = join(root, 'bin');
  mkdirSync(home);
  mkdirSync(run, { mode: 0o700 });
  mkdirSync(bin);
  if (showCharacter !== undefined) {
    mkdirSync(join(home, '.tolva'));
    writeFileSync(join(home, '.tolva', 'tolva.json'), JSON.stringify({ version: 1, ui: { theme: 'purple', showCharacter } }, null, 2));
  }
  // The system browser, as a script that records what it was asked to open.
  const opened = join(root, 'opened.txt');
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${opened}'\n`);
  chmodSync(join(bin, 'xdg-open'), 0o755);
  return { root, home, run, bin, opened, cleanup: () => rmSync(root, { recursive: true, force: true }) };
}

export function appEnv(display, bus, sandbox, extra = {}) {
  return {
    ...process.env,
    DISPLAY: display,
    DBUS_SESSION_BUS_ADDRESS: bus.address,
    HOME: sandbox.home,
    XDG_RUNTIME_DIR: sandbox.run,
    PATH: `${sandbox.bin}:${process.env.PATH}`,
    NO_AT_BRIDGE: '1',
    TOLVA_TRACE: '1',
    ...extra,
  };
}

// Calls onLine with each whole line the stream gives, without its line feed.
export function eachLine(stream, onLine) {
  let buf = '';
  stream.setEncoding('utf8');
  stream.on('data', (d) => {
    buf += d;
    let nl;
    while ((nl = buf.indexOf('\n')) >= 0) {
      const line = buf.slice(0, nl);
      buf = buf.slice(nl + 1);
      onLine(line);
    }
  });
}

// A child process whose output is kept line by line.
export function launch(bin, env, args = []) {
  const proc = spawn(bin, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const lines = [];
  const waiters = [];
  const feed = (stream) =>
    eachLine(stream, (line) => {
      lines.push(line);
      for (const w of waiters.slice()) w();
    });
  feed(proc.stdout);
  feed(proc.stderr);
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  return {
    proc,
    lines,
    exited,
    // The first line (at or after `from`) matching `re`.
    waitFor(re, timeout = 20000, from = 0) {
      return new Promise((resolve, reject) => {
        // Each line is looked at once: a chatty program (a trace line per event) would
        // otherwise make every new line cost a scan of all the earlier ones.
        let next = from;
        const check = () => {
          for (; next < lines.length; next++) {
            const i = next;
            if (re.test(lines[i])) {
              waiters.splice(waiters.indexOf(check), 1);
              clearTimeout(timer);
              resolve({ line: lines[i], index: i });
              return true;
            }
          }
          return false;
        };
        const timer = setTimeout(() => {
          waiters.splice(waiters.indexOf(check), 1);
          reject(new Error(`timed out waiting for ${re}; output:\n${lines.join('\n')}`));
        }, timeout);
        waiters.push(check);
        check();
      });
    },
    // The fixture's reports: "smoke: {name, value}".
    async report(name, timeout = 20000, from = 0) {
      const escaped = name.replace(/[-/\\^$*+?.()|[\]{}]/g, '\\$&');
      const { line, index } = await this.waitFor(new RegExp(`^smoke: .*"name":"${escaped}"`), timeout, from);
      return { value: JSON.parse(line.slice('smoke: '.length)).value, index };
    },
    count(re) {
      return lines.filter((l) => re.test(l)).length;
    },
  };
}

export function x(display, cmd, args) {
  return execFileSync(cmd, args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
}

// The screen's window tree. A window that goes while xwininfo walks the tree makes it fail
// with BadWindow or BadDrawable, or say it cannot query the tree of that window: the walk is
// taken again, as the next one no longer meets it.
export function windowTree(display) {
  for (let attempt = 1; ; attempt++) {
    try {
      return x(display, 'xwininfo', ['-root', '-tree']);
    } catch (e) {
      if (attempt >= 20 || !/Bad(Window|Drawable)|Can't query window tree/.test(String(e.stderr ?? ''))) throw e;
    }
  }
}

// The application's top-level windows: id and geometry, by their title.
export function appWindows(display, title = 'Tolva AI') {
  const out = windowTree(display);
  const wins = [];
  for (const line of out.split('\n')) {
    const m = line.match(/^\s+(0x[0-9a-f]+) "([^"]*)": \([^)]*\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)/);
    if (m && m[2] === title) wins.push({ id: m[1], width: +m[3], height: +m[4], x: +m[5], y: +m[6] });
  }
  return wins;
}

export function windowInfo(display, id) {
  const out = x(display, 'xwininfo', ['-id', id]);
  const num = (re) => Number(out.match(re)[1]);
  return {
    x: num(/Absolute upper-left X:\s+(-?\d+)/),
    y: num(/Absolute upper-left Y:\s+(-?\d+)/),
    width: num(/Width:\s+(\d+)/),
    height: num(/Height:\s+(\d+)/),
    depth: num(/Depth:\s+(\d+)/),
    mapState: out.match(/Map State:\s+(\w+)/)[1],
  };
}

export function props(display, id) {
  return x(display, 'xprop', ['-id', id]);
}

export function focusedWindow(display) {
  return Number(x(display, 'xdotool', ['getwindowfocus']).trim());
}

export async function until(predicate, timeout = 10000, what = 'condition') {
  const deadline = Date.now() + timeout;
  for (;;) {
    const v = await predicate();
    if (v) return v;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// Raw RGB bytes of a region of the screen; with `savePath`, the whole screen is also kept
// there as a PNG.
export function grab(display, region, savePath) {
  let raw;
  if (savePath) {
    x(display, 'import', ['-window', 'root', savePath]);
    raw = execFileSync('convert', [savePath, '-crop', `${region.width}x${region.height}+${region.x}+${region.y}`, '+repage', '-depth', '8', 'rgb:-'], {
      maxBuffer: 64 * 1024 * 1024,
    });
  } else {
    // The screen's raw bytes, cut here: a PNG written and read back costs a loaded machine
    // seconds per look, and a wait that looks often sees the pixel when it comes.
    const screen = execFileSync('import', ['-window', 'root', '-depth', '8', 'rgb:-'], {
      env: { ...process.env, DISPLAY: display },
      maxBuffer: 64 * 1024 * 1024,
    });
    if (screen.length !== SCREEN.width * SCREEN.height * 3) throw new Error(`a screen of ${SCREEN.width}x${SCREEN.height} expected, import gave ${screen.length} bytes`);
    raw = Buffer.alloc(region.width * region.height * 3);
    for (let row = 0; row < region.height; row++) {
      const from = ((region.y + row) * SCREEN.width + region.x) * 3;
      screen.copy(raw, row * region.width * 3, from, from + region.width * 3);
    }
  }
  return {
    width: region.width,
    height: region.height,
    at(px, py) {
      const i = (py * region.width + px) * 3;
      return [raw[i], raw[i + 1], raw[i + 2]];
    },
  };
}

export function requireTools(...tools) {
  for (const t of tools) {
    const r = spawnSync('sh', ['-c', `command -v ${t}`]);
    if (r.status !== 0) throw new Error(`${t} is not installed (scripts/setup installs it)`);
  }
}

export { sleep, existsSync };

// The page script of tolva-smoke-e2e: `scenario` (the source of an async function taking the
// page steps) runs in the management window (or the window `label` names: 'main' is the
// character's) once its page has loaded; it reports "done" or "failed" with the error.
export function writeScenario(dir, scenario, label = 'mgnt') {
  const steps = readFileSync(new URL('./e2e/page_steps.js', import.meta.url), 'utf8');
  const source = `(function (label) {
  if (label !== ${JSON.stringify(label)}) return;
  ${steps}
  const run = async () => {
    try {
      await (${scenario})(steps);
      await steps.report('done');
    } catch (e) {
      await steps.report('failed', String(e && e.stack ? e.message + '\\n' + e.stack : e));
    }
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', run, { once: true });
  else run();
})`;
  const path = join(dir, `scenario-${label}.js`);
  writeFileSync(path, source);
  return path;
}

// One test's desktop: a private X server, a session bus and a sandbox, ended (with whatever
// the test adds through `cleanup`) in the reverse order of their start when the test ends.
export async function desktop(t, sandboxOptions) {
  const cleanups = [];
  t.after(() => {
    for (const fn of cleanups.reverse()) {
      try {
        fn();
      } catch {
        // already gone
      }
    }
  });
  const cleanup = (fn) => cleanups.push(fn);
  const xvfb = await startXvfb();
  cleanup(() => xvfb.stop());
  const bus = startSessionBus();
  cleanup(() => bus.stop());
  const box = makeSandbox(sandboxOptions);
  cleanup(() => box.cleanup());
  return { display: xvfb.display, bus, box, cleanup, env: (extra) => appEnv(xvfb.display, bus, box, extra) };
}

// A window manager (openbox) on the test's desktop, once it has taken the screen.
export async function startWindowManager(session, patience) {
  const wm = spawn('openbox', ['--sm-disable'], { env: { ...process.env, DISPLAY: session.display }, stdio: 'ignore' });
  session.cleanup(() => wm.kill('SIGTERM'));
  await until(() => x(session.display, 'xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']).includes('window id'), patience, 'the window manager');
}

// A patterned desktop (tolva-x11-tool's) behind a compositing manager, so that a window's
// alpha reaches the screen and what a page leaves unpainted shows the pattern.
export async function compositedDesktop(session, tool) {
  const env = session.env();
  execFileSync(tool, ['desktop'], { env });
  const compositor = spawn('xcompmgr', ['-n'], { env: { ...process.env, DISPLAY: session.display }, stdio: 'ignore' });
  session.cleanup(() => compositor.kill('SIGTERM'));
  await until(() => windowTree(session.display).includes('"xcompmgr"'), 10000, 'the compositor');
  // Painted again once the compositor is up: on a loaded machine it can take its first look at
  // the root before the first painting reaches it, and then draws a blank desktop for good.
  execFileSync(tool, ['desktop'], { env });
}
