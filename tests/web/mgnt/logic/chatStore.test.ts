import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { settle, stub } from './stub-env';
import { useChatStore, HELP_TEXT } from '@mgnt/stores/chatStore';
import { useGatewayStore } from '@mgnt/stores/gatewayStore';
import { listen } from '@mgnt/api/tolva';
import { isExpiredCard } from '@mgnt/views/chat/ApprovalCards';

// As the panel's start-up subscribes it.
void listen('tolva:ai-error', (p) => useChatStore.getState().ingestAiError(p));

const chat = () => useChatStore.getState();
const lines = () => chat().items.map((it) => (it.kind === 'assistant' ? `A:${it.segment.text}` : `${it.kind[0].toUpperCase()}:${it.text}`));
const agent = (runId: string, stream: string, data: object) =>
  chat().ingestAgentEvent({ runId, stream, data, sessionKey: 'agent:main:desktop-chat', ts: Date.now() });

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  chat().clearMessages();
  useChatStore.setState({ resolvedApprovals: {}, approvalContextById: {}, contextTokens: null });
  stub.state.sendFailure = null;
  stub.state.wsConnected = true;
  stub.clearCalls();
});
afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
});

// A send whose events the test plays by hand: the user item, then the run id.
async function sendAndSettle(text: string) {
  const done = chat().sendMessage(text);
  await settle();
  await done;
  await settle();
}

describe('sending', () => {
  it('waits with a ticking label, streams a reply and goes idle at the end', async () => {
    await sendAndSettle('你好');
    expect(stub.callsOf('send_message').map((c) => c.args)).toEqual([{ text: '你好', sessionKey: 'desktop-chat' }]);
    expect(lines()).toEqual(['U:你好']);
    expect(chat().isStreaming).toBe(true);
    expect(chat().waitingLabel).toBe('0.0s');
    vi.advanceTimersByTime(3000);
    expect(chat().waitingLabel).toBe('3.0s');
    vi.advanceTimersByTime(9200);
    expect(chat().waitingLabel).toBe('12s');
    const runId = chat().currentRunId!;
    expect(runId).toMatch(/^[0-9a-f-]{36}$|^run-/);
    agent(runId, 'lifecycle', { phase: 'start' });
    agent(runId, 'assistant', { delta: '你' });
    agent(runId, 'assistant', { delta: '好！' });
    expect(chat().currentTurn?.segments[0].text).toBe('你好！');
    agent(runId, 'lifecycle', { phase: 'end' });
    expect(lines()).toEqual(['U:你好', 'A:你好！']);
    expect(chat().isStreaming).toBe(false);
    expect(chat().waitingLabel).toBe('');
    expect(stub.callsOf('track_event').map((c) => c.args)).toEqual([{ event: 'chat.send', props: { sessionKey: 'desktop-chat' } }]);
  });

  it('queues while a reply runs and sends the next 60 ms after the turn closes', async () => {
    await sendAndSettle('one');
    const runId = chat().currentRunId!;
    await chat().sendMessage('two');
    expect(chat().chatQueue.map((q) => q.text)).toEqual(['two']);
    agent(runId, 'assistant', { delta: 'r1' });
    agent(runId, 'lifecycle', { phase: 'end' });
    expect(stub.callsOf('send_message')).toHaveLength(1);
    vi.advanceTimersByTime(60);
    await settle();
    expect(stub.callsOf('send_message').map((c) => c.args.text)).toEqual(['one', 'two']);
    expect(chat().chatQueue).toEqual([]);
    expect(lines()).toEqual(['U:one', 'A:r1', 'U:two']);
  });

  it('sends the same text twice in a row as two messages', async () => {
    await sendAndSettle('ok');
    agent(chat().currentRunId!, 'lifecycle', { phase: 'end' });
    chat().abortChat();
    await settle();
    await sendAndSettle('ok');
    expect(stub.callsOf('send_message').map((c) => c.args.text)).toEqual(['ok', 'ok']);
    expect(lines().filter((l) => l === 'U:ok')).toHaveLength(2);
  });

  // The native side tells a failed send twice, by its error event and by the command's
  // failure; the page shows it once, with the event's text (which names the send),
  // whichever of the two comes first.
  it.each([
    ['the event first', true],
    ['the failure first', false],
  ])('shows a failed send once and goes idle (%s)', async (_, eventFirst) => {
    const event = { id: 'm_1', error: '发送失败: Gateway WebSocket not connected', sessionKey: 'desktop-chat' };
    stub.handle('send_message', () => {
      if (eventFirst) chat().ingestAiError(event);
      throw 'Gateway WebSocket not connected';
    });
    await sendAndSettle('hi');
    if (!eventFirst) chat().ingestAiError(event);
    expect(lines()).toEqual(['U:hi', 'S:发送失败: Gateway WebSocket not connected']);
    expect(chat().isStreaming).toBe(false);
    expect(chat().waitingLabel).toBe('');
    // The next failure is a line of its own.
    await sendAndSettle('hi again');
    if (!eventFirst) chat().ingestAiError(event);
    expect(lines()).toEqual([
      'U:hi',
      'S:发送失败: Gateway WebSocket not connected',
      'U:hi again',
      'S:发送失败: Gateway WebSocket not connected',
    ]);
    stub.handle('send_message', null);
  });

  it('times out 180 s after the last event of the run, not after the send', async () => {
    await sendAndSettle('long job');
    const runId = chat().currentRunId!;
    vi.advanceTimersByTime(170000);
    agent(runId, 'lifecycle', { phase: 'start' });
    vi.advanceTimersByTime(100000);
    agent(runId, 'assistant', { delta: 'still working' });
    vi.advanceTimersByTime(179000);
    expect(chat().isStreaming).toBe(true);
    vi.advanceTimersByTime(1000);
    // The run's error is held back for 3 s like every run error.
    vi.advanceTimersByTime(3000);
    expect(lines()).toEqual(['U:long job', 'A:still working', 'S:请求超时，请重试']);
    expect(chat().isStreaming).toBe(false);
  });

  it('times out a send that never hears back', async () => {
    await sendAndSettle('hello?');
    vi.advanceTimersByTime(180000);
    expect(lines()).toEqual(['U:hello?', 'S:请求超时，请重试']);
    expect(chat().isStreaming).toBe(false);
  });
});

