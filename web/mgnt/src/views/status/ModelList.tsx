// The models card's list: which model is primary, switching to another and removing one.
import { useState } from 'react';
import { errorText, invoke } from '../../api/tolva';
import { Spinner } from '../../components/Spinner';
import { Button, ConfirmDialog } from '../../components/ui';
import { cn } from '../../lib/cn';
import { useGatewayStore, type ModelEntry } from '../../stores/gatewayStore';
import { toast } from '../../stores/toastStore';
import { Empty, Loading } from './CardPlaceholders';
import { Pill } from './Pill';

// `unreadable`: the configuration cannot be read, so an empty list says nothing of the models.
export function ModelList({ models, loaded, unreadable = false }: { models: ModelEntry[]; loaded: boolean; unreadable?: boolean }) {
  const [expanded, setExpanded] = useState(false);
  const [switching, setSwitching] = useState<string | null>(null);
  const [deleting, setDeleting] = useState(false);
  const [confirmKey, setConfirmKey] = useState<string | null>(null);
  if (models.length === 0)
    return (
      <div className="px-4 pb-3">
        {unreadable ? (
          <Empty text="网关配置文件读取失败，无法列出模型" />
        ) : loaded ? (
          <Empty text="尚未配置模型" />
        ) : (
          <Loading text="正在加载模型…" />
        )}
      </div>
    );
  const shown = expanded || models.length <= 3 ? models : models.slice(0, 3);
  const busy = switching !== null || deleting;

  const switchTo = async (key: string) => {
    setSwitching(key);
    try {
      await invoke('set_primary_model', { model: key });
      await useGatewayStore.getState().refreshStats();
      toast('模型已切换');
    } catch (error) {
      await useGatewayStore.getState().refreshStats();
      toast(errorText(error), 'error');
    } finally {
      setTimeout(() => setSwitching(null), 300);
    }
  };
  const remove = async (key: string) => {
    setDeleting(true);
    try {
      await invoke('remove_model', { model: key });
      await useGatewayStore.getState().refreshModels();
      toast('模型已删除');
    } catch (error) {
      toast(errorText(error), 'error');
    } finally {
      setDeleting(false);
    }
  };

  return (
    <div className={cn('px-4 pb-3', busy && 'pointer-events-none opacity-50')} data-model-list data-busy={busy}>
      {shown.map((m, i) => (
        <div key={m.key} data-model-row={m.key} className={cn('flex items-center gap-2 py-2', i > 0 && 'border-t border-muted')}>
          <span
            className={cn(
              'rounded px-1.5 py-0.5 text-[11px] font-bold',
              m.is_default ? 'bg-primary/15 text-primary' : 'bg-muted text-muted-foreground',
            )}
          >
            {m.is_default ? '主' : '其他'}
          </span>
          <span className="min-w-0 flex-1 truncate text-sm">{m.key}</span>
          <Pill tone={m.available ? 'ok' : 'error'}>{m.available ? '可用' : '未配置'}</Pill>
          {switching === m.key ? (
            <span className="flex items-center gap-1 text-xs">
              <Spinner />
              切换中
            </span>
          ) : m.is_default ? (
            <span className="text-xs text-muted-foreground">当前</span>
          ) : (
            <Button size="sm" variant="secondary" disabled={switching !== null} onClick={() => void switchTo(m.key)}>
              切换
            </Button>
          )}
          {switching === null && (
            <button
              type="button"
              title="删除模型"
              data-delete-model
              onClick={() => setConfirmKey(m.key)}
              className="px-1 text-muted-foreground/60 hover:text-destructive"
            >
              ×
            </button>
          )}
        </div>
      ))}
      {models.length > 3 && (
        <button type="button" data-model-more className="mt-1 text-xs text-primary" onClick={() => setExpanded(!expanded)}>
          {expanded ? '收起' : `显示更多（${models.length - 3}）`}
        </button>
      )}
      {confirmKey && (
        <ConfirmDialog
          title="删除模型"
          msg={`确定要删除「${confirmKey}」吗？删除后需要重新添加。`}
          confirmLabel="删除"
          onCancel={() => setConfirmKey(null)}
          onConfirm={() => {
            const k = confirmKey;
            setConfirmKey(null);
            void remove(k);
          }}
        />
      )}
    </div>
  );
}
