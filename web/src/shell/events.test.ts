import { afterEach, describe, expect, it, vi } from 'vitest';
import { EventRegistry } from './events';

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('EventRegistry', () => {
  it('tells about each event name once', () => {
    const names: string[] = [];
    const reg = new EventRegistry((n) => names.push(n));
    const off = reg.add('a', () => {});
    reg.add('a', () => {});
    off();
    reg.add('b', () => {});
    expect(names).toEqual(['a', 'b']);
  });

  it('unlisten removes only its own registration, also for the same function', () => {
    const reg = new EventRegistry();
    const seen: unknown[] = [];
    const h = (p: unknown) => seen.push(p);
    const off1 = reg.add('e', h);
    reg.add('e', h);
    off1();
    off1(); // a second call changes nothing
    reg.dispatch('e', 1);
    expect(seen).toEqual([1]);
  });

  it('a handler removed during dispatch is not called; one added is called next time', () => {
    const reg = new EventRegistry();
    const seen: string[] = [];
    let offB = () => {};
    reg.add('e', () => {
      seen.push('a');
      offB();
      reg.add('e', () => seen.push('late'));
    });
    offB = reg.add('e', () => seen.push('b'));
    reg.dispatch('e', null);
    expect(seen).toEqual(['a']);
    reg.dispatch('e', null);
    expect(seen).toEqual(['a', 'a', 'late']);
  });

  it('a failing handler is reported and the others still run', () => {
    const reported: unknown[] = [];
    vi.stubGlobal('reportError', (e: unknown) => reported.push(e));
    const reg = new EventRegistry();
    const seen: unknown[] = [];
    reg.add('e', () => {
      throw new Error('boom');
    });
    reg.add('e', (p) => seen.push(p));
    reg.dispatch('e', 7);
    expect(seen).toEqual([7]);
    expect(reported).toHaveLength(1);
    expect((reported[0] as Error).message).toBe('boom');
  });
});