describe('run errors', () => {
  it('holds an error 3 s and drops it when the run starts again', async () => {
    agent('r', 'lifecycle', { phase: 'start' });
    agent('r', 'error', { reason: 'boom' });
    vi.advanceTimersByTime(2000);
    agent('r', 'lifecycle', { phase: 'start' });
    vi.advanceTimersByTime(5000);
    expect(lines()).toEqual([]);
    expect(chat().currentTurn?.runId).toBe('r');
  });

  it('shows the error after the reply when the run ends within the hold', () => {
    agent('r', 'lifecycle', { phase: 'start' });
    agent('r', 'assistant', { delta: 'partial' });
    agent('r', 'error', { reason: 'boom' });
    agent('r', 'lifecycle', { phase: 'end' });
    expect(lines()).toEqual(['A:partial']);
    vi.advanceTimersByTime(3000);
    expect(lines()).toEqual(['A:partial', 'S:Boom']);
  });
});

describe('slash commands', () => {
  it.each([
    ['/help', [`S:${HELP_TEXT}`], []],
    [
      '/approve abc12345 always',
      ['S:✓ 已永久允许 approval abc12345'],
      [{ method: 'exec.approval.resolve', params: { id: 'abc12345', decision: 'allow-always' } }],
    ],
    [
      '/APPROVE plugin:xyz9',
      ['S:✓ 已允许一次 approval plugin:xyz9'],
      [{ method: 'plugin.approval.resolve', params: { id: 'plugin:xyz9', decision: 'allow-once' } }],
    ],
    [
      '/deny abc12345',
      ['S:✓ 已拒绝 approval abc12345'],
      [{ method: 'exec.approval.resolve', params: { id: 'abc12345', decision: 'deny' } }],
    ],
    ['/approve', ['S:用法：/approve <id> [allow-once|allow-always|deny]'], []],
  ])('%s', async (text, expected, calls) => {
    await chat().sendMessage(text);
    await settle();
    expect(lines()).toEqual(expected);
    expect(stub.callsOf('gateway_ws_call').map((c) => c.args)).toEqual(calls);
    expect(stub.callsOf('send_message')).toEqual([]);
  });

  it('/reset clears the conversation and the queue and resets the session', async () => {
    await sendAndSettle('x');
    await chat().sendMessage('queued');
    await chat().sendMessage('/reset');
    await settle();
    expect(lines()).toEqual(['S:会话已重置']);
    expect(chat().chatQueue).toEqual([]);
    expect(chat().isStreaming).toBe(false);
    expect(stub.callsOf('reset_session').map((c) => c.args)).toEqual([{ sessionKey: 'desktop-chat' }]);
  });

  it('/think goes to the agent unchanged', async () => {
    await sendAndSettle('/think minimal');
    expect(stub.callsOf('send_message').map((c) => c.args.text)).toEqual(['/think minimal']);
  });
});

