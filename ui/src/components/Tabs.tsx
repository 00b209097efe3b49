import { useRef } from 'preact/hooks';
import type { ComponentChildren } from 'preact';
import { useRoving } from './roving';

export interface Tab<T extends string> {
  id: T;
  content: ComponentChildren;
}

/** A row of tabs, one Tab stop: the arrow keys move along it and choose. */
export function Tabs<T extends string>(props: {
  label: string;
  class: string;
  tabClass: string;
  /** The id of what the tabs show, or one per tab. */
  controls: string | ((id: T) => string);
  tabs: Tab<T>[];
  chosen: T;
  onChoose: (id: T) => void;
}) {
  const group = useRef<HTMLDivElement>(null);
  const roving = useRoving(group, `.${props.tabClass}`, true);
  return (
    <div
      class={props.class}
      role="tablist"
      aria-label={props.label}
      ref={group}
      onKeyDown={roving.onKeyDown}
      onFocusIn={roving.onFocusIn}
    >
      {props.tabs.map((t) => (
        <button
          type="button"
          key={t.id}
          role="tab"
          class={`${props.tabClass}${props.chosen === t.id ? ' on' : ''}`}
          aria-selected={props.chosen === t.id}
          aria-controls={typeof props.controls === 'string' ? props.controls : props.controls(t.id)}
          onClick={() => props.onChoose(t.id)}
        >
          {t.content}
        </button>
      ))}
    </div>
  );
}
