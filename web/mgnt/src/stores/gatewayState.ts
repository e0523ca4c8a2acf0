// The gateway's state machine and the decision a full re-read takes, as plain functions.

export type GwState = 'scanning' | 'not-installed' | 'broken' | 'stopped' | 'starting' | 'restarting' | 'running';
export type WsState = 'disconnected' | 'connecting' | 'connected';

export const TRANSITIONS: Record<GwState, readonly GwState[]> = {
  scanning: ['not-installed', 'broken', 'starting', 'running', 'stopped'],
  'not-installed': ['scanning', 'starting'],
  broken: ['scanning', 'starting'],
  stopped: ['scanning', 'starting'],
  starting: ['running', 'stopped', 'broken'],
  restarting: ['running', 'stopped', 'broken'],
  running: ['scanning', 'stopped', 'restarting', 'starting'],
};

export function canTransition(from: GwState, to: GwState): boolean {
  return TRANSITIONS[from].includes(to);
}

import type { GatewayStatus } from '../api/commands.gen';

export type { GatewayStatus };

// What a re-read does with its three answers: go through the table ("transition"), set the
// state directly ("set"), or leave it.
export type RefreshDecision = { kind: 'transition' | 'set'; to: GwState } | { kind: 'none' };

export function refreshDecision(
  status: GatewayStatus | null,
  bootState: number,
  manualStop: boolean,
  startInProgress: boolean,
): RefreshDecision {
  if (status) {
    if (startInProgress) return status.running ? { kind: 'transition', to: 'running' } : { kind: 'none' };
    if (status.running) return { kind: 'transition', to: 'running' };
    if (status.issue) return { kind: 'transition', to: 'broken' };
    if (bootState === 1) return { kind: 'set', to: 'starting' };
    if (status.installed) return { kind: manualStop ? 'transition' : 'set', to: 'stopped' };
    return { kind: 'transition', to: 'not-installed' };
  }
  if (startInProgress) return { kind: 'none' };
  return bootState === 1 ? { kind: 'set', to: 'starting' } : { kind: 'transition', to: 'not-installed' };
}

// The state a quick status check implies.
export function statsDecision(status: GatewayStatus, startInProgress: boolean): GwState | null {
  if (startInProgress) return status.running ? 'running' : null;
  return status.running ? 'running' : status.installed ? 'stopped' : 'not-installed';
}

export interface SignalLook {
  level: 0 | 1 | 2 | 3;
  colour: 'gray' | 'amber' | 'red' | 'green';
  label: string;
  pulsing: boolean;
}

export function signalLook(gw: GwState, ws: WsState): SignalLook {
  if (gw === 'not-installed') return { level: 0, colour: 'gray', label: '网关未安装，点击前往安装', pulsing: false };
  if (gw === 'stopped') return { level: 0, colour: 'gray', label: '网关已停止，点击前往启动', pulsing: false };
  if (gw === 'broken') return { level: 0, colour: 'red', label: '网关异常，点击查看详情', pulsing: false };
  if (gw === 'scanning') return { level: 1, colour: 'gray', label: '正在检测网关状态…', pulsing: true };
  if (gw === 'starting' || gw === 'restarting') return { level: 1, colour: 'amber', label: '网关启动中，请稍候…', pulsing: true };
  if (ws === 'connected') return { level: 3, colour: 'green', label: '网关已连接', pulsing: false };
  if (ws === 'connecting') return { level: 2, colour: 'amber', label: '正在连接网关…', pulsing: true };
  return { level: 1, colour: 'red', label: '网关未连接，点击查看详情', pulsing: false };
}
