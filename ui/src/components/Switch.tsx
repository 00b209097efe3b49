import type { ComponentChildren } from 'preact';

/** A row with a title, an explanation and a switch; a click anywhere flips it. */
export function SwitchRow({
  title,
  text,
  on,
  onFlip,
  icon,
  disabled,
}: {
  title: string;
  text: string;
  on: boolean;
  onFlip: () => void;
  icon?: ComponentChildren;
  disabled?: boolean;
}) {
  return (
    <button
      type="button"
      class="switch-row"
      role="switch"
      aria-checked={on}
      disabled={disabled}
      onClick={onFlip}
    >
      {icon}
      <span class="switch-text">
        <span class="switch-title">{title}</span>
        <span class="switch-expl">{text}</span>
      </span>
      <span class={`switch${on ? ' on' : ''}`} aria-hidden="true">
        <span class="knob" />
      </span>
    </button>
  );
}
