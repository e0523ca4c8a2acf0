import { memo, useMemo, useState, type ReactNode } from 'react';
import { useNavigate } from 'react-router';
import { errorText } from '../../api/tolva';
import { cn } from '../../lib/cn';
import { extractApprovalIds, type Decision, type Decisions } from '../../stores/chat/approvals';
import { splitChannelThought } from '../../stores/chat/text';
import type { Segment } from '../../stores/chat/types';
import type { ApprovalContext } from '../../stores/chatStore';
import { useChatStore } from '../../stores/chatStore';
import { useGatewayStore } from '../../stores/gatewayStore';
import { toast } from '../../stores/toastStore';
import { ApprovalCards } from './ApprovalCards';
import { errorHint } from '../../../../shared/error-hints.js';
import { renderChatMarkdown } from './markdown';
import { chatErrorHint, isLongText, usageParts } from './replyExtras';

const NICKNAME = '托托';

export function Avatar() {
  return (
    <div className="flex h-7 w-7 shrink-0 items-center justify-center rounded-full bg-primary-dim text-xs font-semibold text-primary-foreground">
      {NICKNAME.charAt(0)}
    </div>
  );
}

export function Dots() {
  return (
    <span className="inline-flex items-center gap-1" data-dots>
      {[0, 1, 2].map((i) => (
        <span
          key={i}
          className="dot-bounce block h-1.5 w-1.5 rounded-full bg-muted-foreground"
          style={{ animationDelay: `${i * 0.16}s` }}
        />
      ))}
    </span>
  );
}

// A long text that starts cut off, with the button that opens or closes it.
function Collapsible({
  long,
  startCollapsed,
  fade,
  showLess = true,
  children,
}: {
  long: boolean;
  startCollapsed: boolean;
  fade: string;
  showLess?: boolean;
  children(collapsed: boolean): ReactNode;
}) {
  const [expanded, setExpanded] = useState<boolean | null>(null);
  const collapsed = long && (expanded === null ? startCollapsed : !expanded);
  return (
    <>
      <div className={cn('relative', collapsed && 'max-h-[180px] overflow-hidden')} data-collapsed={collapsed || undefined}>
        {children(collapsed)}
        {collapsed ? (
          <div
            className="pointer-events-none absolute inset-x-0 bottom-0 h-12"
            style={{ background: `linear-gradient(transparent, ${fade})` }}
          />
        ) : null}
      </div>
      {long && collapsed ? (
        <button type="button" className="mt-1 text-xs text-primary" onClick={() => setExpanded(true)}>
          展开全部
        </button>
      ) : long && showLess ? (
        <button type="button" className="mt-1 text-xs text-primary" onClick={() => setExpanded(false)}>
          收起
        </button>
      ) : null}
    </>
  );
}

export const UserBubble = memo(function UserBubble({ text, latest }: { text: string; latest: boolean }) {
  const long = isLongText(text);
  return (
    <div className="flex justify-end" data-item-kind="user">
      <div className="max-w-[72%] rounded-lg bg-primary-dim px-3 py-2 text-sm text-primary-foreground">
        <Collapsible long={long} startCollapsed={!latest} fade="var(--primary-dim)">
          {() => (
            <div className="selectable whitespace-pre-wrap break-words" data-user-text>
              {text}
            </div>
          )}
        </Collapsible>
      </div>
    </div>
  );
});

// A scheduled task's run: the gateway wrote the turn for the task, so it is shown as the
// task's, by its name, never as the user's own words.
export const TaskTurn = memo(function TaskTurn({ name, text, latest }: { name: string; text: string; latest: boolean }) {
  const long = isLongText(text);
  return (
    <div className="flex justify-center" data-item-kind="task">
      <div className="max-w-[80%] rounded-lg border border-border/60 bg-card px-3 py-2 text-sm">
        <div className="mb-1 text-xs font-medium text-muted-foreground" data-task-name>
          {name ? `定时任务 · ${name}` : '定时任务'}
        </div>
        <Collapsible long={long} startCollapsed={!latest} fade="var(--card)">
          {() => (
            <div className="selectable whitespace-pre-wrap break-words" data-task-prompt>
              {text}
            </div>
          )}
        </Collapsible>
      </div>
    </div>
  );
});

export function SystemLine({ text }: { text: string }) {
  const navigate = useNavigate();
  const hint = errorHint(text);
  return (
    <div className="flex justify-center" data-item-kind="system">
      <div className="selectable max-w-[80%] whitespace-pre-wrap rounded-md border border-border/40 bg-card/60 px-3 py-1.5 text-center text-xs text-muted-foreground">
        {text}
        {hint ? (
          <div className="mt-1 flex flex-wrap items-center justify-center gap-2 text-foreground" data-system-hint>
            <span>{hint.text}</span>
            {hint.action === 'status' ? (
              <button type="button" className="rounded bg-primary/20 px-2 py-0.5 text-primary" onClick={() => navigate('/status')}>
                前往运行状态
              </button>
            ) : null}
          </div>
        ) : null}
      </div>
    </div>
  );
}

