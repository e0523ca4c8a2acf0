import { useState } from 'react';
import { WarningIcon } from '../../components/icons';
import { cn } from '../../lib/cn';
import { DECISION_OUTCOME, findContext, findDecision, isListed, type Decision, type Decisions } from '../../stores/chat/approvals';
import { useChatStore, type ApprovalContext, type PendingApprovals } from '../../stores/chatStore';

const shortId = (id: string) => (id.length > 12 ? id.slice(0, 8) : id);

// The gateway's start is the page's clock less the uptime its hello tells, late by the hello's
// way to the page and never early: a card of the old gateway was shown before the restart that
// ended it (a quick user's press comes within a second), one of the new gateway after its hello
// and a whole turn. No slack is needed on either side.

// A card the gateway can no longer answer: it said so, it did not list the request when
// asked after the card was shown, or it started after the card was shown.
export function isExpiredCard(
  id: string,
  shownAt: number,
  expired: Record<string, number>,
  pending: PendingApprovals | null,
  gatewayStartedAt: number | null = null,
): boolean {
  if (findDecision(expired, id) !== undefined) return true;
  if (gatewayStartedAt !== null && shownAt < gatewayStartedAt) return true;
  const listed = pending?.[id.startsWith('plugin:') ? 'plugin' : 'exec'];
  return !!pending && !!listed && shownAt < pending.at && !isListed(listed, id);
}

export function ApprovalCards({
  ids,
  shownAt,
  decisions,
  contexts,
  onResolve,
}: {
  ids: string[];
  // When the reply that names the ids came.
  shownAt: number;
  decisions: Decisions;
  contexts: Record<string, ApprovalContext>;
  onResolve(id: string, decision: Decision): Promise<void>;
}) {
  const expired = useChatStore((s) => s.expiredApprovals);
  const pending = useChatStore((s) => s.pendingApprovals);
  const startedAt = useChatStore((s) => s.gatewayStartedAt);
  const [busy, setBusy] = useState<string | null>(null);
  const press = async (id: string, decision: Decision) => {
    if (busy) return;
    setBusy(id);
    try {
      await onResolve(id, decision);
    } finally {
      setBusy(null);
    }
  };
  return (
    <div className="mt-2 flex flex-col gap-2 border-t border-border/40 pt-2">
      {ids.map((id) => {
        const record = findDecision(decisions, id);
        const context = findContext(contexts, id);
        const chip = (
          <span className="rounded bg-background/60 px-1.5 py-0.5 font-mono text-[11px]" data-approval-label>
            {context ? context.label : shortId(id)}
          </span>
        );
        if (record) {
          return (
            <div key={id} data-approval-card={id} data-decided={record.decision} className="flex items-center gap-2 text-xs">
              <span className={record.decision === 'deny' ? 'text-destructive' : 'text-success'} data-approval-outcome>
                {DECISION_OUTCOME[record.decision]}
              </span>
              {chip}
            </div>
          );
        }
        if (isExpiredCard(id, shownAt, expired, pending, startedAt)) {
          return (
            <div key={id} data-approval-card={id} data-decided="expired" className="flex items-center gap-2 text-xs">
              <span className="text-muted-foreground" data-approval-outcome>
                已过期
              </span>
              {chip}
            </div>
          );
        }
        const working = busy === id;
        const btn = (decision: Decision, label: string, cls: string) => (
          <button
            type="button"
            disabled={working}
            className={cn('rounded-md px-2.5 py-1 text-xs font-semibold disabled:opacity-50', cls)}
            onClick={() => void press(id, decision)}
          >
            {working ? '处理中…' : label}
          </button>
        );
        return (
          <div key={id} data-approval-card={id} className="flex flex-col gap-1.5 text-xs">
            <div className="flex items-center gap-2">
              <WarningIcon className="text-warning" />
              <span className="font-semibold">需要批准</span>
              {chip}
            </div>
            {context?.detail ? <div className="text-[11px] text-muted-foreground">{context.detail}</div> : null}
            <div className="flex gap-2">
              {btn('allow-once', '允许一次', 'bg-success-container text-success-foreground')}
              {btn('allow-always', '永久允许', 'bg-primary/20 text-primary')}
              {btn('deny', '拒绝', 'bg-destructive-container text-destructive')}
            </div>
          </div>
        );
      })}
    </div>
  );
}
