// The models to add once the key is good: typed in by hand for an endpoint without a model
// list, otherwise ticked from what the provider offers.
import type { ReactNode } from 'react';
import { Input, Textarea } from '../../components/ui';
import { cn } from '../../lib/cn';
import { contextFigure, isConfigured, searchModels, withoutProvider, type CatalogModel } from './catalog';

export function ManualModelIds({ apiType, text, onText }: { apiType: 'openai' | 'anthropic'; text: string; onText(text: string): void }) {
  return (
    <div className="flex flex-col gap-1 text-sm" data-manual>
      <span>模型 ID（手动输入）</span>
      <Textarea
        rows={2}
        data-field="manual-ids"
        value={text}
        placeholder={apiType === 'anthropic' ? 'claude-sonnet-4-5, claude-haiku-4-5' : 'gpt-4o, gpt-4o-mini'}
        onChange={(e) => onText(e.target.value)}
      />
      <span className="text-xs text-muted-foreground">
        检测到 {apiType === 'anthropic' ? 'Anthropic' : 'OpenAI'} 兼容端点，但无 /models 路由，请手动填写要使用的模型 ID（多个用逗号分隔）
      </span>
    </div>
  );
}

export function ModelChoice({
  providerId,
  offered,
  selected,
  onToggle,
  search,
  onSearch,
  configuredKeys,
}: {
  providerId: string;
  offered: CatalogModel[];
  selected: string[];
  onToggle(id: string, on: boolean): void;
  search: string;
  onSearch(text: string): void;
  configuredKeys: string[];
}) {
  const shownModels = offered.length > 10 ? searchModels(offered, search) : offered;
  return (
    <div className="flex flex-col gap-1" data-model-choice>
      <div className="flex items-center justify-between text-sm">
        <span>选择模型</span>
        <span className="text-xs text-muted-foreground">
          {shownModels.length}/{offered.length}
        </span>
      </div>
      {offered.length > 10 && <Input placeholder="搜索模型名称或 ID…" value={search} onChange={(e) => onSearch(e.target.value)} />}
      <div className="flex max-h-72 flex-col overflow-auto">
        {shownModels.map((m) => {
          const done = isConfigured(providerId, m.id, configuredKeys);
          const on = selected.includes(m.id);
          return (
            <label
              key={m.id}
              data-model-option={m.id}
              className={cn('flex items-start gap-2 py-1.5', done && 'pointer-events-none opacity-40')}
            >
              <input type="checkbox" checked={on} disabled={done} onChange={() => onToggle(m.id, on)} />
              <span className="min-w-0">
                <span className="flex flex-wrap items-center gap-1 text-sm">
                  {m.name}
                  {m.reasoning && <Tag>推理</Tag>}
                  {m.tags?.includes('free') && <Tag>免费</Tag>}
                  {m.tags?.includes('coding') && <Tag>编程</Tag>}
                  {done && <Tag>已配置</Tag>}
                </span>
                <span className="block text-[11px] text-muted-foreground">
                  {[
                    m.contextWindow > 0 ? `${contextFigure(m.contextWindow)} 上下文` : null,
                    m.input?.includes('image') ? '文本+图片' : '文本',
                    m.cost && m.cost.input > 0 ? `$${m.cost.input}/${m.cost.output} per Mtok` : null,
                  ]
                    .filter(Boolean)
                    .join(' · ')}
                </span>
              </span>
            </label>
          );
        })}
      </div>
      {selected.length > 0 && (
        <div className="text-xs text-muted-foreground" data-selection-summary>
          已选 {selected.length} 个，首选模型: {withoutProvider(selected[0])}
        </div>
      )}
    </div>
  );
}

function Tag({ children }: { children: ReactNode }) {
  return <span className="rounded bg-muted px-1 text-[10px] text-muted-foreground">{children}</span>;
}
