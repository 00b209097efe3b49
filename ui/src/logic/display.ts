import type { BotStatus } from '../types';
import { countdown, duration } from './format';
import { isActive, stateLabel } from './states';

/** What the page says of an account while its link to the program is lost: its state is unknown. */
export const LOST_LABEL = 'Bağlantı yok';
export const LOST_TEXT = 'Programla bağlantı kesildi; hesabın şu anki durumu bilinmiyor.';

export interface TileFlags {
  /** The link to the program is lost. */
  lost?: boolean;
  /** A stopped account whose password is not entered in this run. */
  noPassword?: boolean;
}

/** The line under a tile's user name. */
export function tileSubline(status: BotStatus, now: number, flags: TileFlags = {}): string {
  if (flags.lost) return LOST_LABEL;
  if (flags.noPassword && !isActive(status.state)) return 'Şifre bekliyor';
  if (status.state === 'online' && status.onlineSince != null) {
    return 'AFK · ' + duration(now - status.onlineSince);
  }
  const left = timeToRetry(status, now);
  if (left == null) return stateLabel(status.state);
  // A pause says so: its countdown alone would read as a reconnect's.
  if (status.state === 'paused') return stateLabel(status.state) + ' · ' + countdown(left);
  return countdown(left) + ' sonra';
}

/** Time left until the next attempt, when one is due at a set time: a reconnect, or the end of a pause for the game. */
function timeToRetry(status: BotStatus, now: number): number | null {
  const timed = status.state === 'waiting' || status.state === 'paused';
  return timed && status.retryAt != null ? status.retryAt - now : null;
}

/**
 * What a screen reader hears of a tile after the user name: the state's word
 * and the unread count, never the ticking time, so that it changes only when
 * the state does.
 */
export function tileSpoken(status: BotStatus, flags: TileFlags & { unread?: number } = {}): string {
  let word = stateLabel(status.state);
  if (flags.lost) word = LOST_LABEL;
  else if (flags.noPassword && !isActive(status.state)) word = 'Şifre bekliyor';
  const unread = flags.unread ? `, ${flags.unread} okunmamış özel mesaj` : '';
  return `: ${word}${unread}`;
}

/** The status text of the editor's header. */
export function statusText(status: BotStatus, now: number, lost = false): string {
  if (lost) return LOST_TEXT;
  const left = timeToRetry(status, now);
  if (left != null) {
    return status.detail + ' · ' + countdown(left) + ' sonra tekrar denenecek';
  }
  return status.detail;
}

export const MISSING = '—';

/** The four figures of the editor's header, in grid order; unknown while the link is lost. */
export function figures(status: BotStatus, now: number, lost = false) {
  if (lost) return { uptime: MISSING, ping: MISSING, reconnects: MISSING, server: MISSING };
  const active = isActive(status.state);
  return {
    uptime:
      status.state === 'online' && status.onlineSince != null
        ? duration(now - status.onlineSince)
        : MISSING,
    ping: status.pingMs != null && active ? `${status.pingMs} ms` : MISSING,
    reconnects: String(status.reconnects),
    server: active && status.server != null ? status.server : MISSING,
  };
}
