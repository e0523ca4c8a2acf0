// The first-run wizard: install the gateway, add a model, set up a channel.
import { useEffect, useState, type ReactNode } from 'react';
import { Button } from '../../components/ui';
import { cn } from '../../lib/cn';
import { useGatewayStore } from '../../stores/gatewayStore';
import { useOperationStore } from '../../stores/operationStore';
import { ChannelSetup } from '../channels';
import { ChatIcon, CheckIcon, DownloadIcon, ModelIcon } from '../../components/icons';
import { ModelForm, type FormHandle } from '../models';
import { InstallCard } from './InstallCard';

const STEPS = [
  { label: '下载安装', icon: <DownloadIcon /> },
  { label: '配置模型', icon: <ModelIcon /> },
  { label: '配置通道', icon: <ChatIcon /> },
];

export function nextStep(step: number, done: Set<number>): { step: number; done: Set<number> } {
  const d = new Set(done);
  d.add(step);
  return { step: Math.min(step + 1, 3), done: d };
}

export function InstallWizard({
  onComplete,
  initialStep = 1,
  force = false,
}: {
  onComplete(): void;
  initialStep?: number;
  force?: boolean;
}) {
  const [step, setStep] = useState(initialStep);
  const [done, setDone] = useState<Set<number>>(() => new Set(Array.from({ length: initialStep - 1 }, (_, i) => i + 1)));
  const [handle, setHandle] = useState<FormHandle | null>(null);
  const hasModels = useGatewayStore((s) => s.models.length > 0);
  const [channelActive, setChannelActive] = useState(false);

  useEffect(() => {
    const ops = useOperationStore.getState();
    ops.startOp('安装向导进行中…', { showOverlay: false });
    return () => useOperationStore.getState().endOp();
  }, []);

  const finish = (s: number) => {
    const n = nextStep(s, done);
    setDone(n.done);
    setStep(n.step);
    if (s === 1) {
      const gw = useGatewayStore.getState();
      void gw.refresh().then(
        () => undefined,
        () => undefined,
      );
      gw.startGateway().catch(() => {});
    }
  };

  const saving = handle?.saving ?? false;
  return (
    <div className="flex flex-col gap-6 px-7 py-4" data-wizard data-step={step}>
      <div className="flex items-start justify-center" data-step-bar>
        {STEPS.map((s, i) => {
          const n = i + 1;
          const isDone = done.has(n);
          const current = n === step;
          return (
            <div key={s.label} className="flex items-start">
              <div
                className="flex w-20 flex-col items-center gap-1"
                data-wizard-step={n}
                data-state={isDone ? 'done' : current ? 'current' : 'other'}
              >
                <span
                  className={cn(
                    'flex h-8 w-8 items-center justify-center rounded-full border text-sm',
                    isDone && 'border-success bg-success-container text-success',
                    current && !isDone && 'border-primary bg-primary/15 text-primary shadow-[0_0_10px] shadow-primary/40',
                    !isDone && !current && 'border-border',
                  )}
                >
                  {isDone ? <CheckIcon /> : s.icon}
                </span>
                <span
                  className={cn(
                    'text-xs',
                    isDone && 'opacity-75',
                    current && !isDone && 'font-semibold text-primary',
                    !isDone && !current && 'opacity-40',
                  )}
                >
                  {s.label}
                </span>
              </div>
              {i < 2 && <span className={cn('mt-4 h-px w-16', isDone ? 'bg-success' : 'bg-border')} />}
            </div>
          );
        })}
      </div>
      {step === 1 && <InstallCard force={force} onDone={() => finish(1)} />}
      {step === 2 && (
        <div className="flex flex-col gap-4">
          <p className="text-sm text-muted-foreground">粘贴 API Key 后将自动验证，选择用于驱动 AI Agent 的模型。</p>
          <div className={cn(saving && 'pointer-events-none opacity-50')}>
            <ModelForm hideSaveButton onHandleChange={setHandle} onSaved={() => finish(2)} />
          </div>
          <Footer
            left={
              hasModels ? (
                <Button variant="link" disabled={saving} onClick={() => finish(2)} data-skip>
                  跳过
                </Button>
              ) : null
            }
            right={
              <Button data-next disabled={!handle?.canSave || saving} onClick={() => handle?.handleSave()}>
                {saving ? handle?.saveStep || '保存中…' : '下一步 →'}
              </Button>
            }
          />
        </div>
      )}
      {step === 3 && (
        <div className="flex flex-col gap-4" data-channel-step>
          {channelActive ? null : (
            <div>
              <h3 className="font-heading font-bold">配置通道</h3>
              <p className="text-sm text-muted-foreground">
                通道是 AI Agent 与用户对话的入口。<b>只需配置一个</b>即可开始使用，其余可以之后在管理面板中添加。
              </p>
            </div>
          )}
          <ChannelSetup hideNav autoStartSetup onComplete={onComplete} onActiveChange={setChannelActive} />
          {channelActive ? null : (
            <Footer
              left={
                <Button variant="link" onClick={onComplete} data-skip>
                  跳过
                </Button>
              }
              right={
                <Button onClick={onComplete} data-finish>
                  完成设置
                </Button>
              }
            />
          )}
        </div>
      )}
    </div>
  );
}

function Footer({ left, right }: { left: ReactNode; right: ReactNode }) {
  return (
    <div className="mt-4 flex items-center justify-between border-t border-muted pt-4">
      <div>{left}</div>
      <div>{right}</div>
    </div>
  );
}