const CURSOR = '<span class="blink-cursor" data-cursor>▍</span>';
export function withCursor(html: string): string {
  const m = html.match(/<\/(p|li|div|blockquote|h[1-6])>\s*$/);
  if (m && m.index !== undefined) return html.slice(0, m.index) + CURSOR + html.slice(m.index);
  return html + CURSOR;
}

function Thinking({ text, streaming, hasText }: { text: string; streaming: boolean; hasText: boolean }) {
  const [userOpen, setUserOpen] = useState<boolean | null>(null);
  const open = userOpen ?? streaming;
  return (
    <div className="mb-2 rounded-md border border-border/40 bg-background/30 text-xs" data-thinking>
      <button type="button" className="flex w-full items-center gap-1.5 px-2 py-1 text-muted-foreground" onClick={() => setUserOpen(!open)}>
        <span>✦</span>
        <span>{streaming && !hasText ? '思考中…' : '思考过程'}</span>
        <span className="ml-auto">{open ? '▾' : '▸'}</span>
      </button>
      {open ? (
        <div className="selectable whitespace-pre-wrap px-2 pb-2 text-muted-foreground" data-thinking-text>
          {text}
          {streaming ? <span className="blink-cursor">▍</span> : null}
        </div>
      ) : null}
    </div>
  );
}

export const AssistantBubble = memo(function AssistantBubble({
  segment,
  latest,
  contextTokens,
  decisions,
  contexts,
}: {
  segment: Segment;
  latest: boolean;
  contextTokens: number | null;
  decisions: Decisions;
  contexts: Record<string, ApprovalContext>;
}) {
  const navigate = useNavigate();
  const streaming = segment.status === 'streaming';
  const final = !streaming;
  const split = useMemo(() => splitChannelThought(segment.text), [segment.text]);
  const visible = split.text.trim();
  const thinking = segment.thinking || split.thinking;
  const html = useMemo(() => renderChatMarkdown(visible), [visible]);
  const approvalIds = useMemo(() => (final ? extractApprovalIds(visible) : []), [final, visible]);
  if (!visible && !thinking) return null;

  const long = final && isLongText(visible) && approvalIds.length === 0;
  const hint = final ? chatErrorHint(segment.text) : null;
  const usage = final ? usageParts(segment.metadata, contextTokens) : [];
  const resolveApproval = (id: string, d: Decision) => useChatStore.getState().resolveApproval(id, d);

  const act = () => {
    if (!hint) return;
    if (hint.action === 'think')
      void useChatStore
        .getState()
        .sendMessage('/think minimal')
        .catch(() => {});
    else if (hint.action === 'add-model') navigate('/status/add-model');
    else if (hint.action === 'restart') {
      useGatewayStore
        .getState()
        .restartGateway()
        .catch((e) => toast(errorText(e), 'error'));
    }
  };

  return (
    <div className="flex items-start gap-2" data-item-kind="assistant" data-segment-id={segment.id} data-segment-status={segment.status}>
      <Avatar />
      <div className="min-w-0 max-w-[72%] rounded-lg bg-muted px-3 py-2 text-sm">
        {thinking ? <Thinking text={thinking} streaming={streaming} hasText={Boolean(visible)} /> : null}
        <Collapsible long={long} startCollapsed={!latest} fade="var(--muted)">
          {(collapsed) => (
            <>
              {visible ? (
                <div
                  className="chat-md selectable"
                  data-reply-body
                  dangerouslySetInnerHTML={{ __html: streaming ? withCursor(html) : html }}
                />
              ) : null}
              {!collapsed && hint ? (
                <div className="mt-2 flex items-center gap-2 text-xs text-muted-foreground" data-hint>
                  <span>{hint.text}</span>
                  {hint.button ? (
                    <button type="button" className="rounded bg-primary/20 px-2 py-0.5 text-primary" onClick={act}>
                      {hint.button}
                    </button>
                  ) : null}
                </div>
              ) : null}
              {!collapsed && approvalIds.length ? (
                <ApprovalCards
                  ids={approvalIds}
                  shownAt={segment.ts}
                  decisions={decisions}
                  contexts={contexts}
                  onResolve={resolveApproval}
                />
              ) : null}
            </>
          )}
        </Collapsible>
        {usage.length ? (
          <div className="mt-1.5 flex flex-wrap gap-2 text-[11px] tabular-nums text-muted-foreground opacity-70" data-usage>
            {usage.map((p, i) => (
              <span key={i} className={p.tone === 'destructive' ? 'text-destructive' : p.tone === 'warning' ? 'text-warning' : undefined}>
                {p.text}
              </span>
            ))}
          </div>
        ) : null}
      </div>
    </div>
  );
});
