// The provider's choice: its group, the group's variants and the provider's endpoints.
import { GlobeIcon } from '../../components/icons';
import { cn } from '../../lib/cn';
import type { Provider, ProviderGroup } from './catalog';

export function ProviderGroups({
  groups,
  groupId,
  onPick,
}: {
  groups: ProviderGroup[];
  groupId: string;
  onPick(group: ProviderGroup): void;
}) {
  return (
    <div className="flex w-56 shrink-0 flex-col gap-1.5" data-provider-groups>
      {groups.map((g) => (
        <button
          key={g.id}
          type="button"
          data-group={g.id}
          aria-pressed={g.id === groupId}
          onClick={() => onPick(g)}
          className={cn(
            'flex items-center gap-2 rounded-md border px-2 py-2 text-left',
            g.id === groupId ? 'border-primary' : 'border-muted',
          )}
        >
          {g.logoData || g.logoUrl ? (
            <img src={g.logoData || g.logoUrl} alt="" className="h-7 w-7 rounded" />
          ) : (
            <span
              className="flex h-7 w-7 items-center justify-center rounded text-xs font-bold text-white"
              style={{ background: g.icon?.color }}
            >
              {g.icon?.text || g.name.charAt(0)}
            </span>
          )}
          <span className="min-w-0">
            <span className="block truncate text-sm font-semibold">{g.name}</span>
            <span className="block truncate text-[11px] text-muted-foreground">{g.tagline}</span>
          </span>
        </button>
      ))}
    </div>
  );
}

export function ProviderVariants({
  group,
  provider,
  providerId,
  endpointId,
  onPickVariant,
  onPickEndpoint,
}: {
  group: ProviderGroup | undefined;
  provider: Provider | null;
  providerId: string;
  endpointId: string | null;
  onPickVariant(id: string): void;
  onPickEndpoint(id: string): void;
}) {
  return (
    <>
      {group && group.variants.length > 1 && (
        <div className="flex flex-wrap gap-1.5" data-variants>
          {group.variants.map((v) => (
            <button
              key={v.id}
              type="button"
              aria-pressed={v.id === providerId}
              onClick={() => onPickVariant(v.id)}
              className={cn('rounded-full border px-3 py-1 text-xs', v.id === providerId ? 'border-primary text-primary' : 'border-muted')}
            >
              {v.groupLabel ?? v.name}
            </button>
          ))}
        </div>
      )}
      {group && group.variants.length > 1 && provider && provider.endpoints.length > 1 && <div className="h-px bg-muted" />}
      {provider && provider.endpoints.length > 1 && (
        <div className="flex flex-wrap gap-1.5" data-endpoints role="radiogroup">
          {provider.endpoints.map((e) => (
            <button
              key={e.id}
              type="button"
              role="radio"
              aria-checked={e.id === endpointId}
              onClick={() => onPickEndpoint(e.id)}
              className={cn('rounded-full border px-3 py-1 text-xs', e.id === endpointId ? 'border-primary text-primary' : 'border-muted')}
            >
              {e.region ? <GlobeIcon width={12} height={12} className="mr-1 inline-block align-[-1px]" /> : null}
              {e.label}
            </button>
          ))}
        </div>
      )}
    </>
  );
}
