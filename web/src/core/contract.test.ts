import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { describe, expect, expectTypeOf, it } from 'vitest';

import {
  checkContract,
  ContractError,
  generate,
  readDeclaration,
} from '../../../tools/contractgen/contractgen.mjs';

import type { api, events } from './api';
import {
  argumentKeys,
  commandNames,
  undeclaredCommandNames,
  type ArgsOf,
  type ResultOf,
} from './commands';
import argumentsSource from './commandArgs.ts?raw';
import commandsSource from './commands.ts?raw';
import generatedSource from './contract.gen.ts?raw';
import {
  unbuiltCommands,
  type EventPayloads,
  type JobDone,
  type JobProgressEvent,
  type Prompt,
} from './contract.gen';
import { payloadProblem } from './contractCheck';
import type { ConnectedRemote, Entry, Listing } from './records';
import recordsSource from './records.ts?raw';

// Compiled by tsc with the rest of the tree (npm run build): a `@ts-expect-error` line whose call
// type-checks fails the build, so each of them shows a call the contract refuses.
type Api = typeof api;

describe('the typed command contract', () => {
  it('gives each operation its argument and result types', () => {
    expectTypeOf<Api['listDir']>().returns.resolves.toEqualTypeOf<Listing>();
    expectTypeOf<Api['statEntries']>().returns.resolves.toEqualTypeOf<Entry[]>();
    expectTypeOf<Api['runCopy']>().returns.resolves.toEqualTypeOf<number>();
    expectTypeOf<ResultOf<'archive_encoding'>>().toEqualTypeOf<string | null>();
    expectTypeOf<ResultOf<'remote_connected'>>().toEqualTypeOf<ConnectedRemote[]>();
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

// --- the declared contract ------------------------------------------------------------------

const root = fileURLToPath(new URL('../../..', import.meta.url));

describe('the declared contract', () => {
  it('is what the generator writes from the declarations now', () => {
    // Run `npm run contract` after changing a declaration.
    expect(generatedSource).toBe(generate(root).ts);
  });

  it('refuses a declaration that is not complete or not consistent', () => {
    const cases: [string, object, string][] = [
      [
        'a command without a result type',
        { commands: { list_dir: { kind: 'task', args: { path: 'string' } } } },
        'command list_dir: no result type',
      ],
      [
        'a field without type',
        { records: { Disk: { fields: { name: { absent: 'omit' } } } } },
        'field `name` has no type',
      ],
      [
        'a type nobody declares',
        { records: { Disk: { fields: { size: 'Bytes' } } } },
        'unknown type `Bytes`',
      ],
      [
        'an event payload nobody declares',
        { events: { 'disk-gone': { payload: 'DiskGone' } } },
        'unknown type `DiskGone`',
      ],
      [
        'a kind of handler that does not exist',
        { commands: { drives: { kind: 'lazy', result: 'null' } } },
        'kind is one of immediate, task, blocking, job',
      ],
      [
        'an omitted value that is not optional',
        { records: { Disk: { fields: { name: { type: 'string', absent: 'omit' } } } } },
        'only an optional type (T?) is omitted',
      ],
      ['a setting nobody reads', { commands: {}, colour: 'red' }, 'unknown setting `colour`'],
      [
        'a path argument written back to the page',
        {
          records: { Disk: { fields: { root: 'place' } } },
          commands: { drives: { kind: 'task', args: { root: 'place' }, result: 'Disk[]' } },
        },
        'command drives result: a place is an argument only',
      ],
      [
        'a record of its own reader that is not bound to a C++ type',
        { records: { Query: { reader: 'own', fields: { root: 'string' } } } },
        'only a bound record has its own reader',
      ],
      [
        'a tagged record with fields of its own besides its shapes',
        { records: { Answer: { tag: 'kind', shapes: { skip: 'Skip' }, fields: {} } } },
        'a tagged record names its tag key and its shapes',
      ],
      [
        'a tagged record whose shape nobody declares',
        { records: { Answer: { tag: 'kind', shapes: { skip: 'Skip' } } } },
        'record Answer shape skip: unknown record `Skip`',
      ],
      [
        'a shape that writes the tag key itself',
        {
          records: {
            Rename: { fields: { kind: 'string', name: 'string' } },
            Answer: { tag: 'kind', shapes: { rename: 'Rename' } },
          },
        },
        'record Answer shape rename: Rename has a field named as the tag',
      ],
      [
        'a shape that is no record of fields',
        {
          records: {
            Mode: { enum: ['a', 'b'] },
            Answer: { tag: 'kind', shapes: { mode: 'Mode' } },
          },
        },
        'record Answer shape mode: a shape is a record of fields',
      ],
    ];
    for (const [what, declaration, message] of cases) {
      const read = () =>
        checkContract([readDeclaration('planted.contract.json', JSON.stringify(declaration))], []);
      expect(read, what).toThrow(ContractError);
      expect(read, what).toThrow(message);
    }
    const twice = () =>
      checkContract(
        ['a', 'b'].map((area) =>
          readDeclaration(
            `${area}.contract.json`,
            JSON.stringify({ events: { 'job-done': { payload: 'null' } } }),
          ),
        ),
        [],
      );
    expect(twice).toThrow('event job-done is declared twice');
    const listed = () =>
      checkContract(
        [
          readDeclaration(
            'a.contract.json',
            JSON.stringify({ commands: { drives: { kind: 'task', result: 'null' } } }),
          ),
        ],
        ['drives'],
      );
    expect(listed).toThrow('unbuilt.json: drives is declared in a');
  });

  it('gives each event its declared payload type, and has no other events', () => {
    type Events = typeof events;
    expectTypeOf<EventPayloads['jobDone']>().toEqualTypeOf<JobDone>();
    expectTypeOf<EventPayloads['jobProgress']>().toEqualTypeOf<JobProgressEvent>();
    expectTypeOf<EventPayloads['confirmExitQueue']>().toEqualTypeOf<number>();
    expectTypeOf<Parameters<Parameters<Events['hostKeyPrompt']>[0]>[0]>().toEqualTypeOf<Prompt>();
    const never = (_call: () => unknown) => undefined;
    const e = {} as Events;
    // @ts-expect-error no such event is declared
    never(() => e.jobFinished(() => undefined));
    // @ts-expect-error the payload type is the declared one, not the caller's
    never(() => e.jobDone<{ id: string }>(() => undefined));
    // @ts-expect-error a job-done payload has no `files`
    never(() => e.jobDone((done) => done.files));
    // @ts-expect-error an event without payload gives the callback none
    never(() => e.screenRecordingCloseBlocked((payload: string) => payload));
  });

  it('refuses a payload that does not match its record', () => {
    const done = { id: 3, kind: 'copy', ok: true, cancelled: false };
    const cases: [string, string, unknown, string | null][] = [
      ['a whole payload', 'job-done', done, null],
      ['with its optional keys', 'job-done', { ...done, data: [1], qid: 2 }, null],
      [
        'a missing key',
        'job-done',
        { id: 3, kind: 'copy', ok: true },
        'job-done: the key `cancelled` of JobDone is missing',
      ],
      ['a key of another type', 'job-done', { ...done, id: '3' }, 'job-done.id: u64 was expected'],
      [
        'an undeclared key',
        'job-done',
        { ...done, files: 2 },
        'job-done: the key `files` is not declared in JobDone',
      ],
      [
        'a text outside its enum',
        'hostkey-prompt',
        { id: 'a', kind: 'conflict' },
        'hostkey-prompt.kind: one of the texts of PromptKind was expected',
      ],
      ['a list payload', 'dir-changed', ['/a', 3], 'dir-changed[1]: a text was expected'],
      ['no payload', 'ai-key-saved', null, null],
      ['an undeclared event', 'job-finished', done, 'the event `job-finished` is not declared'],
    ];
    for (const [what, event, payload, problem] of cases)
      expect(payloadProblem(event, payload), what).toBe(problem);
  });

  it('writes rows by hand only for the unbuilt commands', () => {
    const unbuilt = new Set(unbuiltCommands);
    expect(undeclaredCommandNames.filter((name) => !unbuilt.has(name))).toEqual([]);
    const listed = JSON.parse(readFileSync(`${root}/app/contract/unbuilt.json`, 'utf8'));
    expect(unbuiltCommands).toEqual(listed);
  });
});

// --- the argument keys and their types, against what the back end's handlers read -----------
//
// A handler reads its arguments one by one by camelCase key through the argument reader
// (`args.get<T>("key")`, `get_optional`, `get_or`). The sources are scanned for those reads, not
// a second list kept beside them: a read added, renamed or retyped in C++ shows here at once.
// Each command's keys are the reads of its handler (its begin step and check too) and of every
// function of the application library these call, followed through the call graph.

const cppSources = import.meta.glob<string>(['../../../app/**/*.cpp', '../../../app/**/*.h'], {
  query: '?raw',
  import: 'default',
  eager: true,
});

type Kind = 'string' | 'number' | 'boolean' | 'array' | 'object' | 'null' | 'any';

interface Read {
  key: string;
  kind: Kind;
  /** Absent or null is accepted (get_optional, get_or, or an optional type). */
  optional: boolean;
}

/** The end of the block whose `{` stands at `open`. */
function blockEnd(text: string, open: number): number {
  let depth = 0;
  for (let i = open; i < text.length; i += 1) {
    if (text[i] === '{') depth += 1;
    else if (text[i] === '}') {
      depth -= 1;
      if (depth === 0) return i;
    }
  }
  return text.length;
}

// Two views of a source of the same length: `code` with its comments blanked, and `shape` with
// the contents of its string and character literals blanked too, so braces and slashes inside
// texts ("{}", "trash:///") never count as code.
function views(text: string): { code: string; shape: string } {
  const literal = /"(?:\\.|[^"\\\n])*"|(?<!\w)'(?:\\.|[^'\\\n])*'|\/\/[^\n]*|\/\*[\s\S]*?\*\//g;
  const blank = (s: string) => s.replace(/[^\n]/g, ' ');
  const code = text.replace(literal, (m) => (m.startsWith('/') ? blank(m) : m));
  const shape = text.replace(literal, (m) =>
    m.startsWith('/') ? blank(m) : m[0] + blank(m.slice(1, -1)) + m[0],
  );
  return { code, shape };
}

const handwritten = Object.entries(cppSources)
  .filter(([file]) => !file.endsWith('_test.cpp') && !file.includes('/app/bin/'))
  .map(([file, text]) => ({ file, ...views(text) }));

// The JSON kind each value type of an argument reads, from its ArgValue specialisation.
const readerKinds = new Map<string, Kind>();
for (const { code, shape } of handwritten) {
  for (const m of code.matchAll(/ArgValue<([\w:]+)>(?:::read\([^)]*\)\s*\{|\s*\{)/g)) {
    const start = m.index + m[0].length - 1;
    const body = code.slice(start, blockEnd(shape, start));
    const seen = new Set<Kind>();
    if (/is_string\(\)/.test(body)) seen.add('string');
    if (/RecordReader::open|is_object\(\)/.test(body)) seen.add('object');
    if (/is_array\(\)/.test(body)) seen.add('array');
    const name = m[1].replace(/^.*::/, '');
    if (seen.size === 1) readerKinds.set(name, [...seen][0]);
  }
  for (const m of code.matchAll(/using (\w+) = std::u?int\d+_t;/g)) readerKinds.set(m[1], 'number');
}

function cppKind(type: string): { kind: Kind; optional: boolean } {
  const t = type.replace(/\s+/g, '');
  const opt = /^std::optional<(.+)>$/.exec(t);
  if (opt) return { kind: cppKind(opt[1]).kind, optional: true };
  if (t === 'std::string') return { kind: 'string', optional: false };
  if (t === 'bool') return { kind: 'boolean', optional: false };
  if (/^(std::)?(u?int\d+_t|size_t)$|^(int|unsigned|long|double|float)$/.test(t))
    return { kind: 'number', optional: false };
  if (/^std::vector</.test(t)) return { kind: 'array', optional: false };
  if (t === 'json' || t === 'ojson') return { kind: 'any', optional: false };
  return { kind: readerKinds.get(t.replace(/^.*::/, '')) ?? 'any', optional: false };
}

// Every function defined at namespace level (column 0), with its reads and the names it calls.
interface Fn {
  file: string;
  reads: Read[];
  calls: Set<string>;
}
const functions = new Map<string, Fn[]>();
const rows = new Map<string, { file: string; roots: string[] }>();
for (const { file, code, shape } of handwritten) {
  const defs = [...shape.matchAll(/^[A-Za-z][^;{}=]*?\b(\w+)\([^;{}]*\)\s*(?:const\s*)?\{/gm)];
  for (const m of defs) {
    const open = m.index + m[0].length - 1;
    const body = code.slice(open, blockEnd(shape, open));
    const reads = [...body.matchAll(/\.(get|get_optional|get_or)<(.+?)>\("(\w+)"/g)].map((r) => {
      const { kind, optional } = cppKind(r[2]);
      return { key: r[3], kind, optional: optional || r[1] !== 'get' };
    });
    // Calls and functions passed on by name; not members (`.x(`, `->x(`) nor other namespaces'
    // functions (`ns::x(`), which are no handlers of ours.
    const calls = new Set([...body.matchAll(/(?<![.>:\w])(\w+)\s*[(,})]/g)].map((c) => c[1]));
    const list = functions.get(m[1]) ?? [];
    list.push({ file, reads, calls });
    functions.set(m[1], list);
  }
  // Rows: {"name", kind, handler[, begin]} and job_row("name", "kind", check).
  for (const m of code.matchAll(/\{\s*"(\w+)",\s*[\w:]+,\s*(\w+)(?:,\s*(\w+))?\s*[,}]/g))
    rows.set(m[1], { file, roots: [m[2], m[3]].filter((n): n is string => n !== undefined) });
  for (const m of code.matchAll(/job_row\(\s*"(\w+)",\s*"[^"]*",\s*(\w+)\s*\)/g))
    rows.set(m[1], { file, roots: [m[2]] });
  // A declared command whose row reads its arguments itself: {cmd::Name::name, ..., handler}.
  for (const m of code.matchAll(/\{\s*cmd::(\w+)::name,\s*[\w:]+,\s*(\w+)\s*[,}]/g)) {
    const name = m[1].replace(/[A-Z]/g, (c, at: number) => (at ? '_' : '') + c.toLowerCase());
    rows.set(name, { file, roots: [m[2]] });
  }
}

// The definitions a name called from `file` stands for: the file's own (functions of an
// unnamed namespace share names across files), else those of the other files.
function definitions(name: string, file: string): Fn[] {
  const all = functions.get(name) ?? [];
  const own = all.filter((fn) => fn.file === file);
  return own.length > 0 ? own : all;
}

function readsOf(command: string): Map<string, Read> | undefined {
  const row = rows.get(command);
  if (!row || !row.roots.some((name) => functions.has(name))) return undefined;
  const out = new Map<string, Read>();
  const seen = new Set<Fn>();
  const queue = row.roots.flatMap((name) => definitions(name, row.file));
  while (queue.length > 0) {
    const fn = queue.pop()!;
    if (seen.has(fn)) continue;
    seen.add(fn);
    for (const read of fn.reads) {
      const before = out.get(read.key);
      out.set(read.key, before ? { ...read, optional: before.optional && read.optional } : read);
    }
    for (const called of fn.calls) queue.push(...definitions(called, fn.file));
  }
  return out;
}

// The page's side: the kinds of each key's type in commandArgs.ts and commands.ts, read from
// their syntax trees.
const recordsFile = ts.createSourceFile('records.ts', recordsSource, ts.ScriptTarget.Latest);
const commandsFile = ts.createSourceFile('commands.ts', commandsSource, ts.ScriptTarget.Latest);
const argumentsFile = ts.createSourceFile(
  'commandArgs.ts',
  argumentsSource,
  ts.ScriptTarget.Latest,
);
const aliases = new Map<string, ts.TypeNode | 'object'>();
for (const statement of recordsFile.statements) {
  if (ts.isTypeAliasDeclaration(statement)) aliases.set(statement.name.text, statement.type);
  if (ts.isInterfaceDeclaration(statement)) aliases.set(statement.name.text, 'object');
}

function tsKinds(node: ts.TypeNode): Set<Kind> {
  if (ts.isUnionTypeNode(node)) return new Set(node.types.flatMap((t) => [...tsKinds(t)]));
  if (ts.isParenthesizedTypeNode(node)) return tsKinds(node.type);
  if (ts.isLiteralTypeNode(node)) {
    if (node.literal.kind === ts.SyntaxKind.NullKeyword) return new Set(['null']);
    if (ts.isStringLiteral(node.literal)) return new Set(['string']);
    if (ts.isNumericLiteral(node.literal)) return new Set(['number']);
    return new Set(['boolean']);
  }
  if (ts.isArrayTypeNode(node)) return new Set(['array']);
  if (ts.isTypeLiteralNode(node)) return new Set(['object']);
  if (ts.isTypeReferenceNode(node)) {
    const name = ts.isIdentifier(node.typeName) ? node.typeName.text : '';
    const alias = aliases.get(name);
    if (alias === 'object' || name === 'Record') return new Set(['object']);
    return alias ? tsKinds(alias) : new Set(['any']);
  }
  switch (node.kind) {
    case ts.SyntaxKind.StringKeyword:
      return new Set(['string']);
    case ts.SyntaxKind.NumberKeyword:
      return new Set(['number']);
    case ts.SyntaxKind.BooleanKeyword:
      return new Set(['boolean']);
    case ts.SyntaxKind.ObjectKeyword:
      return new Set(['object']);
    default:
      return new Set(['any']);
  }
}

const sharedTypes = new Map<string, Set<Kind>>();
const overrides = new Map<string, Map<string, Set<Kind>>>();
function visit(node: ts.Node) {
  if (ts.isInterfaceDeclaration(node) && node.name.text === 'ArgumentTypes') {
    for (const member of node.members)
      if (ts.isPropertySignature(member) && member.type && ts.isIdentifier(member.name))
        sharedTypes.set(member.name.text, tsKinds(member.type));
  }
  // A row with overrides: `name: row<Result, { key: Type }>()(...)`.
  if (
    ts.isPropertyAssignment(node) &&
    ts.isIdentifier(node.name) &&
    ts.isCallExpression(node.initializer) &&
    ts.isCallExpression(node.initializer.expression)
  ) {
    const typeArgs = node.initializer.expression.typeArguments;
    const literal = typeArgs?.[1];
    if (literal && ts.isTypeLiteralNode(literal)) {
      const map = new Map<string, Set<Kind>>();
      for (const member of literal.members)
        if (ts.isPropertySignature(member) && member.type && ts.isIdentifier(member.name))
          map.set(member.name.text, tsKinds(member.type));
      overrides.set(node.name.text, map);
    }
  }
  ts.forEachChild(node, visit);
}
visit(argumentsFile);
visit(commandsFile);

function pageKinds(command: string, key: string): Set<Kind> {
  return overrides.get(command)?.get(key) ?? sharedTypes.get(key) ?? new Set(['any']);
}

/** What is wrong with one command's keys: empty when the page and the handler agree. */
function disagreements(command: string, reads: Map<string, Read>): string[] {
  const out: string[] = [];
  const sent = argumentKeys(command) ?? [];
  for (const key of sent) {
    const read = reads.get(key);
    if (!read) {
      out.push(`${command}: the page sends \`${key}\`, which the handler never reads`);
      continue;
    }
    const kinds = pageKinds(command, key);
    if (kinds.has('any') || read.kind === 'any') continue;
    const offered = [...kinds].filter((k) => k !== 'null');
    if (offered.some((k) => k !== read.kind && !(k === 'object' && read.kind === 'array')))
      out.push(`${command}: \`${key}\` is ${offered.join(' | ')} on the page, ${read.kind} in C++`);
    if (kinds.has('null') && !read.optional)
      out.push(`${command}: the page may send \`${key}\` as null, which the handler refuses`);
  }
  for (const [key, read] of reads)
    if (!read.optional && !sent.includes(key))
      out.push(`${command}: the handler needs \`${key}\`, which the page never sends`);
  return out;
}

describe('the argument keys of the page manifest', () => {
  it('finds the handlers of the built commands in the sources', () => {
    // The scan must see the handlers it checks: this one reads its keys itself.
    expect(readsOf('netdrive_connect')?.get('user')).toEqual({
      key: 'user',
      kind: 'string',
      optional: true,
    });
  });

  it('sends each command the keys its handler reads, with their types', () => {
    const problems = commandNames.flatMap((command) => {
      const reads = readsOf(command);
      return reads ? disagreements(command, reads) : [];
    });
    expect(problems).toEqual([]);
  });

  it('reports a key the handler does not read, a missing one and a type apart', () => {
    const reads = new Map<string, Read>([
      ['path', { key: 'path', kind: 'string', optional: false }],
      ['newName', { key: 'newName', kind: 'number', optional: false }],
      ['extra', { key: 'extra', kind: 'boolean', optional: false }],
    ]);
    expect(disagreements('rename_one', reads)).toEqual([
      'rename_one: `newName` is string on the page, number in C++',
      'rename_one: the handler needs `extra`, which the page never sends',
    ]);
    reads.delete('newName');
    expect(disagreements('rename_one', reads)[0]).toBe(
      'rename_one: the page sends `newName`, which the handler never reads',
    );
  });
});
