// The link to the program over the event stream: its loss is shown at once,
// the stream is reopened after growing delays, and each reopening after a
// loss reloads what the page shows before the page counts as linked again.

import { signal } from '@preact/signals';
import type { EventStream } from './ipc';

/** Waits before each new attempt; the last one repeats. */
export const RETRY_DELAYS_MS = [1000, 2000, 4000, 8000, 15000];

export function retryDelay(attempt: number): number {
  return RETRY_DELAYS_MS[Math.min(attempt, RETRY_DELAYS_MS.length - 1)];
}

export interface LinkClock {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
}

/**
 * `resync` reloads the page's state once the stream is back; a failed one
 * counts as the link still lost.
 */
export function watchLink(stream: EventStream | undefined, clock: LinkClock, resync: () => Promise<boolean>) {
  const lost = signal(false);
  /** When the next attempt starts; null while one is under way. */
  const retryAt = signal<number | null>(null);
  let attempt = 0;
  // Bumped by every attempt, so that a timer of an earlier one does nothing.
  let generation = 0;

  const tryNow = () => {
    generation++;
    retryAt.value = null;
    stream?.reopen();
  };

  const schedule = () => {
    const delay = retryDelay(attempt++);
    const mine = ++generation;
    retryAt.value = clock.now() + delay;
    clock.setTimeout(() => {
      if (mine === generation) tryNow();
    }, delay);
  };

  stream?.onChange(async (open) => {
    if (!open) {
      lost.value = true;
      schedule();
      return;
    }
    if (!lost.value) return;
    const mine = ++generation;
    retryAt.value = null;
    const ok = await resync();
    // A loss while reloading has scheduled its own attempt.
    if (mine !== generation) return;
    if (ok) {
      attempt = 0;
      lost.value = false;
    } else {
      schedule();
    }
  });

  return {
    lost,
    retryAt,
    /** The user's "try now": the waiting attempt starts at once. */
    retryNow: () => {
      if (lost.value && retryAt.value != null) tryNow();
    },
  };
}

export type Link = ReturnType<typeof watchLink>;
