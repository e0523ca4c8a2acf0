// The task form's schedule: the kind of schedule, its fields, and the preview of what it means.
import { Button, Card, Input, Select } from '../../components/ui';
import { Field } from './FormField';
import { normalizeTime, type ScheduleFields, type ScheduleKind } from './schedule';

const KINDS: [ScheduleKind, string][] = [
  ['daily', '每天'],
  ['weekly', '每周'],
  ['once', '单次'],
  ['interval', '间隔'],
  ['custom', '自定义 Cron'],
];
const WEEKDAYS = [
  ['1', '周一'],
  ['2', '周二'],
  ['3', '周三'],
  ['4', '周四'],
  ['5', '周五'],
  ['6', '周六'],
  ['0', '周日'],
].map(([value, label]) => ({ value, label }));
const INTERVALS = [5, 10, 15, 30, 60, 120, 240, 720, 1440].map((n) => ({ value: String(n), label: `${n} 分钟` }));
const HOURS = Array.from({ length: 24 }, (_, i) => String(i).padStart(2, '0')).map((h) => ({ value: h, label: `${h} 时` }));
const MINUTES = Array.from({ length: 60 }, (_, i) => String(i).padStart(2, '0')).map((m) => ({ value: m, label: `${m} 分` }));

function TimePicker({ value, onChange }: { value: string; onChange(v: string): void }) {
  const [h, m] = normalizeTime(value).split(':');
  return (
    <div className="flex items-center gap-2" data-time-picker>
      <Select className="w-24" value={h} onValueChange={(v) => onChange(`${v}:${m}`)} options={HOURS} />
      <span>:</span>
      <Select className="w-24" value={m} onValueChange={(v) => onChange(`${h}:${v}`)} options={MINUTES} />
    </div>
  );
}

export function ScheduleCard({
  sched,
  set,
  preview,
}: {
  sched: ScheduleFields;
  set(patch: Partial<ScheduleFields>): void;
  preview: string;
}) {
  return (
    <Card className="space-y-4 p-4">
      <div className="text-xs font-semibold text-muted-foreground">执行计划</div>
      <div className="flex flex-wrap gap-2">
        {KINDS.map(([kind, label]) => (
          <Button
            key={kind}
            size="sm"
            variant={sched.kind === kind ? 'default' : 'secondary'}
            data-kind={kind}
            aria-pressed={sched.kind === kind}
            onClick={() => set({ kind })}
          >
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
        <Field label="每天执行时间">
          <TimePicker value={sched.dailyTime} onChange={(v) => set({ dailyTime: v })} />
        </Field>
      ) : null}
      {sched.kind === 'weekly' ? (
        <Field label="每周执行">
          <div className="flex items-center gap-3">
            <div data-weekday>
              <Select className="w-24" value={sched.weekday} options={WEEKDAYS} onValueChange={(v) => set({ weekday: v })} />
            </div>
            <TimePicker value={sched.weeklyTime} onChange={(v) => set({ weeklyTime: v })} />
          </div>
        </Field>
      ) : null}
      {sched.kind === 'interval' ? (
        <Field label="每隔多少分钟执行">
          <div data-interval>
            <Select
              className="w-40"
              value={sched.intervalMinutes}
              options={
                INTERVALS.some((o) => o.value === sched.intervalMinutes)
                  ? INTERVALS
                  : [{ value: sched.intervalMinutes, label: `${sched.intervalMinutes} 分钟` }, ...INTERVALS]
              }
              onValueChange={(v) => set({ intervalMinutes: v })}
            />
          </div>
        </Field>
      ) : null}
      {sched.kind === 'custom' ? (
        <Field label="Cron 表达式">
          <Input
            value={sched.customExpr}
            onChange={(e) => set({ customExpr: e.target.value })}
            placeholder="例如 0 9 * * *"
            data-custom-expr
          />
        </Field>
      ) : null}
      <p className="text-sm" data-schedule-preview>
        预览：<b>{preview || '（未填写）'}</b>
      </p>
    </Card>
  );
}
