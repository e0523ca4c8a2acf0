import { Fragment, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { errorText, invoke } from '../../api/tolva';
import { trackEvent } from '../../api/maker';
import { ArrowDownIcon } from '../../components/icons';
import { PageHeader } from '../../components/PageHeader';
import { useChatStore } from '../../stores/chatStore';
import { toast } from '../../stores/toastStore';
import { AssistantBubble, Avatar, Dots, SystemLine, TaskTurn, UserBubble } from './Bubbles';
import { ChatInput } from './ChatInput';
import { dividerText, needsDivider } from './timeDivider';

export const WINDOW_STEP = 20;
const STICK_PX = 300;
const FOLLOW_PX = 400;

const itemTs = (it: { kind: string; ts?: number; segment?: { ts: number } }) => (it.kind === 'assistant' ? it.segment!.ts : it.ts!);

export function ChatView() {
  const items = useChatStore((s) => s.items);
  const turn = useChatStore((s) => s.currentTurn);
  const queue = useChatStore((s) => s.chatQueue);
  const isStreaming = useChatStore((s) => s.isStreaming);
  const waitingLabel = useChatStore((s) => s.waitingLabel);
  const contextTokens = useChatStore((s) => s.contextTokens);
  const decisions = useChatStore((s) => s.resolvedApprovals);
  const contexts = useChatStore((s) => s.approvalContextById);

  const listRef = useRef<HTMLDivElement>(null);
  const markerRef = useRef<HTMLDivElement>(null);
  const [shown, setShown] = useState(WINDOW_STEP);
  const prevCount = useRef(items.length);
  const stick = useRef(true);
  const [showJump, setShowJump] = useState(false);
  const growFrom = useRef<number | null>(null);

  useEffect(() => {
    const store = useChatStore.getState();
    void store.loadHistory();
    void store.loadResolvedApprovals();
    trackEvent('page.view', { page: 'chat' });
  }, []);

  // A shorter conversation (a reset, a new history) starts the window afresh.
  useEffect(() => {
    if (items.length < prevCount.current) setShown(WINDOW_STEP);
  }, [items.length]);

  const start = Math.max(0, items.length - shown);
  const visibleItems = items.slice(start);
  // The marker exists only while older items are hidden; its observer follows that alone.
  const hasOlder = start > 0;

  useEffect(() => {
    const list = listRef.current;
    const marker = markerRef.current;
    if (!list || !marker) return undefined;
    const observer = new IntersectionObserver(
      (entries) => {
        if (!entries.some((e) => e.isIntersecting)) return;
        growFrom.current = list.scrollHeight;
        setShown((n) => Math.min(n + WINDOW_STEP, useChatStore.getState().items.length));
      },
      { root: list, threshold: 0 },
    );
    observer.observe(marker);
    return () => observer.disconnect();
  }, [hasOlder]);

  // Coming back to the chat starts at its newest item. This runs before the marker above the
  // window is observed, so the marker is out of view on arrival and older items load only
  // when the user scrolls up to them.
  useLayoutEffect(() => {
    const list = listRef.current;
    if (list) list.scrollTop = list.scrollHeight;
  }, []);

  // Keep what the user looked at in place when older items are added above it.
  useLayoutEffect(() => {
    const list = listRef.current;
    const before = growFrom.current;
    if (!list || before === null) return;
    growFrom.current = null;
    requestAnimationFrame(() => {
      list.scrollTop += list.scrollHeight - before;
    });
  }, [shown]);

  const scrollToBottom = () => {
    const list = listRef.current;
    if (list) list.scrollTop = list.scrollHeight;
  };

  useEffect(() => {
    const countChanged = items.length !== prevCount.current;
    prevCount.current = items.length;
    if (!stick.current) return;
    requestAnimationFrame(() => {
      const list = listRef.current;
      if (!list) return;
      const distance = list.scrollHeight - list.scrollTop - list.clientHeight;
      if (countChanged || distance < FOLLOW_PX || turn || queue.length) scrollToBottom();
    });
  }, [items, turn, queue]);

  const onScroll = () => {
    const list = listRef.current;
    if (!list) return;
    stick.current = list.scrollHeight - list.scrollTop - list.clientHeight < STICK_PX;
    setShowJump(!stick.current);
  };

  const onClick = (e: React.MouseEvent) => {
    const target = e.target as HTMLElement;
    const copy = target.closest('.code-copy') as HTMLButtonElement | null;
    if (copy) {
      e.preventDefault();
      const code = copy.closest('.code-block')?.querySelector('pre code')?.textContent ?? '';
      navigator.clipboard
        ?.writeText(code)
        .then(() => {
          copy.textContent = '已复制';
          setTimeout(() => {
            copy.textContent = '复制';
          }, 1500);
        })
        .catch(() => {});
      return;
    }
    const link = target.closest('a');
    if (link) {
      e.preventDefault();
      const href = link.getAttribute('href') ?? '';
      if (href.startsWith('http')) invoke('open_url', { url: href }).catch(() => {});
    }
  };

  const onMedia = (e: React.SyntheticEvent) => {
    const el = e.target as HTMLElement;
    if (el.tagName !== 'IMG') return;
    if (e.type === 'error') el.style.display = 'none';
    if (stick.current) scrollToBottom();
  };

  const send = (text: string) => {
    useChatStore
      .getState()
      .sendMessage(text)
      .catch((err) => toast(errorText(err), 'error'));
  };

  const rows: ReactNode[] = [];
  let prevTs: number | null = null;
  visibleItems.forEach((it, i) => {
    const ts = itemTs(it);
    const latest = !turn && i === visibleItems.length - 1;
    const key = it.kind === 'assistant' ? it.segment.id : it.id;
    rows.push(
      <Fragment key={`${key}_${start + i}`}>
        {needsDivider(prevTs, ts) ? (
          <div className="text-center text-[11px] text-muted-foreground" data-divider>
            {dividerText(ts)}
          </div>
        ) : null}
        {it.kind === 'user' && it.task ? (
          <TaskTurn name={it.task.name} text={it.text} latest={latest} />
        ) : it.kind === 'user' ? (
          <UserBubble text={it.text} latest={latest} />
        ) : it.kind === 'system' ? (
          <SystemLine text={it.text} />
        ) : (
          <AssistantBubble segment={it.segment} latest={latest} contextTokens={contextTokens} decisions={decisions} contexts={contexts} />
        )}
      </Fragment>,
    );
    prevTs = ts;
  });
  if (turn) {
    turn.segments.forEach((seg, i) =>
      rows.push(
        <AssistantBubble
          key={`turn_${seg.id}`}
          segment={seg}
          latest={i === turn.segments.length - 1}
          contextTokens={contextTokens}
          decisions={decisions}
          contexts={contexts}
        />,
      ),
    );
    if (turn.segments.length && turn.segments[turn.segments.length - 1].status === 'final') {
      rows.push(
        <div key="more" className="pl-9">
          <Dots />
        </div>,
      );
    }
  }
  if ((turn && !turn.segments.length) || (isStreaming && !turn)) {
    rows.push(
      <div key="waiting" className="flex items-start gap-2" data-waiting>
        <Avatar />
        <div className="flex items-center gap-2 rounded-lg bg-muted px-3 py-2 text-sm">
          <span>思考中</span>
          <Dots />
          {waitingLabel ? (
            <span className="tabular-nums text-xs text-muted-foreground" data-waiting-label>
              {waitingLabel}
            </span>
          ) : null}
          <button
            type="button"
            title="停止生成"
            aria-label="停止生成"
            className="ml-1 flex h-5 w-5 items-center justify-center rounded border border-border"
            onClick={() => void useChatStore.getState().abortChat()}
          >
            <span className="block h-2 w-2 bg-foreground" />
          </button>
        </div>
      </div>,
    );
  }
  queue.forEach((q) => {
    rows.push(<UserBubble key={`q_${q.id}`} text={q.text} latest />);
    rows.push(
      <div key={`qw_${q.id}`} className="flex items-start gap-2 opacity-70" data-queued>
        <Avatar />
        <div className="flex items-center gap-2 rounded-lg bg-muted px-3 py-2 text-sm">
          <span>排队中</span>
          <Dots />
        </div>
      </div>,
    );
  });

  const empty = !items.length && !turn;
  return (
    <div className="relative flex min-h-0 flex-1 flex-col" data-chat-view>
      <PageHeader>与托托对话</PageHeader>
      <div
        ref={listRef}
        data-chat-list
        className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto px-5 py-4"
        onScroll={onScroll}
        onClick={onClick}
        onLoadCapture={onMedia}
        onErrorCapture={onMedia}
      >
        {empty ? (
          <div className="m-auto flex flex-col items-center gap-2 text-muted-foreground" data-chat-empty>
            <span className="text-2xl text-primary">✦</span>
            <span className="text-sm">发消息开始与托托对话</span>
          </div>
        ) : (
          <>
            {start > 0 ? <div ref={markerRef} className="h-px shrink-0" data-window-marker /> : null}
            {rows}
          </>
        )}
      </div>
      {showJump ? (
        <button
          type="button"
          aria-label="滚动到底部"
          className="absolute bottom-[96px] left-1/2 flex h-8 w-8 -translate-x-1/2 items-center justify-center rounded-full border border-border bg-card shadow"
          onClick={() => {
            stick.current = true;
            setShowJump(false);
            scrollToBottom();
          }}
        >
          <ArrowDownIcon />
        </button>
      ) : null}
      <ChatInput onSend={send} isStreaming={isStreaming} items={items} />
    </div>
  );
}
