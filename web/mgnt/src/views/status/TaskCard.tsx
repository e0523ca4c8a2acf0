// The scheduled tasks card: each task's state, its edit link and a run (or retry) now.
import { useNavigate } from 'react-router';
import { Spinner } from '../../components/Spinner';
import { Button, Card, CardHeader } from '../../components/ui';
import { cn } from '../../lib/cn';
import type { GwState } from '../../stores/gatewayState';
import { Empty, Loading } from './CardPlaceholders';
import { Pill } from './Pill';
import { ErrorLines } from './ErrorLines';
import { failingTask, scheduleText, splitErrorText, taskState, type TaskItem } from './statusLogic';

// What the card says when it has no list to show because none could be read: the tasks
// are listed while the gateway runs, so a gateway that does not is the usual cause. Null
// while a listing may still come (the gateway runs, or is being looked at or started).
const ON_ITS_WAY: GwState[] = ['running', 'scanning', 'starting', 'restarting'];
export function unreadTasksText(gwState: GwState, error: string | null): string | null {
  if (error) return gwState === 'running' ? '无法读取定时任务' : '网关未连接，无法读取定时任务';
  return ON_ITS_WAY.includes(gwState) ? null : '网关未连接，无法读取定时任务';
}

export function TaskCard({
  taskList,
  taskError,
  gwState,
  runningTask,
  onRun,
}: {
  // null until a listing has answered.
  taskList: TaskItem[] | null;
  // The last listing's failure, null once one succeeded.
  taskError: string | null;
  gwState: GwState;
  runningTask: string | null;
  onRun(task: TaskItem): void;
}) {
  const navigate = useNavigate();
  const tasks = taskList ?? [];
  // A list read before (the gateway stopped since) is still the job store's; without one a
  // failed or impossible listing says so.
  const unread = taskList === null || taskError ? unreadTasksText(gwState, taskError) : null;
  return (
    <Card data-card="tasks">
      <CardHeader
        title={
          <>
            定时任务
            {tasks.some(failingTask) && (
              <span className="ml-2" data-task-alert>
                <Pill tone="error">异常</Pill>
              </span>
            )}
          </>
        }
        action={
          <Button size="sm" variant="ghost" onClick={() => navigate('/status/tasks/new')}>
            + 新建
          </Button>
        }
      />
      <div className="px-4 pb-3">
        {unread ? (
          <div className="flex flex-col items-center gap-1 py-6 text-sm text-muted-foreground" data-tasks-unread>
            {/* A failure that says in its own first line what went wrong is told in its words,
                the tool's below them; a bare one under the card's own sentence. A long text
                scrolls in the card. */}
            {taskError && splitErrorText(taskError).detail !== null ? (
              <ErrorLines
                text={taskError}
                className="flex flex-col items-center gap-1 text-center"
                detailClassName="max-h-24 overflow-y-auto text-xs"
                data-tasks-error
              />
            ) : (
              <>
                <span>{unread}</span>
                {taskError ? (
                  <span className="max-h-24 overflow-y-auto whitespace-pre-wrap text-xs [overflow-wrap:anywhere]" data-tasks-error>
                    {taskError}
                  </span>
                ) : null}
              </>
            )}
          </div>
        ) : taskList === null ? (
          <Loading text="正在加载定时任务…" />
        ) : tasks.length === 0 ? (
          <Empty text="暂无定时任务" />
        ) : (
          tasks.map((t) => {
            const st = taskState(t);
            const busy = runningTask === t.id;
            return (
              <div key={t.id} data-task={t.id} data-task-state={st.kind} className="flex items-center gap-2 py-1.5">
                <span
                  title={st.label}
                  className={cn(
                    'h-2 w-2 rounded-full',
                    st.kind === 'running' && 'mark-pulse bg-primary',
                    st.kind === 'paused' && 'bg-muted-foreground',
                    st.kind === 'error' && 'bg-destructive',
                  )}
                />
                <div className="min-w-0 flex-1">
                  <div className="truncate text-sm">{t.name}</div>
                  <div className="truncate text-xs text-muted-foreground">{`${t.lastRun ?? ''} · ${scheduleText(t.schedule)} · ${st.label}`}</div>
                </div>
                <Button
                  size="sm"
                  variant="ghost"
                  disabled={busy}
                  onClick={() => navigate(`/status/tasks/${encodeURIComponent(t.id)}/edit`)}
                >
                  编辑
                </Button>
                <Button
                  size="icon"
                  variant="ghost"
                  disabled={busy}
                  title={t.status === 'failed' ? '重试任务' : '立即执行任务'}
                  onClick={() => onRun(t)}
                >
                  {busy ? <Spinner /> : t.status === 'failed' ? '↻' : '▶'}
                </Button>
              </div>
            );
          })
        )}
      </div>
    </Card>
  );
}
