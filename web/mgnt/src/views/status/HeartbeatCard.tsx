// The card of the last heartbeats, with the way to the soul files they run from.
import { useNavigate } from 'react-router';
import { Button, Card, CardHeader } from '../../components/ui';
import { cn } from '../../lib/cn';
import { Empty } from './CardPlaceholders';
import { Pill } from './Pill';
import { heartbeatTime, type HeartbeatLogEntry } from './statusLogic';

export function HeartbeatCard({ heartbeats }: { heartbeats: HeartbeatLogEntry[] }) {
  const navigate = useNavigate();
  return (
    <Card data-card="heartbeats">
      <CardHeader
        title={
          <>
            灵魂心跳
            {heartbeats.length > 0 && (
              <span className="ml-2 text-[11px] font-normal text-muted-foreground">最近 {heartbeats.length} 次</span>
            )}
          </>
        }
        action={
          <Button size="sm" variant="ghost" title="编辑灵魂文件 SOUL.md" onClick={() => navigate('/soul')}>
            编辑灵魂
          </Button>
        }
      />
      <div className="px-4 pb-3">
        {heartbeats.length === 0 ? (
          <Empty text="网关启动后将自动记录" />
        ) : (
          heartbeats.map((h, i) => (
            <div key={i} data-heartbeat className="flex items-center gap-2 py-1.5 text-sm">
              <span className={cn('h-2 w-2 rounded-full', h.ok ? 'bg-success-foreground' : 'bg-destructive')} />
              <span className="flex-1 truncate">{h.label}</span>
              <span className="text-xs text-muted-foreground">{heartbeatTime(h.time)}</span>
              <Pill tone={h.ok ? 'ok' : 'error'}>{h.ok ? 'OK' : 'FAIL'}</Pill>
            </div>
          ))
        )}
      </div>
    </Card>
  );
}
