// Records exchanged with the application, in their JSON form.

export interface AppInfo {
  version: string;
  host: string;
  maxAccounts: number;
  dataDir: string;
  /** Served to a browser by the headless mode: there is no window. */
  headless?: boolean;
  /** Why this copy cannot start with the system (a portable copy). */
  autostartUnavailable?: string;
}

export interface AccountView {
  id: string;
  username: string;
  hasPassword: boolean;
  targetId: string;
  autoReconnect: boolean;
  afterCommands: string[];
}

export interface AccountInput {
  id?: string;
  username: string;
  password?: string;
  targetId: string;
  autoReconnect: boolean;
  afterCommands: string[];
}

export interface Settings {
  closeToTray: boolean;
  launchOnStartup: boolean;
  notifyDisconnect: boolean;
  notifyWhisper: boolean;
  showTimestamps: boolean;
  /** Minutes a login from the game keeps an account away (5, 10, 30, 60); null: until connected. */
  gameLoginPause: number | null;
  /** Words or short phrases whose lines are marked and notified (at most 20). */
  alertWords: string[];
  /** Where notifications are posted as well (https), or empty. */
  webhookUrl: string;
}

/** The webhook's last failed send, as the settings show it. */
export interface WebhookStatus {
  lastError: string | null;
  failedAt: number | null;
}

export type BotState =
  | 'stopped'
  | 'queued'
  | 'connecting'
  | 'authenticating'
  | 'navigating'
  | 'online'
  | 'waiting'
  | 'error'
  | 'paused';

export interface BotStatus {
  state: BotState;
  detail: string;
  onlineSince: number | null;
  retryAt: number | null;
  reconnects: number;
  pingMs: number | null;
  server: string | null;
}

export interface Span {
  text: string;
  color?: string;
  bold?: boolean;
  italic?: boolean;
  underlined?: boolean;
  strikethrough?: boolean;
  obfuscated?: boolean;
}

export type ChatKind = 'player' | 'system' | 'whisper' | 'own' | 'event';

export interface ChatLine {
  ts: number;
  kind: ChatKind;
  spans: Span[];
  /** Holds one of the alert words (marked by the application). */
  alert?: boolean;
}

/** A chat line with the local sequence number that keys its row. */
export interface ChatEntry {
  seq: number;
  line: ChatLine;
}

export interface UpdateInfo {
  version: string;
  notes: string | null;
}

export type Tone = 'ok' | 'busy' | 'wait' | 'err' | 'off';

/** The timeline's states: an account's states, one connection attempt's steps taken together. */
export type PeriodState = 'online' | 'connecting' | 'reconnecting' | 'paused' | 'stopped' | 'error';

/** A stretch of an account's uptime record (bot_timeline), in wall-clock milliseconds. */
export interface Period {
  from: number;
  to: number;
  state: PeriodState;
  /** Why it began, when it follows the end of a connection. */
  reason: string | null;
}
