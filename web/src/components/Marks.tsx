// The archive, lock and search marks. The texts keep their mark characters (a language pack
// translates them with the rest), but the marks are drawn as the page's own line icons: emoji
// faces are not on every desktop, and a missing one shows as an empty box.

import { Fragment, type ReactNode } from 'react';
import './components.css';

const markPaths = {
  '📦': 'M1.5 2.5h13v3h-13zM2.5 5.5v8h11v-8M6 8.5h4',
  '🔒': 'M3.5 7.5h9v7h-9zM5.5 7.5v-2a2.5 2.5 0 0 1 5 0v2M8 10v2',
  '🔎': 'M9.5 9.5l4.5 4.5M10.5 6a4.5 4.5 0 1 1-9 0a4.5 4.5 0 1 1 9 0z',
} as const;

export type Mark = keyof typeof markPaths;

const markRe = new RegExp(`(${Object.keys(markPaths).join('|')})\\uFE0F?`, 'u');

/** One mark as an icon; with a label it stands for that text, else it is decoration. */
export function MarkIcon({ mark, label }: { mark: Mark; label?: string }) {
  const named = label !== undefined;
  return (
    <svg
      className="mark-icon"
      viewBox="0 0 16 16"
      data-mark={mark}
      role={named ? 'img' : undefined}
      aria-label={named ? label : undefined}
      aria-hidden={named ? undefined : true}
    >
      <path
        d={markPaths[mark]}
        fill="none"
        stroke="currentColor"
        strokeWidth="1.2"
        strokeLinejoin="round"
        strokeLinecap="round"
      />
    </svg>
  );
}

/** A text with each mark character drawn as its icon. */
export function Marked({ text }: { text: string }): ReactNode {
  const parts = text.split(markRe);
  if (parts.length === 1) return text;
  // split() puts each captured mark at an odd index.
  return parts.map((part, i) =>
    i % 2 === 1 ? (
      <MarkIcon key={i} mark={part as Mark} />
    ) : (
      part !== '' && <Fragment key={i}>{part}</Fragment>
    ),
  );
}
