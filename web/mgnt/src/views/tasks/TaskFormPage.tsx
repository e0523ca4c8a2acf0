// The new/edit page of a scheduled task.
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useNavigate, useParams } from 'react-router';
import { errorText, invoke, invokeQuiet } from '../../api/tolva';
import { Button, Card, ConfirmDialog, Input, Select, Textarea } from '../../components/ui';
import { useToastStore } from '../../stores/toastStore';
import { cn } from '../../lib/cn';
import {
  NONE, buildCronExpr, buildAtIso, channelOptions, defaultSchedule, normaliseChannel, normaliseTime,
  scheduleOfTask, scheduleText, targetOptions, type Option, type ScheduleFields, type ScheduleKind,
} from './schedule';

const KINDS: [ScheduleKind, string][] = [
  ['daily', '每天'], ['weekly', '每周'], ['once', '单次'], ['interval', '间隔'], ['custom', '自定义 Cron'],
];
const WEEKDAYS = [['1', '周一'], ['2', '周二'], ['3', '周三'], ['4', '周四'], ['5', '周五'], ['6', '周六'], ['0', '周日']]
  .map(([value, label]) => ({ value, label }));
const INTERVALS = [5, 10, 15, 30, 60, 120, 240, 720, 1440].map((n) => ({ value: String(n), label: `${n} 分钟` }));
const HOURS = Array.from({ length: 24 }, (_, i) => String(i).padStart(2, '0')).map((h) => ({ value: h, label: `${h} 时` }));
const MINUTES = Array.from({ length: 60 }, (_, i) => String(i).padStart(2, '0')).map((m) => ({ value: m, label: `${m} 分` }));

export function Spinner({ className }: { className?: string }) {
  return <span aria-hidden className={cn('inline-block h-3.5 w-3.5 animate-spin rounded-full border-2 border-current border-t-transparent', className)} />;
}

