// The one table of message cases that both pages' reader of gateway messages runs against.
// Every case starts from a payload the real gateway sent (gateway-payloads.json, recorded by
// tests/realgw/record_chat_payloads.mjs: desktop-chat turns against a loopback model) and
// says what each page makes of it: `character` for the character window (the answer of a
// live reply, the text of an archived entry), `panel` for the management panel (live content
// as text and thinking, a stored entry as one text). A page's expectation is left out where
// that page never reads such a payload.
import { readFileSync } from 'node:fs';

export const recording = JSON.parse(readFileSync(new URL('./gateway-payloads.json', import.meta.url), 'utf8'));

const turn = (prompt) => {
  const found = recording.turns.find((t) => t.prompt === prompt);
  if (!found) throw new Error(`no recorded turn ${prompt}`);
  return found;
};
const finalContent = (prompt) =>
  turn(prompt).events.find((e) => e.event === 'tolva:chat-event' && e.payload.state === 'final').payload.message.content;
// The session messages of a turn with that role, in order (a user turn comes twice: first as
// the bare text, then as stored, with its envelope and id).
const sessionMessages = (prompt, role) =>
  turn(prompt)
    .events.filter((e) => e.event === 'tolva:session-message' && e.payload.message?.role === role)
    .map((e) => e.payload);
// The archived entries in order: a user turn, then the reply to it.
const archived = (prompt, role) => {
  const list = recording.history.messages;
  const at = list.findIndex((m) => m.role === 'user' && JSON.stringify(m.content).includes(`prompt:${prompt} `));
  if (at < 0) throw new Error(`no archived turn ${prompt}`);
  return role === 'user' ? list[at] : list.slice(at + 1).find((m) => m.role === 'assistant');
};
const asText = (content) => (Array.isArray(content) ? content.map((b) => b.text ?? '').join('\n') : content);

const PROMPT = (name) => `prompt:${name} ${name}`;

const chatHistory = (prompt, role) => {
  const list = recording.chatHistory.messages;
  const at = list.findIndex((m) => m.role === 'user' && JSON.stringify(m.content).includes(`prompt:${prompt} `));
  return role === 'user' ? list[at] : list.slice(at + 1).find((m) => m.role === 'assistant');
};

// A scheduled task's run: the turn the gateway wrote for the task into the desktop chat, as
// it came live and as it is stored. Both pages show it as the task's: its name and its
// prompt, without the gateway's prefix and time line.
const taskRun = turn('task');
const taskUserContent = () =>
  taskRun.events.find((e) => e.event === 'tolva:session-message' && e.payload.message?.role === 'user').payload.message.content;
const TASK_SHOWN = { id: taskRun.task.id, name: taskRun.task.name, prompt: 'prompt:task 说一句早安' };

