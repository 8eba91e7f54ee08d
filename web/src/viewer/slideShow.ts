// The slide view's show: the transition played when the user moves to another slide, and the
// state of the media buttons placed over the slide image. No DOM beyond the animated element.

import type { SlideTransition } from '../core/contract.gen';

export interface TransitionPlan {
  keyframes: Keyframe[];
  options: KeyframeAnimationOptions;
}

const reversed: Record<string, string> = { l: 'r', r: 'l', u: 'd', d: 'u' };
const startOffset: Record<string, string> = {
  l: 'translateX(100%)',
  r: 'translateX(-100%)',
  u: 'translateY(100%)',
  d: 'translateY(-100%)',
};
const startInset: Record<string, string> = {
  l: 'inset(0 0 0 100%)',
  r: 'inset(0 100% 0 0)',
  u: 'inset(100% 0 0 0)',
  d: 'inset(0 0 100% 0)',
};

/**
 * What to play when slide `next` is shown after slide `previous` (null: none shown before in
 * this view); null when nothing plays: the first slide, the same slide again, reduced motion,
 * or a cut. A slide without a transition fades in quickly; moving backwards reverses the
 * direction.
 */
export function transitionPlan(
  transition: SlideTransition | null,
  previous: number | null,
  next: number,
  reducedMotion: boolean,
): TransitionPlan | null {
  if (previous === null || previous === next || reducedMotion) return null;
  const t = transition ?? { kind: 'fade', dir: 'l', ms: 250 };
  if (t.kind === 'cut') return null;
  const dir = next < previous ? (reversed[t.dir] ?? 'r') : startOffset[t.dir] ? t.dir : 'l';
  let keyframes: Keyframe[];
  switch (t.kind) {
    case 'push':
    case 'cover':
      keyframes = [{ transform: startOffset[dir] }, { transform: 'none' }];
      break;
    case 'wipe':
      keyframes = [{ clipPath: startInset[dir] }, { clipPath: 'inset(0)' }];
      break;
    case 'fadeBlack':
      keyframes = [
        { opacity: 0, filter: 'brightness(0)' },
        { opacity: 1, filter: 'brightness(0)', offset: 0.5 },
        { opacity: 1, filter: 'none' },
      ];
      break;
    default:
      keyframes = [{ opacity: 0 }, { opacity: 1 }];
  }
  return { keyframes, options: { duration: t.ms, easing: 'ease-out' } };
}

/** Whether the system asks for reduced motion (WebKitGTK takes it from GTK's animation setting). */
export function prefersReducedMotion(): boolean {
  return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
}

/** Plays the plan on the slide image; null when nothing plays. */
export function playTransition(
  element: HTMLElement,
  transition: SlideTransition | null,
  previous: number | null,
  next: number,
): Animation | null {
  // The same picture shows the next slide: a transition still running from the slide before
  // would play on over it.
  if (typeof element.getAnimations === 'function')
    for (const running of element.getAnimations()) running.cancel();
  const plan = transitionPlan(transition, previous, next, prefersReducedMotion());
  if (!plan || typeof element.animate !== 'function') return null;
  return element.animate(plan.keyframes, plan.options);
}

export type MediaButtonState = 'idle' | 'busy' | 'error';

export interface MediaButtonLook {
  className: string;
  label: string;
  icon: string;
}

/** The look of a media button: its class, its label and title (untranslated), and its icon. */
export function mediaButtonLook(kind: string, state: MediaButtonState): MediaButtonLook {
  const audio = kind === 'audio';
  let className = 'office-slide-media';
  if (audio) className += ' audio';
  if (state === 'error') className += ' failed';
  const label = state === 'error' ? '無法播放這段媒體' : audio ? '播放聲音' : '播放影片';
  const icon = state === 'busy' ? '…' : state === 'error' ? '!' : audio ? '♪' : '▶';
  return { className, label, icon };
}

/** The frame of a media item over the slide image, in percent of the slide. */
export function mediaFrameStyle(m: { x: number; y: number; w: number; h: number }): {
  left: string;
  top: string;
  width: string;
  height: string;
} {
  const pct = (v: number) => `${v * 100}%`;
  return { left: pct(m.x), top: pct(m.y), width: pct(m.w), height: pct(m.h) };
}
