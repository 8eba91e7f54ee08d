// The texts the new-item and rename prompts take apart: several folder names with their chains,
// and the parts of a name the inline rename selects in turn.

/** One call of the folder maker: the names to make inside the chain of folders `under`. */
export interface FolderStep {
  under: string[];
  names: string[];
}

/**
 * The folders a new-folder text asks for: names separated by "|" (a character no name may
 * hold), each a chain `a/b/c` whose links are made one level at a time, so every link passes the
 * name rules on its own. Steps go level by level; a folder named twice is made once.
 */
export function folderSteps(text: string): FolderStep[] {
  const chains = text
    .split('|')
    .map((part) =>
      part
        .split(/[/\\]/)
        .map((link) => link.trim())
        .filter((link) => link !== ''),
    )
    .filter((chain) => chain.length > 0);
  const steps: FolderStep[] = [];
  const depth = Math.max(0, ...chains.map((c) => c.length));
  for (let level = 0; level < depth; level++) {
    const byParent = new Map<string, FolderStep>();
    for (const chain of chains) {
      if (chain.length <= level) continue;
      const under = chain.slice(0, level);
      const key = under.join('/');
      let step = byParent.get(key);
      if (!step) {
        step = { under, names: [] };
        byParent.set(key, step);
        steps.push(step);
      }
      if (!step.names.includes(chain[level])) step.names.push(chain[level]);
    }
  }
  return steps;
}

/** The first folder a new-folder text names (where the cursor goes), or null. */
export function firstFolder(text: string): string | null {
  return folderSteps(text)[0]?.names[0] ?? null;
}

/** Where the name's extension starts (after the last full stop), or null without one. */
function extensionStart(name: string, isDir: boolean): number | null {
  if (isDir) return null;
  const dot = name.lastIndexOf('.');
  // A leading full stop marks a hidden name, not an extension.
  return dot > 0 && dot < name.length - 1 ? dot : null;
}

/** The part of a name the rename selects first: the whole name. */
export function wholePart(name: string): [number, number] {
  return [0, name.length];
}

/**
 * The next part of a name under rename (Shift+F6): with the whole name selected the part before
 * the last full stop, with that selected the extension, else the whole name. Folders and names
 * without an extension keep the whole name.
 */
export function nextRenamePart(
  name: string,
  isDir: boolean,
  start: number,
  end: number,
): [number, number] {
  const dot = extensionStart(name, isDir);
  if (dot === null) return wholePart(name);
  if (start === 0 && end === name.length) return [0, dot];
  if (start === 0 && end === dot) return [dot + 1, name.length];
  return wholePart(name);
}
