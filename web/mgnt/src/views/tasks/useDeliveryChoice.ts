// Where a task's results go: the channel, its account and the target, with the channels
// and past targets the native side offers for them.
import { useEffect, useMemo, useRef, useState } from 'react';
import { invoke, invokeQuiet } from '../../api/tolva';
import type { TaskItem } from '../../api/commands.gen';
import { NONE, OWN_CHAT, channelOptions, normalizeChannel, targetOptions, type Option } from './schedule';

export function useDeliveryChoice(loading: boolean) {
  const [channel, setChannel] = useState('');
  const [accountId, setAccountId] = useState('');
  const [target, setTarget] = useState('');
  const [available, setAvailable] = useState<Option[] | null>(null);
  const [targets, setTargets] = useState<Option[]>([]);
  const [targetsLoading, setTargetsLoading] = useState(false);
  // The edited task's own channel, and whether its stored target is still to be kept.
  const ownChannel = useRef<string | null>(null);
  const keepTarget = useRef(false);

  const norm = normalizeChannel(channel);
  // Until the configured channels are in, the own chat alone is offered: it needs no list.
  const offered = available ?? OWN_CHAT;

  // Why the configured channels could not be listed; the application's own chat is offered
  // all the same, so that the task can still be saved.
  const [channelsError, setChannelsError] = useState<string | null>(null);

  useEffect(() => {
    let gone = false;
    invoke('list_available_delivery_channels')
      .then((list) => {
        if (!gone) setAvailable(Array.isArray(list) ? list : []);
      })
      .catch((e: unknown) => {
        if (gone) return;
        setChannelsError(typeof e === 'string' && e !== '' ? e : '通道列表未能读取');
        setAvailable([{ id: 'tolva', name: 'Tolva' }]);
      });
    return () => {
      gone = true;
    };
  }, []);

  // An unavailable choice gives way to the first offered channel, except the edited task's
  // own one: silently re-routing an existing task would change where its results go.
  useEffect(() => {
    if (offered.length === 0 || loading) return;
    if (offered.some((a) => normalizeChannel(a.id) === norm)) return;
    if (norm !== '' && norm === ownChannel.current) return;
    setChannel(offered[0].id);
  }, [offered, norm, loading]);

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
    return () => {
      gone = true;
      setTargetsLoading(false);
    };
  }, [norm]);

  const takeTask = (task: TaskItem) => {
    const own = normalizeChannel(task.deliveryChannel ?? '');
    ownChannel.current = own;
    keepTarget.current = true;
    setChannel(own);
    setAccountId((task.deliveryAccountId ?? '').trim());
    setTarget((task.deliveryTo ?? '').trim());
  };

  const channelOpts = useMemo(() => channelOptions(channel, offered), [channel, offered]);
  const channelValue = norm || offered[0]?.id || NONE;
  const targetOpts = useMemo(() => targetOptions(target, targets), [target, targets]);

  const channelsLoading = available === null;
  return {
    norm,
    accountId,
    target,
    setChannel,
    setTarget,
    targetsLoading,
    channelOpts,
    channelValue,
    targetOpts,
    takeTask,
    channelsLoading,
    channelsError,
  };
}
