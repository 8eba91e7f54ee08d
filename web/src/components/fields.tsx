// The rows the dialogs are made of: a labelled text field and a labelled checkbox.

import type { ComponentProps, KeyboardEvent, ReactNode } from 'react';

/**
 * A key handler that runs `action` on Enter, outside an input method's composition (whose
 * Enter picks a candidate).
 */
export function onEnter(action: () => void): (event: KeyboardEvent<HTMLElement>) => void {
  return (event) => {
    if (event.key === 'Enter' && !event.nativeEvent.isComposing) {
      event.preventDefault();
      action();
    }
  };
}

/** A text field under its label; the other props go to the input. */
export function TextField({
  label,
  ...input
}: { label: ReactNode } & Omit<ComponentProps<'input'>, 'className'>) {
  return (
    <label className="dialog-field">
      {label}
      <input className="tw-input" {...input} />
    </label>
  );
}

/** A checkbox with its label after it. */
export function CheckRow({
  id,
  className,
  label,
  checked,
  onChange,
}: {
  id: string;
  className?: string;
  label: ReactNode;
  checked: boolean;
  onChange: (on: boolean) => void;
}) {
  return (
    <label className={className}>
      <input
        id={id}
        type="checkbox"
        checked={checked}
        onChange={(e) => onChange(e.target.checked)}
      />
      {label}
    </label>
  );
}
