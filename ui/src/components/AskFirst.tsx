import { useEffect, useRef } from 'preact/hooks';
import type { ComponentChildren } from 'preact';

/**
 * An icon button for a deed that cannot be undone: pressed, it turns into a
 * red "Emin misin?" that does it; a blur or Escape turns it back (Escape
 * with the focus back on the first button).
 */
export function AskFirst(props: {
  label: string;
  class: string;
  confirming: boolean;
  onConfirming: (on: boolean) => void;
  onConfirm: () => void;
  disabled?: boolean;
  children: ComponentChildren;
}) {
  const ask = useRef<HTMLButtonElement>(null);
  const sure = useRef<HTMLButtonElement>(null);
  const back = useRef(false);
  useEffect(() => {
    if (props.confirming) sure.current?.focus();
    else if (back.current) ask.current?.focus();
    back.current = false;
  }, [props.confirming]);
  if (props.confirming) {
    return (
      <button
        type="button"
        ref={sure}
        class="btn btn-danger"
        aria-label={`${props.label}: emin misin?`}
        disabled={props.disabled}
        onBlur={() => props.onConfirming(false)}
        onKeyDown={(e) => {
          if (e.key !== 'Escape') return;
          e.preventDefault();
          e.stopPropagation();
          back.current = true;
          props.onConfirming(false);
        }}
        onClick={props.onConfirm}
      >
        Emin misin?
      </button>
    );
  }
  return (
    <button
      type="button"
      ref={ask}
      class={props.class}
      title={props.label}
      aria-label={props.label}
      disabled={props.disabled}
      onClick={() => props.onConfirming(true)}
    >
      {props.children}
    </button>
  );
}
