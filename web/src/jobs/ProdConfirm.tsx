import type { ReactNode } from 'react';

/** The warning of a production connection and the box the user ticks to go on anyway. */
export function ProdConfirm(props: {
  warning: ReactNode;
  confirm: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
}) {
  return (
    <>
      <p className="dialog-error">{props.warning}</p>
      <label>
        <input
          type="checkbox"
          checked={props.checked}
          onChange={(e) => props.onChange(e.target.checked)}
        />
        {props.confirm}
      </label>
    </>
  );
}
