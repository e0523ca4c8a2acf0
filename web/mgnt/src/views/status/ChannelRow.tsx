// One channel of the channels card, with the way to configure or reinstall it.
import { useState } from 'react';
import { useNavigate } from 'react-router';
import { Button, ConfirmDialog } from '../../components/ui';
import { cn } from '../../lib/cn';
import type { ChannelEntry } from '../../stores/gatewayStore';

const STATE_TEXT: Record<ChannelEntry['status'], string> = {
  loading: '读取中…',
  unread: '未能读取',
  'not-configured': '未配置',
  connected: '已连接',
};

export function ChannelRow({ channel }: { channel: ChannelEntry }) {
  const navigate = useNavigate();
  const [confirm, setConfirm] = useState(false);
  const connected = channel.status === 'connected';
  const go = () => navigate(`/status/add-channel?channelId=${encodeURIComponent(channel.id)}`);
  return (
    <div className="flex items-center gap-2 py-2" data-channel={channel.id}>
      <span className={cn('h-2 w-2 rounded-full', connected ? 'bg-success' : 'bg-border')} />
      <span className="flex-1 text-sm">{channel.name}</span>
      <span className="text-xs text-muted-foreground" data-channel-state={channel.status}>
        {STATE_TEXT[channel.status]}
      </span>
      <Button size="sm" variant="secondary" onClick={() => (connected ? setConfirm(true) : go())}>
        {connected ? '重装' : '配置'}
      </Button>
      {confirm && (
        <ConfirmDialog
          title="重装通道"
          msg="将进入通道重装流程并可能覆盖现有配置，确定继续吗？"
          confirmLabel="继续重装"
          onCancel={() => setConfirm(false)}
          onConfirm={() => {
            setConfirm(false);
            go();
          }}
        />
      )}
    </div>
  );
}
