import { useEffect, useRef, useState } from 'preact/hooks';
import type { Store } from '../store';
import {
  HOUR_MS,
  PERIOD_WORDS,
  RANGES,
  drops,
  dropText,
  inWindow,
  periodAt,
  periodText,
  summary,
  ticks,
} from '../logic/timeline';
import type { Period } from '../types';
import '../styles/timeline.css';

/**
 * The account's uptime strip in the editor's header: the last 24 hours or 7
 * days, a summary line, and each drop's reason on hover, tap or focus. The
 * drops are one stop in the tab order; the arrow keys move between them.
 */
export function Timeline({ store, id }: { store: Store; id: string }) {
  const [hours, setHours] = useState<number>(RANGES[0].hours);
  const [record, setRecord] = useState<Period[]>([]);
  const [picked, setPicked] = useState<number | null>(null);
  // What the pointer is over: a period, or a stretch without a record.
  const [pointed, setPointed] = useState<Period | 'none' | null>(null);
  const stripRef = useRef<HTMLDivElement>(null);
  const dropRefs = useRef<(HTMLButtonElement | null)[]>([]);

  const now = store.now.value;
  const state = store.statusOf(id).state;
  // Fetched again as the account's state changes and once a minute; between
  // fetches the current period runs on with the clock.
  const minute = Math.floor(now / 60_000);
  useEffect(() => {
    let current = true;
    void store.timeline(id, hours).then((r) => {
      if (current && r.ok) setRecord(r.value ?? []);
    });
    return () => {
      current = false;
    };
  }, [id, hours, state, minute, store.offline.value]);
  useEffect(() => {
    setPicked(null);
    setPointed(null);
  }, [id, hours]);

  const span = hours * HOUR_MS;
  const start = now - span;
  const periods = inWindow(record, now, hours);
  const dropList = drops(periods);
  const at = (t: number) => `${((t - start) / span) * 100}%`;
  const chosen = picked != null && picked < dropList.length ? picked : null;

  const info =
    chosen != null
      ? dropText(dropList[chosen], hours)
      : pointed === 'none'
        ? 'Kayıt yok'
        : pointed
          ? periodText(pointed, hours)
          : '';

  const pointAt = (clientX: number) => {
    const box = stripRef.current?.getBoundingClientRect();
    if (!box || box.width === 0) return;
    const t = start + ((clientX - box.left) / box.width) * span;
    setPointed(periodAt(periods, t) ?? 'none');
    setPicked(null);
  };
  const focusDrop = (i: number) => {
    const n = dropList.length;
    if (n === 0) return;
    const next = Math.min(n - 1, Math.max(0, i));
    setPicked(next);
    dropRefs.current[next]?.focus();
  };
  const onDrop = (target: EventTarget | null) => (target as Element | null)?.closest('.timeline-drop') != null;
  // The drop that takes the focus when the strip is tabbed into.
  const tabStop = chosen ?? dropList.length - 1;

  return (
    <section class="timeline" aria-label="Çalışma geçmişi">
      <div class="timeline-head">
        {/* What is pointed at or picked takes the summary's place. */}
        <div class="timeline-text">
          <p class="timeline-summary" hidden={info !== ''}>
            {/* When it must wrap, it wraps between its parts. */}
            {summary(periods, hours)
              .split(' · ')
              .map((part, i) => [i > 0 && ' · ', <span key={i}>{part}</span>])}
          </p>
          {/* Not announced: a drop's button says the same as it takes the focus. */}
          <p class="timeline-info selectable">{info}</p>
        </div>
        <div class="timeline-range" role="group" aria-label="Zaman aralığı">
          {RANGES.map((r) => (
            <button
              type="button"
              key={r.hours}
              class={`timeline-range-btn${r.hours === hours ? ' on' : ''}`}
              aria-pressed={r.hours === hours}
              title={r.name}
              onClick={() => setHours(r.hours)}
            >
              {r.label}
            </button>
          ))}
        </div>
      </div>
      <div
        class="timeline-strip"
        ref={stripRef}
        onPointerMove={(e) => {
          if (e.pointerType === 'mouse' && !onDrop(e.target)) pointAt(e.clientX);
        }}
        onPointerLeave={() => setPointed(null)}
        onClick={(e) => {
          // A tap shows what is under it; a drop's own button shows its reason.
          if (!onDrop(e.target)) pointAt(e.clientX);
        }}
      >
        <svg class="timeline-bars" viewBox="0 0 1000 10" preserveAspectRatio="none" aria-hidden="true">
          <defs>
            <pattern id="timeline-paused" width="6" height="10" patternUnits="userSpaceOnUse" patternTransform="skewX(-30)">
              <rect width="3" height="10" class="tone-wait timeline-fill" />
            </pattern>
          </defs>
          {periods.map((p, i) => {
            const x = ((p.from - start) / span) * 1000;
            const w = ((p.to - p.from) / span) * 1000;
            return (
              <rect
                key={i}
                x={x}
                width={w}
                height="10"
                class={`tone-${PERIOD_WORDS[p.state].tone} timeline-fill timeline-${p.state}`}
              />
            );
          })}
        </svg>
        {dropList.length > 0 && (
          <div class="timeline-drops" role="toolbar" aria-label="Kopmalar">
            {dropList.map((d, i) => (
              <button
                type="button"
                key={i}
                ref={(el) => {
                  dropRefs.current[i] = el;
                }}
                class={`timeline-drop${i === chosen ? ' on' : ''}`}
                style={{ left: at(d.at) }}
                tabIndex={i === tabStop ? 0 : -1}
                aria-label={dropText(d, hours)}
                onFocus={() => setPicked(i)}
                onPointerEnter={(e) => e.pointerType === 'mouse' && setPicked(i)}
                onPointerLeave={(e) => e.pointerType === 'mouse' && setPicked(null)}
                onClick={() => setPicked(i)}
                onKeyDown={(e) => {
                  const to = { ArrowLeft: i - 1, ArrowRight: i + 1, Home: 0, End: dropList.length - 1 }[e.key];
                  if (to === undefined) return;
                  e.preventDefault();
                  focusDrop(to);
                }}
              />
            ))}
          </div>
        )}
      </div>
      <div class="timeline-axis" aria-hidden="true">
        {/* Marks too near an end would run out of the strip. */}
        {ticks(start, now, hours)
          .filter((t) => t.at - start > span * 0.04 && now - t.at > span * 0.04)
          .map((t) => (
            <span key={t.at} class="timeline-tick" style={{ left: at(t.at) }}>
              {t.label}
            </span>
          ))}
      </div>
    </section>
  );
}
