// Generated from the command table by tools/contract/gen-contract.mjs; do not edit.
// Regenerate after changing a command or a record: ninja -C build/test contract-gen

import type { PageChannel } from './tolva';

export interface AppUpdate {
  version: string;
  currentVersion: string;
  date: string | null;
  body: string;
}

export interface ApprovalDecisionRecord {
  decision: string;
  ts: number;
  resolved_by?: string;
}

export interface ChannelStatus {
  id: string;
  configured: boolean;
}

export interface DeliveryChannelOption {
  id: string;
  name: string;
}

export interface DeliveryTarget {
  id: string;
  name: string;
}

export interface GatewayStats {
  uptime_ms: number | null;
  today_requests: number;
  avg_response_ms: number | null;
}

export interface GatewayStatus {
  installed: boolean;
  running: boolean;
  version: string | null;
  config_path: string | null;
  issue: string | null;
  config_issue: string | null;
  start_error: string | null;
  last_failed_start: LastFailedStart | null;
}

export interface HeartbeatLogEntry {
  time: string;
  label: string;
  ok: boolean;
}

export interface InstalledSkill {
  name: string;
  description: string | null;
  emoji: string | null;
  source: string;
  bundled: boolean;
  eligible: boolean;
  disabled: boolean;
  homepage: string | null;
  baseDir: string | null;
  missing: unknown;
}

export interface Json5CopyNotice {
  file: string;
  copy: string;
}

export interface LastFailedStart {
  text: string;
  at_ms: number;
}

export interface ModelConfig {
  provider: string;
  api_key: string;
  model: string;
  endpoint?: string | null;
}

export interface ModelStatusEntry {
  key: string;
  available: boolean;
  is_default: boolean;
  is_current: boolean;
}

export interface ModelsStatus {
  models: Array<ModelStatusEntry>;
  resolved_model: string | null;
}

export interface Monitor {
  position: PhysicalPosition;
  size: PhysicalSize;
  scaleFactor: number;
}

export interface PhysicalPosition {
  x: number;
  y: number;
}

export interface PhysicalSize {
  width: number;
  height: number;
}

export interface ProviderCredits {
  provider: string;
  usage: number | null;
  limit: number | null;
  remaining: number | null;
  error: string | null;
}

export interface RuntimeMessage {
  role: string;
  text: string;
  meta?: unknown;
  ts: number;
}

export interface SkillSearchResult {
  slug: string;
  display_name: string;
  summary: string;
  version: string | null;
  updated_at: number | null;
  score: number | null;
}

export interface TaskItem {
  id: string;
  name: string;
  schedule: string;
  scheduleKind: string;
  cronExpr: string;
  atIso: string;
  message: string;
  deliveryChannel: string;
  deliveryAccountId: string;
  deliveryTo: string;
  enabled: boolean;
  lastRun: string;
  status: string;
  createdAt: number;
}

export interface UiPrefs {
  theme: string;
  show_character: boolean;
  colorScheme?: string;
}

export interface WorkspaceMdBackup {
  name: string;
  path: string;
  timestamp: number;
  size: number;
}

export interface WorkspaceMdContent {
  name: string;
  path: string;
  content: string;
  exists: boolean;
}

export interface WorkspaceMdFile {
  name: string;
  exists: boolean;
  size: number;
  mtime: number | null;
}

