// Which provider the model form shows: the configured primary model's at first, and the
// user's own pick once there is one.
import { useEffect, useRef, useState } from 'react';
import type { ModelEntry } from '../../stores/gatewayStore';
import { providerPart, type Provider, type ProviderGroup } from './catalog';

export function useProviderSelection(
  providers: Provider[],
  groups: ProviderGroup[],
  models: ModelEntry[],
  configuredKeys: string[],
  loading: boolean,
) {
  const [groupId, setGroupId] = useState('');
  const [providerId, setProviderId] = useState('');
  // The selection follows the configured primary model. A background refresh that hands
  // over an equal list must not reset a form being filled, so the key is compared.
  const selectionKey = JSON.stringify([
    providers.map((p) => p.id),
    groups.map((g) => g.id),
    configuredKeys,
    models.find((m) => m.is_default)?.key,
  ]);
  // A provider the user picked stays picked while it is offered: lists that change under
  // the form (a refresh of the models, the catalogue arriving late) do not take it away.
  // (A ref: the click can land between a render and this effect's run for it.)
  const pickedByUser = useRef<string | null>(null);
  useEffect(() => {
    if (loading) return;
    if (pickedByUser.current !== null && providers.some((p) => p.id === pickedByUser.current)) return;
    pickedByUser.current = null;
    const primary = models.find((m) => m.is_default);
    const part = primary ? providerPart(primary.key) : null;
    const p = part ? providers.find((x) => x.id === part) : undefined;
    if (p) {
      setGroupId(p.group ?? p.id);
      setProviderId(p.id);
    } else if (groups.length > 0) {
      setGroupId(groups[0].id);
      setProviderId(groups[0].variants[0].id);
    } else {
      setGroupId('custom');
      setProviderId('custom');
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [selectionKey, loading]);

  const pickGroup = (g: ProviderGroup) => {
    pickedByUser.current = g.variants[0].id;
    setGroupId(g.id);
    setProviderId(g.variants[0].id);
  };
  const pickVariant = (id: string) => {
    pickedByUser.current = id;
    setProviderId(id);
  };
  return { groupId, providerId, pickGroup, pickVariant };
}