describe('echoes and history', () => {
  it('absorbs the native echo of its own message and shows a message from the character window', async () => {
    await sendAndSettle('mine');
    chat().ingestUserMessage({ id: 'x1', text: 'theirs', ts: 5, sessionKey: 'desktop-chat' });
    chat().ingestUserMessage({ id: 'x2', text: 'theirs', ts: 6, sessionKey: 'desktop-chat' });
    chat().ingestUserMessage({ id: 'x3', text: 'other chat', sessionKey: 'main' });
    expect(lines()).toEqual(['U:mine', 'U:theirs', 'U:theirs']);
  });

  // The real gateway's copies of a user's turn on a subscribed session: the text without an
  // id at once, then the stored form with its envelope when the run starts.
  const envelope = (text: string) =>
    'Sender (untrusted metadata):\n```json\n{\n  "label": "Tolva Desktop (openclaw-control-ui)",\n' +
    '  "id": "openclaw-control-ui"\n}\n```\n\n[Wed 2026-12-16 10:11 UTC] ' +
    text;
  const userCopies = (text: string, at: number) => {
    const base = { sessionKey: 'agent:main:desktop-chat', messageSeq: 0 };
    chat().ingestSessionMessage({ ...base, message: { role: 'user', content: text, timestamp: at + 5, __openclaw: { seq: 0 } } });
    vi.advanceTimersByTime(1700);
    chat().ingestSessionMessage({
      ...base,
      messageId: `id-${at}`,
      message: { role: 'user', content: [{ type: 'text', text: envelope(text) }], timestamp: at + 1710 },
    });
  };

  it('shows each message once whatever copies the gateway sends', async () => {
    for (const text of ['hello one', 'hello two']) {
      const at = Date.now();
      await sendAndSettle(text);
      const runId = chat().currentRunId!;
      userCopies(text, at);
      agent(runId, 'lifecycle', { phase: 'start' });
      agent(runId, 'assistant', { delta: `re: ${text}` });
      agent(runId, 'lifecycle', { phase: 'end' });
      vi.advanceTimersByTime(3000);
    }
    expect(lines()).toEqual(['U:hello one', 'A:re: hello one', 'U:hello two', 'A:re: hello two']);
  });

  it('a reload keeps what was typed in this session and its error lines, and the stored turns once', async () => {
    const t0 = Date.now();
    stub.state.sendFailure = 'Gateway WebSocket not connected';
    await sendAndSettle('typed while stopped');
    stub.state.sendFailure = null;
    vi.advanceTimersByTime(5000);
    await sendAndSettle('went through');
    const runId = chat().currentRunId!;
    agent(runId, 'assistant', { delta: 'done' });
    agent(runId, 'lifecycle', { phase: 'end' });
    const before = lines();
    expect(before).toEqual(['U:typed while stopped', 'S:发送失败: Gateway WebSocket not connected', 'U:went through', 'A:done']);
    stub.state.archive = {
      messages: [
        { role: 'user', content: 'older', timestamp: t0 - 60000 },
        { role: 'assistant', content: 'older reply', timestamp: t0 - 59000 },
        { role: 'user', content: [{ type: 'text', text: envelope('went through') }], timestamp: t0 + 5400 },
        { role: 'assistant', content: 'done', timestamp: t0 + 5600 },
      ],
    };
    const done = chat().loadHistory();
    await settle(20);
    await done;
    expect(lines()).toEqual(['U:older', 'A:older reply', ...before]);
    stub.state.archive = { messages: [] };
  });

  it('a reload shows a message the gateway took once, however late its turn was stamped', async () => {
    const t0 = Date.now();
    // The same text twice: the first send fails, the second goes through and waits behind a
    // slow turn, so the gateway stamps its stored copy a minute after the send.
    stub.state.sendFailure = 'Gateway WebSocket not connected';
    await sendAndSettle('again');
    stub.state.sendFailure = null;
    vi.advanceTimersByTime(1000);
    await sendAndSettle('again');
    vi.advanceTimersByTime(60000);
    const runId = chat().currentRunId!;
    agent(runId, 'assistant', { delta: 'late' });
    agent(runId, 'lifecycle', { phase: 'end' });
    const before = lines();
    expect(before).toEqual(['U:again', 'S:发送失败: Gateway WebSocket not connected', 'U:again', 'A:late']);
    stub.state.archive = {
      messages: [
        { role: 'user', content: [{ type: 'text', text: envelope('again') }], timestamp: t0 + 61000 },
        { role: 'assistant', content: 'late', timestamp: t0 + 61500 },
      ],
    };
    const done = chat().loadHistory();
    await settle(20);
    await done;
    expect(lines()).toEqual(before);
    stub.state.archive = { messages: [] };
  });

  it('a reload keeps a reply cut off by the end of the session, unless the history holds it', async () => {
    const t0 = Date.now();
    await sendAndSettle('slow story');
    const runId = chat().currentRunId!;
    vi.advanceTimersByTime(500);
    agent(runId, 'lifecycle', { phase: 'start' });
    agent(runId, 'assistant', { delta: '从前有座山，' });
    vi.advanceTimersByTime(1000);
    chat().onSessionLost();
    chat().onSessionUp();
    const before = lines();
    expect(before).toEqual(['U:slow story', 'A:从前有座山，', 'S:已中断']);
    const user = { role: 'user', content: [{ type: 'text', text: envelope('slow story') }], timestamp: t0 + 300 };
    for (const [stored, after] of [
      [[user], before],
      [
        [user, { role: 'assistant', content: '从前有座山，山里有座庙，', timestamp: t0 + 900 }],
        ['U:slow story', 'A:从前有座山，山里有座庙，'],
      ],
    ] as const) {
      stub.state.archive = { messages: stored };
      const done = chat().loadHistory();
      await settle(20);
      await done;
      expect(lines()).toEqual(after);
    }
    stub.state.archive = { messages: [] };
  });

  it('a message of the other window cut before its reply began is marked, and kept over a reload', async () => {
    const t0 = Date.now();
    const theirs = (id: string, text: string) => chat().ingestUserMessage({ id, text, ts: Date.now(), sessionKey: 'desktop-chat' });
    // Answered before the session ended: no mark.
    theirs('c1', 'answered');
    agent('r1', 'lifecycle', { phase: 'start' });
    agent('r1', 'assistant', { delta: '好的' });
    agent('r1', 'lifecycle', { phase: 'end' });
    // Its send failed: the error line says so, no mark.
    theirs('c2', 'refused');
    stub.emit('tolva:ai-error', { error: '发送失败: Gateway WebSocket not connected', sessionKey: 'desktop-chat' });
    await settle();
    vi.advanceTimersByTime(3000);
    chat().onSessionLost();
    chat().onSessionUp();
    expect(lines()).toEqual(['U:answered', 'A:好的', 'U:refused', 'S:发送失败: Gateway WebSocket not connected']);
    // Taken, and the gateway died before anything of its run came.
    vi.advanceTimersByTime(1000);
    theirs('c3', 'quiet story');
    expect(chat().isStreaming).toBe(false);
    chat().onSessionLost();
    const cut = lines();
    expect(cut.slice(-2)).toEqual(['U:quiet story', 'S:已中断']);
    // A session that ends again (a failed attempt to connect) marks nothing more.
    chat().onSessionLost();
    expect(lines()).toEqual(cut);
    chat().onSessionUp();
    const stored = [
      { role: 'user', content: 'answered', timestamp: t0 },
      { role: 'assistant', content: '好的', timestamp: t0 + 10 },
    ];
    // The gateway died before it stored the message, or after: it shows once, with the line.
    for (const archive of [stored, [...stored, { role: 'user', content: 'quiet story', timestamp: t0 + 40000 }]]) {
      stub.state.archive = { messages: archive };
      const done = chat().loadHistory();
      await settle(20);
      await done;
      expect(lines()).toEqual(['U:answered', 'A:好的', 'U:quiet story', 'S:已中断']);
    }
    stub.state.archive = { messages: [] };
  });

  it('loads the stored conversation, the context window and subscribes to the session', async () => {
    stub.state.archive = {
      messages: [
        { role: 'user', content: 'q', timestamp: 1000 },
        { role: 'assistant', content: [{ type: 'text', text: 'a' }], timestamp: 2000, usage: { input: 10, output: 5 } },
      ],
    };
    stub.state.sessions = { sessions: [{ key: 'desktop-chat', contextTokens: 64000 }] };
    const done = chat().loadHistory();
    await settle(20);
    await done;
    expect(lines()).toEqual(['U:q', 'A:a']);
    expect(chat().contextTokens).toBe(64000);
    expect(stub.callsOf('load_archived_history').map((c) => c.args)).toEqual([{ limit: 500 }]);
    expect(stub.callsOf('gateway_ws_call').map((c) => c.args)).toContainEqual({
      method: 'sessions.messages.subscribe',
      params: { key: 'desktop-chat' },
    });
    stub.state.archive = { messages: [] };
  });
});