// `role` says whose turn the content is: the panel reads a reply's leading bracket as text.
export const CASES = [
  // Live replies: the chat event that ends the run.
  {
    name: 'a plain final reply',
    content: () => finalContent('plain'),
    character: { reply: '**Hello** from the loopback model.\n\n- one\n- two' },
    panel: { live: { text: '**Hello** from the loopback model.\n\n- one\n- two', thinking: '' } },
  },
  {
    name: 'a final reply whose thinking the gateway took out',
    content: () => finalContent('think'),
    character: { reply: 'The answer is 42.' },
    panel: { live: { text: 'The answer is 42.', thinking: '' } },
  },
  {
    name: 'a final reply of a reasoning model',
    content: () => finalContent('reasoning'),
    character: { reply: 'Two and two make four.' },
    panel: { live: { text: 'Two and two make four.', thinking: '' } },
  },
  {
    name: 'a final reply that is a JSON array',
    content: () => finalContent('json'),
    character: { reply: '[1, 2, 3]' },
    panel: { live: { text: '[1, 2, 3]', thinking: '' } },
  },
  {
    name: 'a final reply whose directive the gateway took out',
    content: () => finalContent('directive'),
    character: { reply: 'Sure, done.' },
    panel: { live: { text: 'Sure, done.', thinking: '' } },
  },

  // Stored user turns carry the gateway's envelope: the sender block and a time stamp.
  ...['plain', 'think', 'json'].map((name) => ({
    name: `the stored user turn "${name}" without its envelope`,
    role: 'user',
    content: () => archived(name, 'user').content,
    character: { archived: PROMPT(name) },
    panel: { live: { text: PROMPT(name), thinking: '' }, history: PROMPT(name) },
  })),
  // The same turn stored as text, and as its blocks in JSON text.
  {
    name: 'a stored user turn as plain text',
    role: 'user',
    content: () => asText(archived('plain', 'user').content),
    character: { archived: PROMPT('plain') },
    panel: { live: { text: PROMPT('plain'), thinking: '' }, history: PROMPT('plain') },
  },
  {
    name: 'a stored user turn as its blocks in JSON text',
    role: 'user',
    content: () => JSON.stringify(archived('plain', 'user').content),
    character: { archived: PROMPT('plain') },
    panel: { live: { text: PROMPT('plain'), thinking: '' }, history: PROMPT('plain') },
  },

  // Stored replies keep what the live events lost: thinking blocks and directives.
  {
    name: 'a stored reply with a thinking block',
    content: () => archived('think', 'assistant').content,
    character: { archived: 'The answer is 42.' },
    panel: {
      live: { text: 'The answer is 42.', thinking: 'The user wants a number.' },
      history: '<thinking>The user wants a number.</thinking>\nThe answer is 42.',
    },
  },
  {
    name: 'a stored reply with reasoning_content',
    content: () => archived('reasoning', 'assistant').content,
    character: { archived: 'Two and two make four.' },
    panel: {
      live: { text: 'Two and two make four.', thinking: 'First I add two and two.' },
      history: '<thinking>First I add two and two.</thinking>\nTwo and two make four.',
    },
  },
  {
    name: 'a stored reply with a reply directive',
    content: () => archived('directive', 'assistant').content,
    character: { archived: 'Sure, done.' },
    panel: { live: { text: 'Sure, done.', thinking: '' }, history: 'Sure, done.' },
  },
  // JSON-shaped text that is no list of blocks is shown as written.
  {
    name: 'a stored reply that is a JSON array',
    content: () => archived('json', 'assistant').content,
    character: { archived: '[1, 2, 3]' },
    panel: { live: { text: '[1, 2, 3]', thinking: '' }, history: '[1, 2, 3]' },
  },
  {
    name: 'a JSON array as text content',
    content: () => asText(archived('json', 'assistant').content),
    character: { reply: '[1, 2, 3]', archived: '[1, 2, 3]' },
    panel: { live: { text: '[1, 2, 3]', thinking: '' }, history: '[1, 2, 3]' },
  },
  {
    name: 'a stored reply as its blocks in JSON text',
    content: () => JSON.stringify(archived('think', 'assistant').content),
    character: { reply: 'The answer is 42.', archived: 'The answer is 42.' },
    panel: {
      live: { text: 'The answer is 42.', thinking: 'The user wants a number.' },
      history: '<thinking>The user wants a number.</thinking>\nThe answer is 42.',
    },
  },
  {
    name: 'a final reply with inline reasoning the gateway passed on',
    content: () => finalContent('channel'),
    character: {
      reply: '<|channel>thought\nChecking the clock.<channel|>It is noon.',
      inline: { text: 'It is noon.', thinking: 'Checking the clock.' },
    },
    panel: {
      live: { text: '<|channel>thought\nChecking the clock.<channel|>It is noon.', thinking: '' },
      inline: { text: 'It is noon.', thinking: 'Checking the clock.' },
    },
  },
  {
    name: 'a stored reply with inline reasoning',
    content: () => archived('channel', 'assistant').content,
    character: { archived: 'It is noon.' },
    panel: { history: '<|channel>thought\nChecking the clock.<channel|>It is noon.' },
  },
  // A reply whose text is JSON of blocks stays that text: only content itself is unwrapped.
  {
    name: 'a reply that writes content blocks as JSON',
    content: () => finalContent('blocks'),
    character: { reply: '[{"type":"text","text":"written as JSON"}]' },
    panel: { live: { text: '[{"type":"text","text":"written as JSON"}]', thinking: '' } },
  },

  // Session messages, once subscribed: the user's turn as bare text, then as stored.
  {
    name: 'a user session message as bare text',
    role: 'user',
    content: () => sessionMessages('plain', 'user')[0].message.content,
    panel: { live: { text: PROMPT('plain'), thinking: '' } },
  },
  {
    name: 'a user session message as stored',
    role: 'user',
    content: () => sessionMessages('plain', 'user')[1].message.content,
    panel: { live: { text: PROMPT('plain'), thinking: '' } },
  },
  {
    name: 'an assistant session message with its thinking',
    content: () => sessionMessages('think', 'assistant')[0].message.content,
    character: { reply: 'The answer is 42.' },
    panel: { live: { text: 'The answer is 42.', thinking: 'The user wants a number.' } },
  },
  {
    name: 'an assistant session message with a directive',
    content: () => sessionMessages('directive', 'assistant')[0].message.content,
    character: { reply: '[[reply_to_current]] Sure, done.' },
    panel: { live: { text: 'Sure, done.', thinking: '' } },
  },

  // A task's turn: live, stored, and as its text alone.
  {
    name: "a task run's turn as it arrives",
    role: 'user',
    content: taskUserContent,
    character: { task: TASK_SHOWN },
    panel: { task: TASK_SHOWN },
  },
  {
    name: "a task run's turn as stored",
    role: 'user',
    content: () => archived('task', 'user').content,
    character: { task: TASK_SHOWN },
    panel: { task: TASK_SHOWN },
  },
  {
    name: "a task run's turn as plain text",
    role: 'user',
    content: () => asText(taskUserContent()),
    character: { task: TASK_SHOWN },
    panel: { task: TASK_SHOWN },
  },
  {
    name: 'the reply to a task run',
    content: () => archived('task', 'assistant').content,
    character: { archived: '早上好！今天也要加油。' },
    panel: { live: { text: '早上好！今天也要加油。', thinking: '' }, history: '早上好！今天也要加油。' },
  },
  // What a person typed that only looks like a tag stays theirs.
  {
    name: 'a user turn with a bracketed tag that is no task',
    role: 'user',
    content: () => '[cron] 是什么意思？',
    character: { task: null },
    panel: { task: null },
  },

  // chat.history: the gateway's own view, user turns already without their envelope.
  {
    name: 'a chat.history user turn',
    role: 'user',
    content: () => chatHistory('think', 'user').content,
    character: { archived: PROMPT('think') },
    panel: { history: PROMPT('think') },
  },
  {
    name: 'a chat.history task turn',
    role: 'user',
    content: () => chatHistory('task', 'user').content,
    character: { task: TASK_SHOWN },
    panel: { task: TASK_SHOWN },
  },
  {
    name: 'a chat.history reply with thinking',
    content: () => chatHistory('think', 'assistant').content,
    character: { archived: 'The answer is 42.' },
    panel: { history: '<thinking>The user wants a number.</thinking>\nThe answer is 42.' },
  },
];

