import type { ComponentChildren } from 'preact';

/** A small icon button; its label is both the tooltip and the accessible name. */
export function ToolButton({
  label,
  on = false,
  disabled,
  onClick,
  children,
}: {
  label: string;
  on?: boolean;
  disabled?: boolean;
  onClick: () => void;
  children: ComponentChildren;
}) {
  return (
    <button
      type="button"
      class={`btn btn-icon btn-ghost${on ? ' on' : ''}`}
      title={label}
      aria-label={label}
      disabled={disabled}
      onClick={onClick}
    >
      {children}
    </button>
  );
}
