// The progress ring of the checksum dialogs: a track circle and an arc from the top over the
// fraction done; the percentage while running, a check mark when all is well, a cross else.

import type { RingState } from './checksumModel';

const R = 54;
const CIRCUMFERENCE = 2 * Math.PI * R;

const GRADIENTS: Record<RingState, [string, string]> = {
  ok: ['#4ade80', '#22d3ee'],
  bad: ['#f87171', '#fb923c'],
  warn: ['#f87171', '#fb923c'],
  run: ['var(--tw-accent)', 'var(--tw-accent-2, var(--tw-accent))'],
};

export function Ring({ fraction, state }: { fraction: number; state: RingState }) {
  const f = Math.min(1, Math.max(0, Number.isFinite(fraction) ? fraction : 0));
  const [from, to] = GRADIENTS[state];
  const gradient = `tw-ring-${state}`;
  return (
    <svg
      className="checksum-ring"
      width="140"
      height="140"
      viewBox="0 0 140 140"
      data-state={state}
    >
      <defs>
        <linearGradient id={gradient} x1="0" y1="0" x2="1" y2="1">
          <stop offset="0%" stopColor={from} />
          <stop offset="100%" stopColor={to} />
        </linearGradient>
      </defs>
      <circle className="checksum-ring-track" cx="70" cy="70" r={R} fill="none" strokeWidth="10" />
      <circle
        cx="70"
        cy="70"
        r={R}
        fill="none"
        strokeWidth="10"
        stroke={`url(#${gradient})`}
        strokeDasharray={`${f * CIRCUMFERENCE} ${CIRCUMFERENCE}`}
        transform="rotate(-90 70 70)"
        strokeLinecap="round"
      />
      <text x="70" y="78" textAnchor="middle" className="checksum-ring-text">
        {state === 'run' ? `${Math.floor(f * 100)}%` : state === 'ok' ? '✓' : '✕'}
      </text>
    </svg>
  );
}
