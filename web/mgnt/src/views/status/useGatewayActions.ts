// Starting, stopping, restarting and upgrading the gateway from the status page, with the
// one action under way so its button can say so.
import { useState } from 'react';
import { errorText } from '../../api/tolva';
import { useGatewayStore } from '../../stores/gatewayStore';
import { toast } from '../../stores/toastStore';

export type Acting = null | 'stop' | 'start' | 'restart';

export function useGatewayActions() {
  const [acting, setActing] = useState<Acting>(null);
  const store = useGatewayStore.getState;
  const runAction = async (kind: Exclude<Acting, null>, action: () => Promise<void>, done: string) => {
    setActing(kind);
    try {
      await action();
      toast(done);
    } catch (error) {
      toast(errorText(error), 'error');
    } finally {
      setActing(null);
    }
  };
  const start = () => runAction('start', () => store().startGateway(), '网关已启动');
  const stop = () => runAction('stop', () => store().stopGateway(), '网关已停止');
  const restart = () => runAction('restart', () => store().restartGateway(), '网关已重启');
  const upgrade = async () => {
    setActing('start');
    try {
      await store().upgradeGateway();
      await store().refresh();
    } catch (error) {
      // An upgrade that fails says so instead of leaving the old version silently.
      toast(errorText(error), 'error');
    } finally {
      setActing(null);
    }
  };
  return { acting, start, stop, restart, upgrade };
}
