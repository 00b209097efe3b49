import type { BotState, BotStatus, Tone } from '../types';

export const STATE_WORDS: Record<BotState, { label: string; tone: Tone }> = {
  stopped: { label: 'Durduruldu', tone: 'off' },
  queued: { label: 'Sırada', tone: 'busy' },
  connecting: { label: 'Bağlanıyor', tone: 'busy' },
  authenticating: { label: 'Giriş yapılıyor', tone: 'busy' },
  navigating: { label: 'Sunucuya gidiyor', tone: 'busy' },
  online: { label: 'AFK’da', tone: 'ok' },
  waiting: { label: 'Yeniden bağlanacak', tone: 'wait' },
  error: { label: 'Durdu', tone: 'err' },
  paused: { label: 'Duraklatıldı', tone: 'wait' },
};

export const TONE_COLORS: Record<Tone, string> = {
  ok: '#4ADE80',
  busy: '#B2D41C',
  wait: '#FF9F43',
  err: '#FF7377',
  off: '#8A8A80',
};

/** What an account shows before the application has reported on it. */
export const STOPPED_STATUS: BotStatus = {
  state: 'stopped',
  detail: 'Durduruldu',
  onlineSince: null,
  retryAt: null,
  reconnects: 0,
  pingMs: null,
  server: null,
};

export function isActive(state: BotState): boolean {
  return state !== 'stopped' && state !== 'error';
}

/**
 * Whether the account's button connects it: it is not running, or it is
 * paused for the game (connecting ends the pause at once).
 */
export function canConnect(state: BotState): boolean {
  return !isActive(state) || state === 'paused';
}

export function canChat(state: BotState): boolean {
  return state === 'authenticating' || state === 'navigating' || state === 'online';
}

export function stateLabel(state: BotState): string {
  return STATE_WORDS[state]?.label ?? state;
}

export function stateTone(state: BotState): Tone {
  return STATE_WORDS[state]?.tone ?? 'off';
}