// The whole archived history as each page lists it: [role, text] for the character window,
// [kind, text, thinking] for the panel; a task's turn is listed as "task:" and its name.
export const ARCHIVE = {
  character: [
    ['user', PROMPT('plain')],
    ['ai', '**Hello** from the loopback model.\n\n- one\n- two'],
    ['user', PROMPT('think')],
    ['ai', 'The answer is 42.'],
    ['user', PROMPT('reasoning')],
    ['ai', 'Two and two make four.'],
    ['user', PROMPT('json')],
    ['ai', '[1, 2, 3]'],
    ['user', PROMPT('directive')],
    ['ai', 'Sure, done.'],
    ['user', PROMPT('channel')],
    ['ai', 'It is noon.'],
    ['user', PROMPT('blocks')],
    ['ai', '[{"type":"text","text":"written as JSON"}]'],
    ['task:桌面晨报', 'prompt:task 说一句早安'],
    ['ai', '早上好！今天也要加油。'],
  ],
  panel: [
    ['user', PROMPT('plain'), ''],
    ['assistant', '**Hello** from the loopback model.\n\n- one\n- two', ''],
    ['user', PROMPT('think'), ''],
    ['assistant', 'The answer is 42.', 'The user wants a number.'],
    ['user', PROMPT('reasoning'), ''],
    ['assistant', 'Two and two make four.', 'First I add two and two.'],
    ['user', PROMPT('json'), ''],
    ['assistant', '[1, 2, 3]', ''],
    ['user', PROMPT('directive'), ''],
    ['assistant', 'Sure, done.', ''],
    ['user', PROMPT('channel'), ''],
    ['assistant', 'It is noon.', 'Checking the clock.'],
    ['user', PROMPT('blocks'), ''],
    ['assistant', '[{"type":"text","text":"written as JSON"}]', ''],
    ['task:桌面晨报', 'prompt:task 说一句早安', ''],
    ['assistant', '早上好！今天也要加油。', ''],
  ],
};

export { sessionMessages };
