// Times and durations as the page shows them.

const two = (n: number) => String(n).padStart(2, '0');

/** Local wall-clock time of an instant: 14:05:09. */
export function clockTime(ms: number): string {
  const d = new Date(ms);
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

/** Online time: 2:03:04, or 1g 2:03:04 from one day on. */
export function duration(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  const days = Math.floor(s / 86400);
  const rest = s % 86400;
  const hms = `${Math.floor(rest / 3600)}:${two(Math.floor((rest % 3600) / 60))}:${two(rest % 60)}`;
  return days > 0 ? `${days}g ${hms}` : hms;
}

/** Time left until a retry, rounded up to whole seconds: 2 dk 5 sn or 42 sn. */
export function countdown(ms: number): string {
  const s = Math.max(0, Math.ceil(ms / 1000));
  if (s >= 60) return `${Math.floor(s / 60)} dk ${s % 60} sn`;
  return `${s} sn`;
}