describe('approvals', () => {
  it('records a decision, saves the whole map, and shows a failure as a line', async () => {
    stub.state.decisions = {};
    await chat().resolveApproval('abc12345-full', 'allow-once');
    await settle();
    expect(chat().resolvedApprovals['abc12345-full'].decision).toBe('allow-once');
    expect(Object.keys(stub.state.decisions)).toEqual(['abc12345-full']);
    stub.state.wsConnected = false;
    await chat().resolveApproval('zzzz9999', 'deny');
    expect(lines()).toEqual(['S:审批失败：Gateway WebSocket not connected']);
    expect(chat().resolvedApprovals.zzzz9999).toBeUndefined();
  });

  it('settles a request the gateway no longer knows, by its answer, its event or its list', async () => {
    useChatStore.setState({ expiredApprovals: {}, pendingApprovals: null });
    stub.state.approvals = { exec: [{ id: 'abcd1234-full', request: { command: 'make' } }], listed: true };
    // Its answer to a decision, from a card or a slash command.
    await chat().resolveApproval('gone0001', 'allow-once');
    await chat().sendMessage('/approve gone0002');
    expect(Object.keys(chat().expiredApprovals)).toEqual(['gone0001', 'gone0002']);
    expect(chat().resolvedApprovals).toEqual({});
    expect(lines()).toEqual(['S:审批失败：unknown or expired approval id', 'S:审批失败：unknown or expired approval id']);
    // A request that timed out there: no decision is recorded, the card settles.
    chat().onApprovalResolved({ kind: 'exec', payload: { id: 'late0003', decision: 'expired' } });
    expect(Object.keys(chat().expiredApprovals)).toEqual(['gone0001', 'gone0002', 'late0003']);
    // Its list: the exec requests it holds, with what they ask; a plugin list it could not
    // give leaves plugin cards alone.
    await chat().listPendingApprovals();
    expect(chat().pendingApprovals).toMatchObject({ exec: ['abcd1234-full'] });
    expect(chat().pendingApprovals?.plugin).toBeUndefined();
    expect(chat().approvalContextById['abcd1234-full']).toEqual({ kind: 'exec', label: 'make', detail: undefined });
    // No session, no list: what was known stays.
    const known = chat().pendingApprovals;
    stub.state.wsConnected = false;
    await chat().listPendingApprovals();
    expect(chat().pendingApprovals).toBe(known);
    stub.state.approvals = null;
  });

  it('judges a card by the list asked for after it was shown and by when the gateway started', () => {
    const pending = { at: 1000, exec: ['abcd1234-full'] };
    const cases: [string, number, Record<string, number>, typeof pending | null, number | null, boolean][] = [
      ['abcd1234', 500, {}, pending, null, false], // listed (a shortened id)
      ['dead0000', 500, {}, pending, null, true], // shown before the list, not in it
      ['dead0000', 1500, {}, pending, null, false], // shown after the list was asked for
      ['plugin:p1', 500, {}, pending, null, false], // its kind's list unknown
      ['dead0000', 500, {}, null, null, false], // no list at all
      ['gone0001', 5000, { 'gone0001-full': 1 }, null, null, true], // the gateway said so
      ['plugin:gone0001', 5000, { 'gone0001-full': 1 }, null, null, false], // another kind
      ['abcd1234', 500, {}, pending, 60000, true], // asked of a gateway before this one
      ['plugin:p1', 500, {}, null, 60000, true], // of either kind
      ['dead0000', 59500, {}, null, 60000, true], // a restart within a second of it
      ['dead0000', 70000, {}, null, 60000, false], // asked of this gateway
    ];
    for (const [id, shownAt, expired, listed, startedAt, want] of cases)
      expect(isExpiredCard(id, shownAt, expired, listed, startedAt), `${id} ${shownAt}`).toBe(want);
  });

  it('asks a gateway that cannot list nothing about the cards, and knows its start from the hello', async () => {
    useChatStore.setState({ expiredApprovals: {}, pendingApprovals: null, gatewayStartedAt: null });
    stub.state.archive = {
      messages: [{ role: 'assistant', content: '需要批准：/approve abc12345 allow-once', timestamp: Date.now() - 60000 }],
    };
    stub.state.approvals = { exec: [{ id: 'abc12345-6789', request: { command: 'ls' } }], plugin: [] };
    const done = chat().loadHistory();
    await settle(20);
    await done;
    await chat().loadResolvedApprovals();
    await settle(20);
    // Another connection's request: the gateway would only say it is gone, which proves nothing.
    expect(stub.callsOf('gateway_ws_call').filter((c) => c.args.method.includes('waitDecision'))).toEqual([]);
    expect(chat().expiredApprovals).toEqual({});
    expect(chat().pendingApprovals).toBeNull();
    for (const [hello, want] of [
      [{ snapshot: { uptimeMs: 3000 } }, Date.now() - 3000],
      [{ snapshot: { uptimeMs: '3000' } }, null],
      [{ snapshot: {} }, null],
      [null, null],
    ] as const) {
      chat().onHello(hello);
      expect(chat().gatewayStartedAt, JSON.stringify(hello)).toBe(want);
    }
    stub.state.archive = { messages: [] };
    stub.state.approvals = null;
  });

  it('follows resolved events except expired ones and keeps request labels', async () => {
    chat().onApprovalResolved({ kind: 'exec', payload: { id: 'abcd1234', decision: 'expired' } });
    expect(chat().resolvedApprovals).toEqual({});
    chat().onApprovalResolved({ kind: 'exec', payload: { id: 'abcd1234', decision: 'deny', ts: 77 } });
    expect(chat().resolvedApprovals).toEqual({ abcd1234: { decision: 'deny', ts: 77 } });
    chat().onApprovalRequested({ kind: 'exec', payload: { id: 'abcd1234', request: { command: 'rm -rf build', cwd: '/tmp' } } });
    chat().onApprovalRequested({ kind: 'plugin', payload: { id: 'plugin:p1', request: {} } });
    chat().onApprovalRequested({ kind: 'exec', payload: { id: 'nolabel', request: {} } });
    expect(chat().approvalContextById).toEqual({
      abcd1234: { kind: 'exec', label: 'rm -rf build', detail: 'cwd: /tmp' },
      'plugin:p1': { kind: 'plugin', label: '插件批准', detail: undefined },
    });
  });
});

