// The paths of the error texts that say another program holds the file (system error 32 or 33),
// each once, so the error list can ask who holds them.

const LOCKED = /\(os error 3[23]\)/;

/** The local paths that start such error texts ("/path: … (os error 32)"), in order. */
export function lockedPaths(errors: readonly string[]): string[] {
  const out: string[] = [];
  for (const text of errors) {
    if (typeof text !== 'string' || !text.startsWith('/') || !LOCKED.test(text)) continue;
    const end = text.indexOf(': ');
    if (end <= 0) continue;
    const path = text.slice(0, end);
    if (!out.includes(path)) out.push(path);
  }
  return out;
}
