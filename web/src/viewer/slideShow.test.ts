import { describe, expect, it } from 'vitest';
import { mediaButtonLook, mediaFrameStyle, transitionPlan } from './slideShow';

describe('transitionPlan', () => {
  const push = (dir: string) => ({ kind: 'push', dir, ms: 600 });

  it('plays nothing for the first slide, the same slide, reduced motion or a cut', () => {
    expect(transitionPlan(push('l'), null, 1, false)).toBeNull();
    expect(transitionPlan(push('l'), 1, 1, false)).toBeNull();
    expect(transitionPlan(push('l'), 0, 1, true)).toBeNull();
    expect(transitionPlan({ kind: 'cut', dir: 'l', ms: 750 }, 0, 1, false)).toBeNull();
  });

  it.each([
    // kind, dir, from, to, first keyframe
    ['push', 'l', 0, 1, { transform: 'translateX(100%)' }],
    ['cover', 'r', 0, 1, { transform: 'translateX(-100%)' }],
    ['push', 'u', 0, 1, { transform: 'translateY(100%)' }],
    // Going back to a slide reverses its direction.
    ['push', 'u', 2, 1, { transform: 'translateY(-100%)' }],
    ['push', 'l', 2, 1, { transform: 'translateX(-100%)' }],
    ['wipe', 'd', 0, 1, { clipPath: 'inset(0 0 100% 0)' }],
    ['wipe', 'l', 0, 1, { clipPath: 'inset(0 0 0 100%)' }],
    ['wipe', 'l', 3, 1, { clipPath: 'inset(0 100% 0 0)' }],
    ['fadeBlack', 'l', 0, 1, { opacity: 0, filter: 'brightness(0)' }],
    ['fade', 'l', 0, 1, { opacity: 0 }],
    ['pull', 'r', 0, 1, { opacity: 0 }],
  ])('%s %s from %i to %i', (kind, dir, from, to, first) => {
    const plan = transitionPlan({ kind, dir, ms: 600 }, from, to, false);
    expect(plan?.keyframes[0]).toEqual(first);
    expect(plan?.options).toEqual({ duration: 600, easing: 'ease-out' });
  });

  it('fades black through a dark middle', () => {
    const plan = transitionPlan({ kind: 'fadeBlack', dir: 'l', ms: 900 }, 0, 1, false);
    expect(plan?.keyframes).toEqual([
      { opacity: 0, filter: 'brightness(0)' },
      { opacity: 1, filter: 'brightness(0)', offset: 0.5 },
      { opacity: 1, filter: 'none' },
    ]);
  });

  it('fades a slide without a transition in a quarter second', () => {
    const plan = transitionPlan(null, 0, 1, false);
    expect(plan?.keyframes).toEqual([{ opacity: 0 }, { opacity: 1 }]);
    expect(plan?.options.duration).toBe(250);
  });
});

describe('mediaButtonLook', () => {
  it.each([
    ['video', 'idle', 'office-slide-media', '播放影片', '▶'],
    ['audio', 'idle', 'office-slide-media audio', '播放聲音', '♪'],
    ['video', 'busy', 'office-slide-media', '播放影片', '…'],
    ['audio', 'error', 'office-slide-media audio failed', '無法播放這段媒體', '!'],
  ] as const)('%s %s', (kind, state, className, label, icon) => {
    expect(mediaButtonLook(kind, state)).toEqual({ className, label, icon });
  });

  it('places the frame in percent of the slide', () => {
    expect(mediaFrameStyle({ x: 0.1, y: 0.25, w: 0.5, h: 0.125 })).toEqual({
      left: '10%',
      top: '25%',
      width: '50%',
      height: '12.5%',
    });
  });
});
