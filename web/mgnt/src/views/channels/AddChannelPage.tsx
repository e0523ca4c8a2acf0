// The page reached from the status page's channel card.
import { useEffect, useState } from 'react';
import { useNavigate, useSearchParams } from 'react-router';
import { Button } from '../../components/ui';
import { PageHeader } from '../../components/PageHeader';
import { useGatewayStore } from '../../stores/gatewayStore';
import { toast } from '../../stores/toastStore';
import { ChannelSetup } from '../../features/channels';

export function AddChannelPage() {
  const navigate = useNavigate();
  const [params] = useSearchParams();
  const channels = useGatewayStore((s) => s.channels);
  const refreshStats = useGatewayStore((s) => s.refreshStats);
  const [active, setActive] = useState(false);

  useEffect(() => {
    void refreshStats();
  }, [refreshStats]);

  const complete = async () => {
    await refreshStats();
    toast('通道配置成功');
    navigate('/status');
  };
  return (
    <div className="flex min-h-0 flex-1 flex-col" data-add-channel>
      <PageHeader>添加通道</PageHeader>
      <div className="min-h-0 flex-1 overflow-auto px-5 pb-4">
        <ChannelSetup
          hideNav
          initialChannelId={params.get('channelId') ?? undefined}
          configuredChannelIds={channels.filter((c) => c.status === 'connected').map((c) => c.id)}
          onActiveChange={setActive}
          onComplete={() => void complete()}
        />
      </div>
      {active ? null : (
        <footer className="flex shrink-0 border-t border-muted px-5 py-3">
          <Button variant="ghost" onClick={() => navigate('/status')}>
            ← 返回
          </Button>
        </footer>
      )}
    </div>
  );
}
