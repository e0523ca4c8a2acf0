// The chooser of a channel to install; the install panel of the chosen one replaces it.
import { useEffect, useState } from 'react';
import { Button, Card } from '../../components/ui';
import { cn } from '../../lib/cn';
import { CHANNEL_CATALOG, type CatalogChannel } from './catalog';
import { ChannelInstallPanel, ChannelLogo } from './ChannelInstallPanel';

type Id = CatalogChannel['id'];

export function ChannelSetup({
  onComplete,
  onBack,
  hideNav,
  initialChannelId,
  configuredChannelIds,
  onActiveChange,
  autoStartSetup,
}: {
  onComplete(): void;
  onBack?(): void;
  hideNav?: boolean;
  initialChannelId?: string;
  configuredChannelIds?: string[];
  onActiveChange?(active: boolean): void;
  autoStartSetup?: boolean;
}) {
  const [bound, setBound] = useState<Partial<Record<Id, true>>>({});
  const [open, setOpen] = useState<Id | null>(null);

  useEffect(() => {
    const c = CHANNEL_CATALOG.find((x) => x.id === initialChannelId);
    if (c?.ready) setOpen(c.id);
  }, [initialChannelId]);
  useEffect(() => {
    onActiveChange?.(open !== null);
  }, [open]); // eslint-disable-line react-hooks/exhaustive-deps

  if (open) {
    return (
      <ChannelInstallPanel
        key={open}
        channelId={open}
        autoStart={autoStartSetup}
        onBack={() => setOpen(null)}
        onBound={() => {
          setBound((b) => ({ ...b, [open]: true }));
          setOpen(null);
          // Without its own footer nothing else can finish the chooser: a bound channel does.
          if (hideNav) onComplete();
        }}
      />
    );
  }
  const anyBound = Object.keys(bound).length > 0;
  return (
    <div className="space-y-4" data-channel-setup>
      {anyBound ? (
        <div className="rounded-md bg-success-container p-3 text-sm text-success" data-bound-banner>
          通道配置成功，AI Agent 已就绪，可开始使用
        </div>
      ) : null}
      <div className="grid grid-cols-2 gap-3">
        {CHANNEL_CATALOG.map((c) => {
          const isBound = bound[c.id] === true;
          return (
            <Card
              key={c.id}
              data-channel-card={c.id}
              className={cn('flex items-center gap-3 p-4', isBound && 'border-success bg-success-container')}
            >
              <ChannelLogo channel={c} />
              <div className="min-w-0 flex-1">
                <div className="font-semibold">{c.name}</div>
                <div className="text-xs text-muted-foreground">{c.description}</div>
              </div>
              {isBound ? (
                <span className="rounded-full bg-success px-2.5 py-0.5 text-xs text-white">已绑定 ✓</span>
              ) : c.ready ? (
                <Button size="sm" onClick={() => setOpen(c.id)}>
                  {configuredChannelIds?.includes(c.id) ? '重装' : '安装'}
                </Button>
              ) : (
                <span className="rounded-full bg-muted px-2.5 py-0.5 text-xs text-muted-foreground opacity-60">即将支持</span>
              )}
            </Card>
          );
        })}
      </div>
      {hideNav ? null : (
        <div className="flex items-center justify-between pt-2">
          <Button variant="ghost" onClick={() => onBack?.()}>
            ← 上一步
          </Button>
          <div className="flex items-center gap-3">
            <Button variant="link" onClick={onComplete}>
              跳过此步骤
            </Button>
            <Button onClick={onComplete}>{anyBound ? '完成配置 ✓' : '完成设置'}</Button>
          </div>
        </div>
      )}
    </div>
  );
}
