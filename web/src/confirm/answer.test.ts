import { describe, expect, it } from 'vitest';
import { contentHeight, createAnswerer } from './answer';

function deferred() {
  let resolve!: () => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<void>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('createAnswerer', () => {
  it('sends the first answer only', async () => {
    const sent: boolean[] = [];
    const call = deferred();
    const answer = createAnswerer((yes) => {
      sent.push(yes);
      return call.promise;
    });
    answer(true);
    answer(false); // while the first is on its way
    call.resolve();
    await settle();
    answer(false); // after it arrived
    expect(sent).toEqual([true]);
  });

  it('allows one more answer when the first call fails', async () => {
    const sent: boolean[] = [];
    const answer = createAnswerer((yes) => {
      sent.push(yes);
      return Promise.reject(new Error('no channel'));
    });
    answer(false);
    await settle();
    answer(true);
    await settle();
    answer(true);
    await settle();
    expect(sent).toEqual([false, true]);
  });
});

describe('contentHeight', () => {
  it('rounds up to whole pixels', () => {
    expect(contentHeight(151.2)).toBe(152);
    expect(contentHeight(151)).toBe(151);
    expect(contentHeight(0.01)).toBe(1);
  });
});
