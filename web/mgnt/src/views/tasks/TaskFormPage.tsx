// The new/edit page of a scheduled task.
import { useEffect, useState } from 'react';
import { useNavigate, useParams } from 'react-router';
import { errorText, invoke } from '../../api/tolva';
import { Button, Card, ConfirmDialog, Input, Select, Textarea } from '../../components/ui';
import { PageHeader } from '../../components/PageHeader';
import { Spinner } from '../../components/Spinner';
import { toast } from '../../stores/toastStore';
import { Field } from './FormField';
import { ScheduleCard } from './ScheduleCard';
import { NONE, buildCronExpr, buildAtIso, defaultSchedule, scheduleOfTask, scheduleText, type ScheduleFields } from './schedule';
import { useDeliveryChoice } from './useDeliveryChoice';

// What the form is waiting for; any of them locks the form.
interface Pending {
  loading: boolean;
  saving: boolean;
  toggling: boolean;
  deleting: boolean;
}

// A fresh form for every task: nothing of one task's edit may linger into another's.
export function TaskFormRoute() {
  const { taskId } = useParams();
  return <TaskFormPage key={taskId ?? '\u0000new'} />;
}

export function TaskFormPage() {
  const { taskId } = useParams();
  const editing = taskId !== undefined;
  const navigate = useNavigate();

  const [pending, setPending] = useState<Pending>({ loading: editing, saving: false, toggling: false, deleting: false });
  const mark = (patch: Partial<Pending>) => setPending((p) => ({ ...p, ...patch }));
  const { loading, saving, toggling, deleting } = pending;
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [name, setName] = useState('');
  const [message, setMessage] = useState('');
  const [enabled, setEnabled] = useState(true);
  const delivery = useDeliveryChoice(loading);
  const { norm, target } = delivery;
  const [sched, setSched] = useState<ScheduleFields>(() => defaultSchedule());

  const busy = loading || saving || toggling || deleting;
  const set = (patch: Partial<ScheduleFields>) => setSched((s) => ({ ...s, ...patch }));

  useEffect(() => {
    if (!editing) return;
    let gone = false;
    invoke('list_cron_tasks')
      .then((list) => {
        if (gone) return;
        const task = Array.isArray(list) ? list.find((t) => t?.id === taskId) : undefined;
        if (!task) {
          toast('未找到要编辑的任务', 'error');
          navigate('/status');
          return;
        }
        setName(task.name ?? '');
        setMessage((task.message ?? '').trim());
        setEnabled(task.enabled !== false);
        delivery.takeTask(task);
        setSched(scheduleOfTask(task));
        mark({ loading: false });
      })
      .catch((error) => {
        if (gone) return;
        toast(errorText(error), 'error');
        navigate('/status');
      });
    return () => {
      gone = true;
    };
  }, [editing, taskId]); // eslint-disable-line react-hooks/exhaustive-deps

  const schedule = scheduleText(sched);
  const canSave = name.trim() !== '' && message.trim() !== '' && schedule !== '' && norm !== '' && !busy;

  async function save() {
    if (!canSave) return;
    mark({ saving: true });
    const once = sched.kind === 'once';
    const account = delivery.accountId.trim() || null;
    const args = {
      name: name.trim(),
      schedule: once ? '' : buildCronExpr(sched).trim(),
      at: once ? buildAtIso(sched.onceDate, sched.onceTime) : null,
      channel: norm,
      to: target.trim() || null,
      accountId: account,
      message: message.trim(),
    };
    try {
      if (editing) {
        await invoke('edit_cron_task', { id: taskId, ...args });
        toast('定时任务已更新');
      } else {
        await invoke('add_cron_task', args);
        toast('定时任务已创建');
      }
      navigate('/status');
    } catch (error) {
      toast(errorText(error), 'error');
    } finally {
      // Also after a success: the router applies navigations as transitions, so leaving and
      // coming straight back can land in one render that keeps this form mounted.
      mark({ saving: false });
    }
  }

  async function toggle() {
    if (!taskId) return;
    mark({ toggling: true });
    try {
      const item = await invoke('set_cron_task_enabled', { id: taskId, enabled: !enabled });
      const now = item?.enabled !== false;
      setEnabled(now);
      toast(now ? '任务已启动' : '任务已暂停');
    } catch (error) {
      toast(errorText(error), 'error');
    } finally {
      mark({ toggling: false });
    }
  }

  async function remove() {
    if (!taskId) return;
    setConfirmDelete(false);
    mark({ deleting: true });
    try {
      await invoke('remove_cron_task', { id: taskId });
      toast('定时任务已删除');
      navigate('/status');
    } catch (error) {
      toast(errorText(error), 'error');
    } finally {
      mark({ deleting: false });
    }
  }

  return (
    <div className="flex min-h-0 flex-1 flex-col" data-task-form={editing ? 'edit' : 'create'}>
      <PageHeader>{editing ? '编辑定时任务' : '添加定时任务'}</PageHeader>
      {/* Below the window's drag strip, which covers the header row. */}
      {editing ? (
        <div className="flex shrink-0 justify-end gap-2 px-5 pb-3 text-sm">
          <Button size="sm" variant="destructive" disabled={busy || !taskId} onClick={() => setConfirmDelete(true)} data-task-delete>
            {deleting ? (
              <>
                <Spinner className="h-3.5 w-3.5" />
                删除中…
              </>
            ) : (
              '删除任务'
            )}
          </Button>
          <Button size="sm" variant="secondary" disabled={busy || !taskId} onClick={toggle} data-task-toggle>
            {toggling ? (
              <>
                <Spinner className="h-3.5 w-3.5" />
                切换中…
              </>
            ) : enabled ? (
              '暂停任务'
            ) : (
              '启动任务'
            )}
          </Button>
        </div>
      ) : null}
      <div className="min-h-0 flex-1 overflow-auto px-5 pb-4">
        <fieldset disabled={busy} className="space-y-4">
          <Card className="space-y-4 p-4">
            <Field label="任务名称">
              <Input value={name} onChange={(e) => setName(e.target.value)} placeholder="例如：每日工作摘要" data-task-name />
            </Field>
            <Field label="任务消息">
              <Textarea
                rows={4}
                value={message}
                onChange={(e) => setMessage(e.target.value)}
                placeholder="输入给 agent 的任务指令，例如：总结昨天所有群消息并输出待办"
                data-task-message
              />
            </Field>
            <div className="grid grid-cols-2 gap-3">
              <Field label="投递通道">
                <div data-task-channel>
                  <Select
                    value={delivery.channelValue}
                    options={delivery.channelOpts}
                    onValueChange={(v) => {
                      if (v !== NONE) delivery.setChannel(v);
                    }}
                  />
                </div>
              </Field>
              <Field label="投递对象（可选）">
                <div data-task-target>
                  <Select
                    value={target.trim() || NONE}
                    options={delivery.targetOpts}
                    onValueChange={(v) => delivery.setTarget(v === NONE ? '' : v)}
                  />
                </div>
              </Field>
            </div>
            {delivery.channelsLoading ? (
              <p className="text-xs text-muted-foreground" data-task-channels-loading>
                正在读取已配置的通道…
              </p>
            ) : delivery.channelsError ? (
              <p className="text-xs text-destructive" data-task-channels-error>
                {delivery.channelsError}。现在只能投递到 Tolva，其他通道读取成功后才能选择。
              </p>
            ) : null}
            <p className="text-xs text-muted-foreground" data-task-target-hint>
              {delivery.targetsLoading
                ? '正在加载历史投递对象...'
                : target.trim()
                  ? '已选择历史投递对象。'
                  : '未指定投递对象，将按通道默认路由。'}
            </p>
          </Card>
          <ScheduleCard sched={sched} set={set} preview={schedule} />
        </fieldset>
      </div>
      <footer className="flex shrink-0 justify-between border-t border-muted px-5 py-3">
        <Button variant="ghost" disabled={saving || toggling} onClick={() => navigate('/status')}>
          ← 返回
        </Button>
        <Button disabled={!canSave} onClick={save} data-task-save>
          {saving ? (
            <>
              <Spinner className="h-3.5 w-3.5" />
              保存中…
            </>
          ) : editing ? (
            '保存修改'
          ) : (
            '创建任务'
          )}
        </Button>
      </footer>
      {confirmDelete ? (
        <ConfirmDialog
          title="删除定时任务"
          msg="确定删除当前任务吗？此操作无法撤销。"
          confirmLabel="删除"
          onConfirm={remove}
          onCancel={() => setConfirmDelete(false)}
        />
      ) : null}
    </div>
  );
}
