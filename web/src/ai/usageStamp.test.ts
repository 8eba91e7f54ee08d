import { describe, expect, it } from 'vitest';
import { newStampWatch, stampChanged } from './usageStamp';

describe('the usage stamp polls', () => {
  it.each<[string, (string | null)[], boolean[]]>([
    ['no stamp at the start, then a first one', [null, null, '5'], [false, false, true]],
    ['a stamp at the start does not reload', ['5', '5'], [false, false]],
    ['a newer stamp reloads once', ['5', '7', '7'], [false, true, false]],
    [
      'a failed read keeps the remembered stamp',
      ['5', null, '5', '8'],
      [false, false, false, true],
    ],
  ])('%s', (_what, answers, reloads) => {
    const watch = newStampWatch();
    expect(answers.map((a) => stampChanged(watch, a))).toEqual(reloads);
  });
});
