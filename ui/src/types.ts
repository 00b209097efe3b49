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
}

export type BotState =
  | 'stopped'
  | 'queued'
  | 'connecting'
  | 'authenticating'
  | 'navigating'
  | 'online'
  | 'waiting'
  | 'error';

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
