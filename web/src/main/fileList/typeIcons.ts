// The desktop's icons of file types, as the back end draws them from the icon theme: one icon
// per type (an extension, or the folder) and size class, asked for in batches and kept on the page
// for its life. Until an icon came, and for a type the back end has none for, the list draws its
// own icon.

import { useSyncExternalStore } from 'react';
import { api } from '../../core/api';
import { extensionOf } from '../../core/fileNames';

/** The sizes the back end draws: up to 16 device pixels, up to 32, else 48. */
export function sizeClass(px: number): number {
  return px <= 16 ? 16 : px <= 32 ? 32 : 48;
}

/**
 * The type of an extension as the back end keys it: trimmed, without leading dots, in lower case;
 * empty (the generic file) when that is longer than 16 characters or holds anything but a-z, 0-9,
 * "+", "-" and "_".
 */
export function typeKey(ext: string): string {
  const key = ext
    .trim()
    .replace(/^\.+/, '')
    .replace(/[A-Z]/g, (c) => c.toLowerCase());
  return key.length <= 16 && /^[a-z0-9+_-]*$/.test(key) ? key : '';
}

interface Want {
  ext: string;
  dir: boolean;
  px: number;
}

/** What the page holds per type and size: the data URL, null when there is none, or pending. */
export class TypeIconCache {
  private readonly icons = new Map<string, string | null>();
  private queued = new Map<string, Want>();
  private scheduled = false;
  private version = 0;
  private readonly listeners = new Set<() => void>();

  constructor(
    private readonly ask: (items: Want[]) => Promise<unknown>,
    private readonly schedule: (run: () => void) => void = (run) => void setTimeout(run, 0),
  ) {}

  private static key(ext: string, dir: boolean, px: number): string {
    return `${dir ? '/' : typeKey(ext)}:${sizeClass(px)}`;
  }

  /** The icon's data URL; null while it loads (it is asked for) and when there is none. */
  icon(ext: string, dir: boolean, px: number): string | null {
    const key = TypeIconCache.key(ext, dir, px);
    const known = this.icons.get(key);
    if (known !== undefined) return known;
    if (!this.queued.has(key))
      this.queued.set(key, { ext: dir ? '' : typeKey(ext), dir, px: sizeClass(px) });
    if (!this.scheduled) {
      this.scheduled = true;
      this.schedule(() => void this.flush());
    }
    return null;
  }

  /** Asks for every queued type in one call. */
  private async flush(): Promise<void> {
    this.scheduled = false;
    const batch = this.queued;
    this.queued = new Map();
    if (batch.size === 0) return;
    // Asked once: a type whose answer is pending is not queued again.
    for (const key of batch.keys()) this.icons.set(key, null);
    let answer: unknown = null;
    try {
      answer = await this.ask([...batch.values()]);
    } catch {
      // No icons this time: the drawn ones stay.
    }
    const urls = Array.isArray(answer) ? answer : [];
    let changed = false;
    [...batch.keys()].forEach((key, i) => {
      const url = urls[i];
      if (typeof url === 'string' && url.startsWith('data:image/png;base64,')) {
        this.icons.set(key, url);
        changed = true;
      }
    });
    if (changed) {
      this.version++;
      for (const listener of [...this.listeners]) listener();
    }
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getVersion = (): number => this.version;
}

const shared = new TypeIconCache((items) => api.sysIconsExt(items));

/**
 * The back end's icon of an entry's type at `cssPx` CSS pixels, or null when it is off, has not
 * come yet or does not exist (the list then draws its own).
 */
export function useTypeIcon(
  entry: { name: string; isDir?: boolean },
  cssPx: number,
  on: boolean,
): string | null {
  useSyncExternalStore(shared.subscribe, shared.getVersion);
  if (!on || entry.name === '..') return null;
  const px = Math.round(cssPx * (globalThis.devicePixelRatio || 1));
  return shared.icon(entry.isDir ? '' : extensionOf(entry.name), entry.isDir === true, px);
}
