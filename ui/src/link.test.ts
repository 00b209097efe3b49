import { describe, expect, it } from 'vitest';
import type { EventStream } from './ipc';
import { watchLink } from './link';

/** A stream the test opens and loses, and a clock whose timers it runs. */
function rig(resyncs: boolean[] = []) {
  let watcher: (open: boolean) => void = () => {};
  let reopened = 0;
  const stream: EventStream = { onChange: (fn) => void (watcher = fn), reopen: () => void reopened++ };
  let now = 0;
  let timers: { at: number; fn: () => void }[] = [];
  const clock = { now: () => now, setTimeout: (fn: () => void, ms: number) => timers.push({ at: now + ms, fn }) };
  let resynced = 0;
  const link = watchLink(stream, clock, async () => resyncs[resynced++] ?? true);
  const passTo = (t: number) => {
    now = t;
    const due = timers.filter((x) => x.at <= t);
    timers = timers.filter((x) => x.at > t);
    for (const timer of due) timer.fn();
  };
  const flush = () => new Promise((r) => setTimeout(r, 0));
  return {
    link,
    open: () => watcher(true),
    lose: () => watcher(false),
    passTo,
    flush,
    reopened: () => reopened,
    resynced: () => resynced,
  };
}

describe('the link to the program', () => {
  it('is lost at once and tried again after 1, 2, 4, 8 and then every 15 s', () => {
    const r = rig();
    r.open();
    expect(r.link.lost.value).toBe(false);
    let t = 0;
    const waits: number[] = [];
    for (let i = 0; i < 7; i++) {
      r.lose();
      expect(r.link.lost.value).toBe(true);
      const wait = r.link.retryAt.value! - t;
      waits.push(wait);
      r.passTo(t + wait - 1);
      expect(r.reopened()).toBe(i);
      t += wait;
      r.passTo(t);
      expect(r.reopened()).toBe(i + 1);
      expect(r.link.retryAt.value).toBeNull();
    }
    expect(waits).toEqual([1000, 2000, 4000, 8000, 15000, 15000, 15000]);
  });

  it('counts as back only once the resync went well, and then starts the delays afresh', async () => {
    const r = rig([false, true]);
    r.open();
    expect(r.resynced()).toBe(0); // the first opening is no return
    r.lose();
    r.passTo(1000);
    r.open();
    await r.flush();
    // The state could not be loaded: still lost, and tried again later.
    expect(r.link.lost.value).toBe(true);
    expect(r.link.retryAt.value).toBe(3000);
    r.passTo(3000);
    r.open();
    await r.flush();
    expect(r.link.lost.value).toBe(false);
    expect(r.resynced()).toBe(2);
    r.lose();
    expect(r.link.retryAt.value).toBe(4000);
  });

  it('tries at once on request, and the waiting timer then does nothing', () => {
    const r = rig();
    r.link.retryNow();
    expect(r.reopened()).toBe(0); // nothing lost
    r.lose();
    r.link.retryNow();
    expect(r.reopened()).toBe(1);
    r.passTo(1000);
    expect(r.reopened()).toBe(1);
  });
});
