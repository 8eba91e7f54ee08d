// What the cleaning dialogs read from their scans and the system report, as the page can trust
// it, and the choices they make from it: which junk entries start chosen, what a delete of the
// chosen entries takes, and which selected items are photos the cleaner handles.

export type JunkKind = 'safe' | 'maybe' | 'admin' | 'never';

export interface JunkChild {
  path: string;
  bytes: number;
}

export interface JunkItem {
  id: string;
  label: string;
  group: string;
  kind: JunkKind;
  note: string;
  tool: string | null;
  roots: string[];
  bytes: number | null;
  files: number;
  children: JunkChild[];
  heldBack: number;
  partial: boolean;
  cut: boolean;
  exists: boolean;
  unusual: boolean;
}

export interface AppDataFolder {
  path: string;
  rel: string;
  bytes: number;
  files: number;
  partial: boolean;
}

const KINDS: readonly string[] = ['safe', 'maybe', 'admin', 'never'];

function record(v: unknown): Record<string, unknown> {
  return v !== null && typeof v === 'object' ? (v as Record<string, unknown>) : {};
}
const text = (v: unknown) => (typeof v === 'string' ? v : '');
const count = (v: unknown) => (typeof v === 'number' && v >= 0 ? v : 0);

/** The items of a junk scan's data; malformed entries are dropped. */
export function readJunkItems(data: unknown): JunkItem[] {
  const items = record(data).items;
  if (!Array.isArray(items)) return [];
  return items.flatMap((raw): JunkItem[] => {
    const r = record(raw);
    if (typeof r.id !== 'string' || !KINDS.includes(text(r.kind))) return [];
    const children = Array.isArray(r.children)
      ? r.children
          .map(record)
          .filter((c) => typeof c.path === 'string')
          .map((c) => ({ path: text(c.path), bytes: count(c.bytes) }))
      : [];
    return [
      {
        id: r.id,
        label: text(r.label),
        group: text(r.group),
        kind: r.kind as JunkKind,
        note: text(r.note),
        tool: typeof r.tool === 'string' ? r.tool : null,
        roots: Array.isArray(r.roots) ? r.roots.filter((p) => typeof p === 'string') : [],
        bytes: typeof r.bytes === 'number' ? r.bytes : null,
        files: count(r.files),
        children,
        heldBack: count(r.heldBack),
        partial: r.partial === true,
        cut: r.cut === true,
        exists: r.exists === true,
        unusual: r.unusual === true,
      },
    ];
  });
}

/** The folders of an application-data scan's data. */
export function readAppDataFolders(data: unknown): AppDataFolder[] {
  const folders = record(data).folders;
  if (!Array.isArray(folders)) return [];
  return folders.map(record).flatMap((f) =>
    typeof f.path === 'string'
      ? [
          {
            path: f.path,
            rel: text(f.rel),
            bytes: count(f.bytes),
            files: count(f.files),
            partial: f.partial === true,
          },
        ]
      : [],
  );
}

/** Whether the page offers the entry for deleting: only what the user may clean by hand. */
export function offered(item: JunkItem): boolean {
  return (item.kind === 'safe' || item.kind === 'maybe') && item.children.length > 0;
}

/** The entries chosen when the results come in: the safe ones that need no closer look. */
export function preselected(items: JunkItem[]): Set<string> {
  return new Set(
    items.filter((i) => offered(i) && i.kind === 'safe' && !i.unusual).map((i) => i.id),
  );
}

/** What deleting the chosen entries removes: their listed children, in list order. */
export function chosenPaths(items: JunkItem[], chosen: ReadonlySet<string>): string[] {
  return items
    .filter((i) => chosen.has(i.id) && offered(i))
    .flatMap((i) => i.children.map((c) => c.path));
}

/** The items under their groups, in the order the scan gave them. */
export function byGroup(items: JunkItem[]): [string, JunkItem[]][] {
  const groups = new Map<string, JunkItem[]>();
  for (const item of items) {
    const list = groups.get(item.group) ?? [];
    list.push(item);
    groups.set(item.group, list);
  }
  return [...groups];
}

const PHOTO = /\.(jpe?g|png|webp)$/i;

/** The selected items split into the photos the cleaner handles and the count of the others. */
export function splitPhotos(paths: string[]): { photos: string[]; skipped: number } {
  const photos = paths.filter((p) => PHOTO.test(p));
  return { photos, skipped: paths.length - photos.length };
}
