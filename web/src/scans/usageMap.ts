// The usage map's drawing rules, without React: which items become tiles (large ones alone,
// the many small ones merged into one), where each tile lies (a squarified treemap), its colour
// and how much text it has room for.

import { translateUi } from '../core/lang';

export interface UsageItem {
  name: string;
  isDir: boolean;
  isLink: boolean;
  bytes: number;
  files: number;
  errorCount: number;
}

export interface UsageReport {
  items: UsageItem[];
  totalBytes: number;
  totalFiles: number;
  errorCount: number;
  errors: { path: string; message: string }[];
  cancelled: boolean;
}

export type TileKind =
  'folder' | 'image' | 'video' | 'audio' | 'doc' | 'archive' | 'installer' | 'code' | 'other';

export interface Tile {
  key: string;
  name: string;
  weight: number;
  bytes: number;
  files: number;
  isDir: boolean;
  isLink: boolean;
  partial: boolean;
  other: boolean;
  merged: number;
  share: number;
  kind: TileKind;
}

export interface PlacedTile extends Tile {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** The merged tile's key: no entry name can hold a NUL character. */
export const MERGED_KEY = '\u0000merged';

const KIND_EXTENSIONS: [TileKind, string][] = [
  ['image', 'jpg jpeg png gif webp bmp tif tiff heic avif svg ico raw psd'],
  ['video', 'mp4 mkv avi mov wmv flv webm m4v ts mpg mpeg 3gp'],
  ['audio', 'mp3 flac wav m4a aac ogg opus wma ape'],
  ['doc', 'pdf doc docx xls xlsx ppt pptx txt md rtf odt ods csv epub'],
  ['archive', 'zip rar 7z tar gz bz2 xz iso cab'],
  ['installer', 'exe msi msix appx apk dmg pkg'],
  ['code', 'js ts tsx jsx py rs go java c cpp h cs json xml html css sh ps1 bat sql yml yaml toml'],
];
const EXTENSION_KIND = new Map<string, TileKind>();
for (const [kind, list] of KIND_EXTENSIONS)
  for (const ext of list.split(' ')) if (!EXTENSION_KIND.has(ext)) EXTENSION_KIND.set(ext, kind);

export const KIND_LABELS: Record<TileKind, string> = {
  folder: '資料夾',
  image: '圖片',
  video: '影片',
  audio: '音樂',
  doc: '文件',
  archive: '壓縮檔',
  installer: '安裝程式',
  code: '程式碼 / 資料',
  other: '其他檔案',
};

const KIND_HUES: Record<TileKind, number> = {
  folder: 0,
  image: 150,
  video: 280,
  audio: 330,
  doc: 215,
  archive: 38,
  installer: 8,
  code: 185,
  other: 220,
};

export function tileKind(name: string, isDir: boolean): TileKind {
  if (isDir) return 'folder';
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return 'other';
  return EXTENSION_KIND.get(name.slice(dot + 1).toLowerCase()) ?? 'other';
}

/** The most tiles a canvas holds: one per 5200 square pixels, 8 to 48. */
export function maxTiles(width: number, height: number): number {
  return Math.min(48, Math.max(8, Math.floor((width * height) / 5200)));
}

const SMALL_SHARE = 0.008;

/** The tiles of a report on a canvas of this size, largest first, the merged tile last. */
export function chooseTiles(report: UsageReport, width: number, height: number): Tile[] {
  const sum = report.items.reduce((s, i) => s + i.bytes, 0);
  const total = report.totalBytes > 0 ? report.totalBytes : sum;
  const items = report.items.filter((i) => i.bytes > 0).sort((a, b) => b.bytes - a.bytes);
  const n = items.length;
  if (n === 0) return [];
  const limit = maxTiles(width, height);
  let k = n > limit ? limit - 1 : n;
  const small = items.slice(1).filter((i) => i.bytes < SMALL_SHARE * total).length;
  if (small >= 2) k = Math.min(k, n - small);
  k = Math.max(1, Math.min(k, n));
  const share = (bytes: number) => (total > 0 ? bytes / total : 0);
  const tiles: Tile[] = items.slice(0, k).map((i) => ({
    key: i.name,
    name: i.name,
    weight: i.bytes,
    bytes: i.bytes,
    files: i.files,
    isDir: i.isDir,
    isLink: i.isLink,
    partial: i.errorCount !== 0,
    other: false,
    merged: 0,
    share: share(i.bytes),
    kind: tileKind(i.name, i.isDir),
  }));
  const rest = items.slice(k);
  if (rest.length > 0) {
    const bytes = rest.reduce((s, i) => s + i.bytes, 0);
    tiles.push({
      key: MERGED_KEY,
      name: translateUi('其他 {0} 個', rest.length),
      weight: bytes,
      bytes,
      files: rest.reduce((s, i) => s + i.files, 0),
      isDir: false,
      isLink: false,
      partial: rest.some((i) => i.errorCount !== 0),
      other: true,
      merged: rest.length,
      share: share(bytes),
      kind: 'other',
    });
  }
  return tiles;
}

/** The worst aspect ratio of a row of areas laid along a side of length `side`. */
function worst(areas: number[], side: number): number {
  const s = areas.reduce((a, b) => a + b, 0);
  const largest = Math.max(...areas);
  const smallest = Math.min(...areas);
  const l2 = side * side;
  return Math.max((l2 * largest) / (s * s), (s * s) / (l2 * smallest));
}

/** Places the tiles (in their order) over a width × height canvas as a squarified treemap. */
export function layoutTiles(tiles: Tile[], width: number, height: number): PlacedTile[] {
  const kept = tiles.filter((t) => t.weight > 0);
  const totalWeight = kept.reduce((s, t) => s + t.weight, 0);
  if (kept.length === 0 || totalWeight <= 0) return [];
  const factor = (width * height) / totalWeight;
  const areas = kept.map((t) => t.weight * factor);
  const placed: PlacedTile[] = [];
  let x = 0;
  let y = 0;
  let w = width;
  let h = height;
  let i = 0;
  while (i < kept.length) {
    const side = Math.min(w, h);
    const row = [areas[i]];
    let j = i + 1;
    while (j < kept.length && worst([...row, areas[j]], side) <= worst(row, side)) {
      row.push(areas[j]);
      j++;
    }
    const s = row.reduce((a, b) => a + b, 0);
    if (w >= h) {
      const colW = s / h;
      let ty = y;
      row.forEach((area, k) => {
        const th = area / colW;
        placed.push({ ...kept[i + k], x, y: ty, w: colW, h: th });
        ty += th;
      });
      x += colW;
      w -= colW;
    } else {
      const rowH = s / w;
      let tx = x;
      row.forEach((area, k) => {
        const tw = area / rowH;
        placed.push({ ...kept[i + k], x: tx, y, w: tw, h: rowH });
        tx += tw;
      });
      y += rowH;
      h -= rowH;
    }
    i = j;
  }
  return placed;
}

/** The hue and saturation of a tile; the lightness is the style sheet's. */
export function tileColour(tile: Pick<Tile, 'name' | 'isDir' | 'other' | 'kind'>): {
  hue: number;
  saturation: number;
} {
  if (tile.other) return { hue: 220, saturation: 8 };
  if (tile.isDir) {
    let h = 7;
    for (let i = 0; i < tile.name.length; i++) h = (h * 31 + tile.name.charCodeAt(i)) % 4294967296;
    return { hue: (h * 47) % 360, saturation: 52 };
  }
  return { hue: KIND_HUES[tile.kind], saturation: tile.kind === 'other' ? 12 : 40 };
}

/** How much text a tile of this size shows: null none, 0 the name, 1 also the size, 2 all. */
export function textLevel(w: number, h: number): 0 | 1 | 2 | null {
  if (w >= 74 && h >= 46) return h >= 70 && w >= 96 ? 2 : 1;
  if (w >= 46 && h >= 24) return 0;
  return null;
}

export function shareText(share: number): string {
  const percent = share * 100;
  if (percent >= 10) return `${Math.round(percent)}%`;
  if (percent >= 1) return `${percent.toFixed(1)}%`;
  return '<1%';
}

/** The report as the page can trust it: items with a name and numbers, the rest dropped. */
export function readUsageReport(value: unknown): UsageReport {
  const v = (value ?? {}) as Partial<UsageReport>;
  const num = (n: unknown) => (typeof n === 'number' && Number.isFinite(n) ? n : 0);
  const items = (Array.isArray(v.items) ? v.items : [])
    .filter((i): i is UsageItem => !!i && typeof i.name === 'string')
    .map((i) => ({
      name: i.name,
      isDir: i.isDir === true,
      isLink: i.isLink === true,
      bytes: num(i.bytes),
      files: num(i.files),
      errorCount: num(i.errorCount),
    }));
  const errors = (Array.isArray(v.errors) ? v.errors : []).filter(
    (e): e is { path: string; message: string } =>
      !!e && typeof e.path === 'string' && typeof e.message === 'string',
  );
  return {
    items,
    totalBytes: num(v.totalBytes),
    totalFiles: num(v.totalFiles),
    errorCount: num(v.errorCount),
    errors,
    cancelled: v.cancelled === true,
  };
}
