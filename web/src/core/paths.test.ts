// The page's path operations against the tables of cases the back end's tests read as well
// (testdata/paths), plus the page's own table (testdata/page/paths.json).

import { describe, expect, it } from 'vitest';
import vpathRows from '../../../testdata/paths/vpath.json';
import locationRows from '../../../testdata/paths/locations.json';
import nameRows from '../../../testdata/paths/names.json';
import pageRows from '../../../testdata/page/paths.json';
import { matchesMask } from './fileNames';
import * as paths from './paths';
import {
  canonicalRemote,
  cleanPathText,
  formatRemote,
  isRemote,
  joinPath,
  lastPlaceOf,
  normalizePath,
  parentPath,
  parseRemote,
  pathKind,
  percentDecode,
  percentEncode,
  rememberPlace,
  remoteScheme,
} from './paths';

interface Row {
  fn: string;
  input: unknown;
  expected: unknown;
  note?: string;
}

const isError = (v: unknown) => v !== null && typeof v === 'object' && 'error' in v;

/** The back end's functions the page shares, each run the page's way. */
const shared: Record<string, (row: Row) => void> = {
  trim_spaces: ({ input, expected }) => expect(cleanPathText(input as string)).toBe(expected),
  split_remote_scheme: ({ input, expected }) => {
    const split = remoteScheme(input as string);
    expect(split && { kind: split.scheme, rest: split.rest }).toEqual(expected);
  },
  is_virtual_path: ({ input, expected }) => expect(isRemote(input as string)).toBe(expected),
  percent_decode: ({ input, expected }) =>
    expect(percentDecode(input as string)).toBe(isError(expected) ? null : expected),
  percent_encode_part: ({ input, expected }) => {
    const [text, part] = input as [string, 'user' | 'segment'];
    expect(percentEncode(text, part)).toBe(expected);
  },
  parse_remote_url: ({ input, expected }) => {
    const url = parseRemote(input as string);
    if (isError(expected)) {
      expect(url).toBeNull();
      return;
    }
    const e = expected as {
      kind: string;
      user: string | null;
      host: string;
      port: number;
      portExplicit: boolean;
      segments: string[];
      text: string;
    };
    expect(url).toEqual({
      scheme: e.kind,
      user: e.user,
      host: e.host,
      port: e.portExplicit ? e.port : null,
      segs: e.segments,
    });
    expect(formatRemote(url!)).toBe(e.text);
  },
  normalize_remote_path: ({ input, expected }) =>
    expect(canonicalRemote(input as string)).toBe(expected),
  normalize_path_text: ({ input, expected }) =>
    expect(normalizePath(input as string)).toBe(expected),
  vpath_push: ({ input, expected }) => {
    const [folder, name] = input as [string, string];
    expect(joinPath(folder, name)).toBe(expected);
  },
  vpath_join: ({ input, expected }) => {
    const [folder, name] = input as [string, string];
    expect(joinPath(folder, name)).toBe(expected);
  },
  vpath_parent: ({ input, expected }) => expect(parentPath(input as string)).toBe(expected),
  wildcard_match: ({ input, expected }) => {
    const [mask, name] = input as [string, string];
    expect(matchesMask([mask], name)).toBe(expected);
  },
};

/** Back-end functions the page has no counterpart for, or whose page rule is its own. */
const notOnThePage: Record<string, string> = {
  remote_url_origin: 'no page function',
  parse_remote_path: 'no page function',
  parse_remote_target: 'no page function',
  verbatim_path_if_needed: 'no page function',
  mask_list_matches: 'no page function',
  is_windows_reserved_name: 'the page checks new names with its own rule (fileNameProblem)',
  check_file_name: 'the page checks new names with its own rule (fileNameProblem)',
};

/** Single rows where the page's rule differs from the back end's on purpose. */
const pageDiffers = [
  { fn: 'vpath_parent', input: '\\\\srv\\share', why: 'a UNC share is a root on the page' },
];

function sharedCases(rows: Row[]): [string, Row][] {
  return rows
    .filter((row) => !Object.hasOwn(notOnThePage, row.fn))
    .filter((row) => !pageDiffers.some((d) => d.fn === row.fn && d.input === row.input))
    .map((row) => [`${row.fn} ${JSON.stringify(row.input)}`, row]);
}

describe.each([
  ['testdata/paths/vpath.json', vpathRows as Row[]],
  ['testdata/paths/names.json', nameRows as Row[]],
])('%s', (_file, rows) => {
  it.each(sharedCases(rows))('%s', (_name, row) => {
    const run = shared[row.fn];
    if (!run) throw new Error(`no page counterpart for ${row.fn}`);
    run(row);
  });
});

// The back end's one classification of path texts; `path` is the backend's own form, which the
// page never computes.
describe('testdata/paths/locations.json', () => {
  const rows = locationRows as {
    fn: string;
    input: string;
    expected: { kind: string; server?: boolean };
  }[];
  it.each(rows.map((row) => [JSON.stringify(row.input), row] as const))('%s', (_name, row) => {
    expect(row.fn).toBe('classify_path');
    expect(pathKind(row.input)).toBe(row.expected.kind.toLowerCase());
    expect(isRemote(row.input)).toBe(row.expected.server ?? false);
  });
});

describe('testdata/page/paths.json', () => {
  const ops = paths as unknown as Record<string, (...args: unknown[]) => unknown>;
  it.each(
    (pageRows as Row[]).map((row) => [`${row.fn} ${JSON.stringify(row.input)}`, row] as const),
  )('%s', (_name, row) => {
    const op = ops[row.fn];
    if (typeof op !== 'function') throw new Error(`no page function ${row.fn}`);
    expect(op(...(row.input as unknown[]))).toEqual(row.expected);
  });
});

describe('lastPlaceOf', () => {
  it('remembers the last folder per endpoint', () => {
    rememberPlace('sftp://u@h/a');
    rememberPlace('SFTP://u@H:22/b/c');
    rememberPlace('sftp://h/x');
    expect(lastPlaceOf('sftp://u@h/')).toBe('sftp://u@h/b/c');
    expect(lastPlaceOf('sftp://h:22/')).toBe('sftp://h/x');
    expect(lastPlaceOf('sftp://u@h:2222/')).toBeNull();
    expect(lastPlaceOf('/home')).toBeNull();
  });
});
