// The figure and the reply flow drive the chat panel that is built on them; they get its calls
// handed in at start-up. A call missing from what is handed in, or one that fails, shows.
import { modulePath, pageDir, settle } from './env.mjs';
import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

// A module instance of its own, so that what one case hands in is not seen by the others.
let instances = 0;
async function fresh(name) {
  instances += 1;
  return import(`${pathToFileURL(modulePath(name)).href}?instance=${instances}`);
}

function fakePanel(overrides = {}) {
  return {
    isPanelOpen: () => false,
    openPanel: async () => {},
    closePanel: async () => {},
    closePanelInstant: async () => {},
    ...overrides,
  };
}

// What makes each module call the panel: a send while a reply is pending (the panel is shown,
// nothing is sent), and the walk (the panel closes, the figure needs the screen to itself).
const USES = {
  'ai.js': {
    calls: ['isPanelOpen', 'openPanel'],
    use: (ai) => {
      ai.onUserMessage({ id: 'u1', text: 'hi' });
      try {
        return ai.sendMessage('again');
      } finally {
        ai.onAiError({ error: 'done' });
      }
    },
  },
  'character.js': {
    calls: ['isPanelOpen', 'openPanel', 'closePanel', 'closePanelInstant'],
    use: (character) => {
      try {
        return character.setState('walk');
      } finally {
        character.setState('idle');
      }
    },
  },
};

test('a panel handed in without one of its calls is refused at once, naming it; none at all fails the first use', async () => {
  for (const [name, { calls, use }] of Object.entries(USES)) {
    const mod = await fresh(name);
    for (const missing of calls) {
      const { [missing]: _, ...rest } = fakePanel();
      assert.throws(
        () => mod.connectPanel(rest),
        { name: 'TypeError', message: new RegExp(`${name}.*lacks ${missing}$`) },
        `${name} without ${missing}`,
      );
    }
    assert.throws(() => mod.connectPanel(fakePanel({ openPanel: 'open' })), /lacks openPanel/, `${name}: not a function`);
    assert.throws(() => mod.connectPanel(undefined), new RegExp(`lacks ${calls.join(', ')}$`), `${name}: nothing`);
    assert.throws(() => use(mod), { message: new RegExp(`${name}: the chat panel was never handed in`) }, `${name} unwired`);
  }
});

test("a failure of the panel's call reaches the console", async (t) => {
  const errors = t.mock.method(console, 'error', () => {});
  const cases = [
    ['ai.js', { openPanel: () => Promise.reject(new Error('the window would not grow')) }, 'the chat panel did not open'],
    ['character.js', { closePanelInstant: () => Promise.reject(new Error('the window would not shrink')) }, 'the chat panel did not close'],
  ];
  for (const [name, broken, text] of cases) {
    errors.mock.resetCalls();
    const mod = await fresh(name);
    const opened = [];
    mod.connectPanel(
      fakePanel({
        ...broken,
        isPanelOpen: () => {
          opened.push('asked');
          return false;
        },
      }),
    );
    USES[name].use(mod);
    await settle();
    const logged = errors.mock.calls.map((c) => c.arguments);
    assert.equal(logged.length, 1, `${name}: ${JSON.stringify(logged)}`);
    assert.match(logged[0][0], new RegExp(`^${name}: ${text}`));
    assert.match(String(logged[0][1]), /would not (grow|shrink)/);
    if (name === 'ai.js') assert.deepEqual(opened, ['asked'], 'the send while pending asked the panel');
  }
  mock.restoreAll();
});

// A module that imports one above it back closes a cycle, which makes the load order decide
// what a module sees of the other; one loaded on demand fails where no one looks.
test("the page's modules form no cycle and load none on demand", () => {
  const files = ['main.js', ...readdirSync(path.join(pageDir, 'modules')).map((f) => `modules/${f}`)].filter((f) => f.endsWith('.js'));
  const graph = new Map();
  for (const file of files) {
    const source = readFileSync(path.join(pageDir, file), 'utf8');
    assert.doesNotMatch(source, /\bimport\s*\(/, `${file} loads a module on demand`);
    const deps = [...source.matchAll(/^\s*(?:import|export)\b[^;'"]*?(?:\sfrom\s*)?['"](\.[^'"]+)['"]/gm)]
      .map((m) => path.posix.normalize(path.posix.join(path.posix.dirname(file), m[1])))
      .filter((dep) => files.includes(dep));
    graph.set(file, deps);
  }
  assert.ok(graph.get('modules/panel.js').includes('modules/ai.js'), 'the import scan reads the graph');
  const done = new Set();
  const visit = (file, trail) => {
    assert.ok(!trail.includes(file), `import cycle: ${[...trail, file].join(' → ')}`);
    if (done.has(file)) return;
    for (const dep of graph.get(file)) visit(dep, [...trail, file]);
    done.add(file);
  };
  for (const file of files) visit(file, []);
});