describe('gateway actions', () => {
  const gw = () => useGatewayStore.getState();
  it('shares a start in flight and shows the real state after a failed stop', async () => {
    useGatewayStore.setState({ gwState: 'stopped', gwStartingAt: null });
    stub.state.gateway.running = false;
    const a = gw().startGateway();
    const b = gw().startGateway();
    expect(b).toBe(a);
    await settle(20);
    await a;
    expect(stub.callsOf('start_gateway')).toHaveLength(1);
    expect(gw().gwState).toBe('running');
    stub.handle('stop_gateway', () => {
      throw '停止失败：网关仍在运行';
    });
    const stop = gw()
      .stopGateway()
      .catch((e) => e);
    await settle(30);
    expect(await stop).toBe('停止失败：网关仍在运行');
    expect(gw().gwState).toBe('running');
  });

  // The launch start ends while the page is still subscribing, or a re-read's answers were
  // read before it ended: once the session is up the page shows the gateway running.
  it('a session that is up ends a launch start the page missed the end of', async () => {
    stub.state.gateway.running = true;
    useGatewayStore.setState({ gwState: 'starting', gwStartingAt: null, wsState: 'connected' });
    gw().onSessionUp();
    await settle(30);
    expect(gw().gwState).toBe('running');

    stub.state.gateway.running = false;
    stub.state.bootState = 1;
    useGatewayStore.setState({ gwState: 'running', gwStartingAt: null, wsState: 'connected' });
    const r = gw().refresh();
    await settle(30);
    await r;
    expect(gw().gwState).toBe('running');
    // Without a session the launch start is still under way.
    useGatewayStore.setState({ wsState: 'disconnected' });
    const again = gw().refresh();
    await settle(30);
    await again;
    expect(gw().gwState).toBe('starting');
    stub.state.bootState = 2;
  });

  it('lands in not-installed when the status check fails while nothing starts', async () => {
    stub.handle('check_gateway_status', () => {
      throw 'x';
    });
    useGatewayStore.setState({ gwState: 'running', gwStartingAt: null });
    stub.state.bootState = 0;
    const r = gw().refresh();
    await settle(30);
    await r;
    expect(gw().gwState).toBe('not-installed');
  });
});
