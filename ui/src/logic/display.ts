import type { BotStatus } from '../types';
import { countdown, duration } from './format';
import { isActive, stateLabel } from './states';

/** The line under a tile's user name; `noPassword`: a stopped account whose password is not entered in this run. */
export function tileSubline(status: BotStatus, now: number, noPassword = false): string {
  if (noPassword && !isActive(status.state)) return 'Şifre bekliyor';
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

/** The status text of the editor's header. */
export function statusText(status: BotStatus, now: number): string {
  const left = timeToRetry(status, now);
  if (left != null) {
    return status.detail + ' · ' + countdown(left) + ' sonra tekrar denenecek';
  }
  return status.detail;
}

export const MISSING = '—';

/** The four figures of the editor's header, in grid order. */
export function figures(status: BotStatus, now: number) {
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
