import { describe, expectTypeOf, it } from 'vitest';

import type { api } from './api';
import type { ArgsOf, ResultOf } from './commands';
import type { Entry, Listing } from './records';

// Compiled by tsc with the rest of the tree (npm run build): a `@ts-expect-error` line whose call
// type-checks fails the build, so each of them shows a call the contract refuses.
type Api = typeof api;

describe('the typed command contract', () => {
  it('gives each operation its argument and result types', () => {
    expectTypeOf<Api['listDir']>().returns.resolves.toEqualTypeOf<Listing>();
    expectTypeOf<Api['statEntries']>().returns.resolves.toEqualTypeOf<Entry[]>();
    expectTypeOf<Api['runCopy']>().returns.resolves.toEqualTypeOf<number>();
    expectTypeOf<ResultOf<'archive_encoding'>>().toEqualTypeOf<string | null>();
    expectTypeOf<ArgsOf<'rename_one'>>().toEqualTypeOf<{ path?: string; newName?: string }>();
  });

  it('refuses arguments of the wrong type, unknown commands and unknown keys', () => {
    const never = (_call: () => unknown) => undefined;
    const a = {} as Api;
    // @ts-expect-error a path is a text
    never(() => a.renameOne(5, 'x'));
    // @ts-expect-error the sort key is one of the listing's keys
    never(() => a.listDir('/a', 'colour', false));
    // @ts-expect-error a list of paths, not one
    never(() => a.watchDirs('/a'));
    // @ts-expect-error the job id is a number
    never(() => a.cancelJob('7'));
    // @ts-expect-error no such command
    never(() => a.listDirectory('/a'));
    expectTypeOf<ArgsOf<'rename_one'>>().not.toHaveProperty('name');
  });
});
