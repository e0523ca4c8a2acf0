import type { Metadata } from './usage';

export interface ToolCall {
  toolCallId: string;
  name: string;
  phase: 'start' | 'result';
  args?: unknown;
  result?: string;
  ts: number;
}

export interface Segment {
  id: string;
  status: 'streaming' | 'final';
  thinking: string;
  text: string;
  toolCalls: ToolCall[];
  metadata: Metadata;
  ts: number;
}

// A user item remembers which echoes of it have arrived (the native side's "user message"
// event, and how many of the gateway's copies), so that echoes are absorbed and a second,
// identical message the user really sent later is still shown.
export interface UserItem {
  kind: 'user';
  id: string;
  text: string;
  ts: number;
  echoed?: { native?: boolean; session?: number };
  // The gateway took the message (send_message answered): it is in the stored conversation
  // once the gateway starts its turn, however long that waits.
  accepted?: boolean;
  // A turn the gateway wrote for a scheduled task's run: shown as the task's, not the user's.
  task?: { id: string; name: string };
}
export interface SystemItem {
  kind: 'system';
  id: string;
  text: string;
  ts: number;
}
export interface AssistantItem {
  kind: 'assistant';
  segment: Segment;
}
export type ChatItem = UserItem | SystemItem | AssistantItem;

export interface Turn {
  runId: string;
  status: 'starting' | 'streaming' | 'final' | 'error' | 'aborted';
  startedAt: number;
  endedAt?: number;
  errorMessage?: string;
  segments: Segment[];
  draftSegmentId: string | null;
}

export type ChatEvent =
  | { type: 'user.append'; item: UserItem; source?: 'local' | 'session' }
  | { type: 'system.append'; item: SystemItem }
  | { type: 'history.replace'; items: ChatItem[] }
  | { type: 'history.clear' }
  | { type: 'lifecycle.start'; runId: string; ts: number }
  | { type: 'assistant.delta'; runId: string; delta: string; ts: number }
  | { type: 'thinking.delta'; runId: string; text: string; ts: number }
  | { type: 'tool.start'; runId: string; toolCallId: string; name: string; args?: unknown; ts: number }
  | { type: 'tool.result'; runId: string; toolCallId: string; result: string; ts: number }
  | { type: 'session.message'; runId?: string; messageId: string; text: string; thinking: string; metadata: Metadata; ts: number }
  | { type: 'lifecycle.end'; runId: string; ts: number }
  | { type: 'lifecycle.error'; runId: string; error: string; ts: number }
  | { type: 'error'; runId?: string; error: string; ts: number }
  | { type: 'abort'; runId?: string; ts: number }
  | { type: 'interrupt'; ts: number };

export interface ChatState {
  items: ChatItem[];
  currentTurn: Turn | null;
}