function TimePicker({ value, onChange }: { value: string; onChange(v: string): void }) {
  const [h, m] = normaliseTime(value).split(':');
  return (
    <div className="flex items-center gap-2" data-time-picker>
      <Select className="w-24" value={h} onValueChange={(v) => onChange(`${v}:${m}`)} options={HOURS} />
      <span>:</span>
      <Select className="w-24" value={m} onValueChange={(v) => onChange(`${h}:${v}`)} options={MINUTES} />
    </div>
  );
}

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="block space-y-1.5">
      <span className="text-xs font-semibold text-muted-foreground">{label}</span>
      {children}
    </label>
  );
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
  const toast = useToastStore((s) => s.showToast);

  const [loading, setLoading] = useState(editing);
  const [saving, setSaving] = useState(false);
  const [toggling, setToggling] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [name, setName] = useState('');
  const [message, setMessage] = useState('');
  const [enabled, setEnabled] = useState(true);
  const [channel, setChannel] = useState('');
  const [accountId, setAccountId] = useState('');
  const [target, setTarget] = useState('');
  const [available, setAvailable] = useState<Option[] | null>(null);
  const [targets, setTargets] = useState<Option[]>([]);
  const [targetsLoading, setTargetsLoading] = useState(false);
  const [sched, setSched] = useState<ScheduleFields>(() => defaultSchedule());
  // The edited task's own channel, and whether its stored target is still to be kept.
  const ownChannel = useRef<string | null>(null);
  const keepTarget = useRef(false);

  const busy = loading || saving || toggling || deleting;
  const norm = normaliseChannel(channel);
  const set = (patch: Partial<ScheduleFields>) => setSched((s) => ({ ...s, ...patch }));

  useEffect(() => {
    let gone = false;
    invokeQuiet('list_available_delivery_channels', {}, []).then((list) => {
      if (!gone) setAvailable(Array.isArray(list) ? list : []);
    });
    return () => { gone = true; };
  }, []);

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
        const own = normaliseChannel(task.deliveryChannel ?? '');
        ownChannel.current = own;
        keepTarget.current = true;
        setChannel(own);
        setAccountId((task.deliveryAccountId ?? '').trim());
        setTarget((task.deliveryTo ?? '').trim());
        setSched(scheduleOfTask(task));
        setLoading(false);
      })
      .catch((error) => {
        if (gone) return;
        toast(errorText(error), 'error');
        navigate('/status');
      });
    return () => { gone = true; };
  }, [editing, taskId]); // eslint-disable-line react-hooks/exhaustive-deps

  // An unavailable choice gives way to the first offered channel, except the edited task's
  // own one: silently re-routing an existing task would change where its results go.
  useEffect(() => {
    if (!available || available.length === 0 || loading) return;
    if (available.some((a) => normaliseChannel(a.id) === norm)) return;
    if (norm !== '' && norm === ownChannel.current) return;
    setChannel(available[0].id);
  }, [available, norm, loading]);

  useEffect(() => {
    setTargets([]);
    if (keepTarget.current && norm === ownChannel.current) keepTarget.current = false;
    else setTarget('');
    if (!norm) return;
    let gone = false;
    setTargetsLoading(true);
    invokeQuiet('list_delivery_targets', { channel: norm }, []).then((list) => {
      if (gone) return;
      setTargets(Array.isArray(list) ? list : []);
      setTargetsLoading(false);
    });
    return () => { gone = true; setTargetsLoading(false); };
  }, [norm]);

  const schedule = scheduleText(sched);
  const canSave = name.trim() !== '' && message.trim() !== '' && schedule !== '' && norm !== '' && !busy;

  const channelOpts = useMemo(() => channelOptions(channel, available), [channel, available]);
  const channelValue = norm || available?.[0]?.id || NONE;
  const targetOpts = useMemo(() => targetOptions(target, targets), [target, targets]);

  async function save() {
    if (!canSave) return;
    setSaving(true);
    const once = sched.kind === 'once';
    const account = accountId.trim() || null;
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
      setSaving(false);
    }
  }

  async function toggle() {
    if (!taskId) return;
    setToggling(true);
    try {
      const item = await invoke('set_cron_task_enabled', { id: taskId, enabled: !enabled });
      const now = item?.enabled !== false;
      setEnabled(now);
      toast(now ? '任务已启动' : '任务已暂停');
    } catch (error) {
      toast(errorText(error), 'error');
    } finally {
      setToggling(false);
    }
  }

  async function remove() {
    if (!taskId) return;
    setConfirmDelete(false);
    setDeleting(true);
    try {
      await invoke('remove_cron_task', { id: taskId });
      toast('定时任务已删除');
      navigate('/status');
    } catch (error) {
      toast(errorText(error), 'error');
    } finally {
      setDeleting(false);
    }
  }

  const preview = schedule;
  return (
    <div className="flex min-h-0 flex-1 flex-col" data-task-form={editing ? 'edit' : 'create'}>
      <header className="flex h-12 shrink-0 items-center px-5 font-semibold">{editing ? '编辑定时任务' : '添加定时任务'}</header>
      {/* Below the window's drag strip, which covers the header row. */}
      {editing ? (
          <div className="flex shrink-0 justify-end gap-2 px-5 pb-3 text-sm">
            <Button size="sm" variant="destructive" disabled={busy || !taskId} onClick={() => setConfirmDelete(true)} data-task-delete>
              {deleting ? <><Spinner />删除中…</> : '删除任务'}
            </Button>
            <Button size="sm" variant="secondary" disabled={busy || !taskId} onClick={toggle} data-task-toggle>
              {toggling ? <><Spinner />切换中…</> : enabled ? '暂停任务' : '启动任务'}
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
              <Textarea rows={4} value={message} onChange={(e) => setMessage(e.target.value)} placeholder="输入给 agent 的任务指令，例如：总结昨天所有群消息并输出待办" data-task-message />
            </Field>
            <div className="grid grid-cols-2 gap-3">
              <Field label="投递通道">
                <div data-task-channel>
                  <Select value={channelValue} options={channelOpts} onValueChange={(v) => { if (v !== NONE) setChannel(v); }} />
                </div>
              </Field>
              <Field label="投递对象（可选）">
                <div data-task-target>
                  <Select value={target.trim() || NONE} options={targetOpts} onValueChange={(v) => setTarget(v === NONE ? '' : v)} />
                </div>
              </Field>
            </div>
            <p className="text-xs text-muted-foreground" data-task-target-hint>
              {targetsLoading ? '正在加载历史投递对象...' : target.trim() ? '已选择历史投递对象。' : '未指定投递对象，将按通道默认路由。'}
            </p>
          </Card>
          <Card className="space-y-4 p-4">
            <div className="text-xs font-semibold text-muted-foreground">执行计划</div>
            <div className="flex flex-wrap gap-2">
              {KINDS.map(([kind, label]) => (
                <Button key={kind} size="sm" variant={sched.kind === kind ? 'default' : 'secondary'} data-kind={kind} aria-pressed={sched.kind === kind} onClick={() => set({ kind })}>
                  {label}
                </Button>
              ))}
            </div>
            {sched.kind === 'once' ? (
              <Field label="单次执行时间">
                <div className="flex items-center gap-3">
                  <Input type="date" className="w-44" value={sched.onceDate} onChange={(e) => set({ onceDate: e.target.value })} data-once-date />
                  <TimePicker value={sched.onceTime} onChange={(v) => set({ onceTime: v })} />
                </div>
              </Field>
            ) : null}
            {sched.kind === 'daily' ? (
              <Field label="每天执行时间"><TimePicker value={sched.dailyTime} onChange={(v) => set({ dailyTime: v })} /></Field>
            ) : null}
            {sched.kind === 'weekly' ? (
              <Field label="每周执行">
                <div className="flex items-center gap-3">
                  <div data-weekday><Select className="w-24" value={sched.weekday} options={WEEKDAYS} onValueChange={(v) => set({ weekday: v })} /></div>
                  <TimePicker value={sched.weeklyTime} onChange={(v) => set({ weeklyTime: v })} />
                </div>
              </Field>
            ) : null}
            {sched.kind === 'interval' ? (
              <Field label="每隔多少分钟执行">
                <div data-interval>
                  <Select className="w-40" value={sched.intervalMinutes}
                    options={INTERVALS.some((o) => o.value === sched.intervalMinutes) ? INTERVALS : [{ value: sched.intervalMinutes, label: `${sched.intervalMinutes} 分钟` }, ...INTERVALS]}
                    onValueChange={(v) => set({ intervalMinutes: v })} />
                </div>
              </Field>
            ) : null}
            {sched.kind === 'custom' ? (
              <Field label="Cron 表达式">
                <Input value={sched.customExpr} onChange={(e) => set({ customExpr: e.target.value })} placeholder="例如 0 9 * * *" data-custom-expr />
              </Field>
            ) : null}
            <p className="text-sm" data-schedule-preview>
              预览：<b>{preview || '（未填写）'}</b>
            </p>
          </Card>
        </fieldset>
      </div>
      <footer className="flex shrink-0 justify-between border-t border-muted px-5 py-3">
        <Button variant="ghost" disabled={saving || toggling} onClick={() => navigate('/status')}>← 返回</Button>
        <Button disabled={!canSave} onClick={save} data-task-save>
          {saving ? <><Spinner />保存中…</> : editing ? '保存修改' : '创建任务'}
        </Button>
      </footer>
      {confirmDelete ? (
        <ConfirmDialog title="删除定时任务" msg="确定删除当前任务吗？此操作无法撤销。" confirmLabel="删除"
          onConfirm={remove} onCancel={() => setConfirmDelete(false)} />
      ) : null}
    </div>
  );
}