// Every operation a page may invoke: its arguments and what it resolves with.
export interface Commands {
  ensure_runtime_config: { args: Record<string, never>; reply: string };
  load_runtime_history: { args: Record<string, never>; reply: Array<RuntimeMessage> };
  save_runtime_history: { args: { history: Array<RuntimeMessage> }; reply: null };
  read_tolva_config: { args: Record<string, never>; reply: UiPrefs };
  save_tolva_config: { args: { theme: string; showCharacter: boolean; colorScheme?: string | null }; reply: null };
  take_json5_copy_notices: { args: Record<string, never>; reply: Array<Json5CopyNotice> };
  set_window_frame: { args: { x: number; y: number; width: number; height: number }; reply: null };
  start_drag: { args: Record<string, never>; reply: null };
  set_character_visible: { args: { visible: boolean }; reply: null };
  open_url: { args: { url: string }; reply: null };
  open_mgnt_window_cmd: { args: Record<string, never>; reply: null };
  is_app_hidden: { args: Record<string, never>; reply: boolean };
  is_mgnt_visible: { args: Record<string, never>; reply: boolean };
  set_tray_unread: { args: { count: number }; reply: null };
  start_analytics: { args: Record<string, never>; reply: null };
  track_event: { args: { event: string; props?: unknown | null }; reply: null };
  set_analytics_uid: { args: { uid?: string | null }; reply: null };
  relay_to_main: { args: { event: string; payload: unknown }; reply: null };
  relay_to_mgnt: { args: { event: string; payload: unknown }; reply: null };
  start_gateway: { args: Record<string, never>; reply: null };
  stop_gateway: { args: Record<string, never>; reply: null };
  restart_gateway: { args: Record<string, never>; reply: null };
  check_gateway_status: { args: Record<string, never>; reply: GatewayStatus };
  get_gateway_boot_state: { args: Record<string, never>; reply: number };
  get_manual_stop: { args: Record<string, never>; reply: boolean };
  install_openclaw: { args: { force?: boolean | null }; reply: null };
  check_latest_version: { args: Record<string, never>; reply: string };
  get_openclaw_version: { args: Record<string, never>; reply: string | null };
  get_models_status: { args: Record<string, never>; reply: ModelsStatus };
  set_primary_model: { args: { model: string }; reply: null };
  add_model_fallback: { args: { model: string }; reply: null };
  remove_model: { args: { model: string }; reply: null };
  read_gateway_config: { args: Record<string, never>; reply: unknown };
  add_model_provider: { args: { provider: string; apiKey: string; models: Array<string>; customBaseUrl?: string | null; customModelId?: string | null; customApiType?: string | null }; reply: null };
  configure_model: { args: { config: ModelConfig }; reply: null };
  get_provider_api_key: { args: { provider: string }; reply: string | null };
  validate_api_key: { args: { apiType: string; baseUrl: string; apiKey: string; model: string }; reply: null };
  fetch_custom_models: { args: { baseUrl: string; apiKey: string }; reply: unknown };
  get_provider_credits: { args: Record<string, never>; reply: Array<ProviderCredits> };
  list_provider_models: { args: { provider: string }; reply: unknown };
  connect_gateway: { args: Record<string, never>; reply: unknown };
  gateway_ws_status: { args: Record<string, never>; reply: boolean };
  gateway_ws_call: { args: { method: string; params?: unknown | null }; reply: unknown };
  send_message: { args: { text: string; sessionKey?: string | null }; reply: string };
  abort_chat: { args: { sessionKey: string; runId: string }; reply: unknown };
  load_chat_history: { args: { sessionKey: string; limit?: number | null }; reply: unknown };
  list_sessions: { args: Record<string, never>; reply: unknown };
  reset_session: { args: { sessionKey: string }; reply: unknown };
  list_agents: { args: Record<string, never>; reply: unknown };
  load_archived_history: { args: { limit?: number | null }; reply: unknown };
  get_gateway_stats: { args: Record<string, never>; reply: GatewayStats };
  approvals_decisions_load: { args: Record<string, never>; reply: Record<string, ApprovalDecisionRecord> };
  approvals_decisions_save: { args: { records: Record<string, ApprovalDecisionRecord> }; reply: null };
  list_cron_tasks: { args: Record<string, never>; reply: Array<TaskItem> };
  add_cron_task: { args: { name: string; schedule: string; message: string; at?: string | null; channel?: string | null; to?: string | null; accountId?: string | null }; reply: TaskItem };
  edit_cron_task: { args: { id: string; name: string; schedule: string; message: string; at?: string | null; channel?: string | null; to?: string | null; accountId?: string | null }; reply: TaskItem };
  remove_cron_task: { args: { id: string }; reply: null };
  set_cron_task_enabled: { args: { id: string; enabled: boolean }; reply: TaskItem };
  run_cron_task_now: { args: { id: string }; reply: null };
  list_available_delivery_channels: { args: Record<string, never>; reply: Array<DeliveryChannelOption> };
  list_delivery_targets: { args: { channel: string }; reply: Array<DeliveryTarget> };
  get_channels_status: { args: Record<string, never>; reply: Array<ChannelStatus> };
  list_heartbeat_logs: { args: { limit?: number | null }; reply: Array<HeartbeatLogEntry> };
  list_workspace_md_files: { args: Record<string, never>; reply: Array<WorkspaceMdFile> };
  read_workspace_md: { args: { name: string }; reply: WorkspaceMdContent };
  write_workspace_md: { args: { name: string; content: string }; reply: null };
  delete_workspace_md: { args: { name: string }; reply: null };
  list_workspace_md_history: { args: { name: string }; reply: Array<WorkspaceMdBackup> };
  read_workspace_md_backup: { args: { name: string; timestamp: number }; reply: WorkspaceMdContent };
  install_channel: { args: { channel: string; onEvent: PageChannel }; reply: null };
  check_channel_bound: { args: { channel: string }; reply: boolean };
  reset_channel_install: { args: { channel: string }; reply: null };
  reset_feishu_install: { args: Record<string, never>; reply: null };
  install_clawhub_skill: { args: { slug: string; onEvent: PageChannel }; reply: null };
  uninstall_skill: { args: { slug: string }; reply: null };
  list_installed_skills: { args: Record<string, never>; reply: Array<InstalledSkill> };
  search_clawhub_skills: { args: { query: string; limit?: number | null }; reply: Array<SkillSearchResult> };
  get_clawhub_token: { args: Record<string, never>; reply: string | null };
  set_clawhub_token: { args: { token: string }; reply: null };
  'plugin:event|listen': { args: { event: string; handler: number }; reply: number };
  'plugin:event|unlisten': { args: { event: string; eventId: number }; reply: null };
  'plugin:event|emit': { args: { event: string; payload?: unknown | null }; reply: null };
  'plugin:window|outer_position': { args: { label?: string | null }; reply: PhysicalPosition };
  'plugin:window|is_visible': { args: { label?: string | null }; reply: boolean };
  'plugin:window|is_focused': { args: { label?: string | null }; reply: boolean };
  'plugin:window|current_monitor': { args: { label?: string | null }; reply: Monitor | null };
  'plugin:window|set_position': { args: { label?: string | null; value: unknown }; reply: null };
  'plugin:window|set_size': { args: { label?: string | null; value: unknown }; reply: null };
  'plugin:window|start_dragging': { args: { label?: string | null }; reply: null };
  'plugin:app|version': { args: Record<string, never>; reply: string };
  'plugin:updater|check': { args: Record<string, never>; reply: AppUpdate | null };
  'plugin:updater|download_and_install': { args: { onEvent?: PageChannel | null }; reply: null };
}
