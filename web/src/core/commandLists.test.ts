// Every list of command names agrees: the back end's table (the checked list of the main
// program's commands), the commands each window other than "main" may call, the panel-gate rules
// and the page manifest. A page command the back end does not know would fail at run time with
// "not found"; a gated or window-listed command outside the table would be a dead entry.

import { describe, expect, it } from 'vitest';

import { commandNames, editorCommands, jobCommands, pageCommands, plainCommands } from './commands';
import gateRules from './gateRules.json';
import editorCommandsText from '../../../app/testdata/editor_commands.tsv?raw';
import mainCommandsText from '../../../app/testdata/main_commands.tsv?raw';
import windowAccessTable from '../../../app/gate/window_access.json';

function backendCommands(text = mainCommandsText): Map<string, string> {
  const out = new Map<string, string>();
  for (const line of text.split('\n')) {
    if (line === '' || line.startsWith('#')) continue;
    const [name, kind] = line.split('\t');
    out.set(name, kind);
  }
  return out;
}

const windowAccess: Record<string, string[]> = windowAccessTable;

const backend = backendCommands();
const editorBackend = backendCommands(editorCommandsText);
const editorOnly = new Set<string>(Object.keys(editorCommands));
const manifest = new Set<string>(commandNames.filter((n) => !editorOnly.has(n)));
const missing = (names: Iterable<string>, known: Set<string> | Map<string, string>) =>
  [...names].filter((n) => !known.has(n)).sort();

describe('command name lists', () => {
  it('the back end knows every command of the page manifest', () => {
    expect(missing(manifest, backend)).toEqual([]);
    expect(new Set(commandNames).size).toBe(commandNames.length);
  });

  it("the editor program's own commands are in its table and not in the main program", () => {
    expect(missing(editorOnly, editorBackend)).toEqual([]);
    expect([...editorOnly].filter((n) => backend.has(n))).toEqual([]);
  });

  it('the job commands are the back end job rows, and only they', () => {
    const jobs = [...backend].filter(([, kind]) => kind === 'job').map(([name]) => name);
    expect(missing(jobs, manifest)).toEqual([]);
    expect(Object.keys(jobCommands).sort()).toEqual(jobs.filter((n) => manifest.has(n)).sort());
  });

  it('every gated command is a page command of the back end', () => {
    const gated = Object.keys(gateRules.ipc);
    expect(missing(gated, backend)).toEqual([]);
    expect(missing(gated, manifest)).toEqual([]);
  });

  it('every command a window may call is a page command of the back end', () => {
    expect(Object.keys(windowAccess).sort()).toEqual(['confirm', 'rdpAsk', 'rdpBanner', 'viewer']);
    for (const [window, list] of Object.entries(windowAccess)) {
      expect(new Set(list).size, window).toBe(list.length);
      expect(missing(list, backend), window).toEqual([]);
      expect(missing(list, manifest), window).toEqual([]);
    }
  });

  it('keeps the groups of the manifest apart', () => {
    const groups = [plainCommands, jobCommands, pageCommands, editorCommands].map((g) =>
      Object.keys(g),
    );
    const all = groups.flat();
    expect(new Set(all).size).toBe(all.length);
  });
});
