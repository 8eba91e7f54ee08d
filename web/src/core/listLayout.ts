// The layout rules of a file list without a page: the sizes that follow from density, font and
// the list's own size; which units (rows, columns or tile rows) are in view; how far to scroll to
// show the cursor; the header cells and the order a click on them asks for; which tiles get a
// thumbnail; the type colour of a name; the text of an empty list.

import { extensionOf, matchesMask, parseMasks } from './fileNames';
import type { Entry, SortKey } from './records';
import { isRemote, isSearchPath, itemName } from './paths';
import type { View } from './store/types';

// ---------------------------------------------------------------------------------------------
// Geometry

export interface Geometry {
  fontSize: number;
  rowHeight: number;
  /** Width of one column of the list view. */
  columnWidth: number;
  tileWidth: number;
  /** Side of the square picture of a tile. */
  tilePicture: number;
  tileHeight: number;
  rowsPerColumn: number;
  tilesPerRow: number;
  /** Entries a PageUp or PageDown moves by in the current view. */
  pageSize: number;
}

/** The list font's size: the `size` of the `font` setting rounded and kept to 10..20; 13 else. */
export function listFontSize(font: unknown): number {
  const size = font !== null && typeof font === 'object' ? (font as { size?: unknown }).size : null;
  if (typeof size !== 'number' || !Number.isFinite(size)) return 13;
  return Math.min(20, Math.max(10, Math.round(size)));
}

const densities = {
  compact: { base: 24, pad: 6, column: 200, tile: 104 },
  normal: { base: 28, pad: 10, column: 230, tile: 128 },
  roomy: { base: 34, pad: 16, column: 260, tile: 160 },
} as const;

export function listGeometry(options: {
  density: unknown;
  font: unknown;
  view: View;
  width: number;
  height: number;
}): Geometry {
  const d =
    options.density === 'compact' || options.density === 'roomy'
      ? densities[options.density]
      : densities.normal;
  const fontSize = listFontSize(options.font);
  const rowHeight = Math.max(d.base, Math.ceil(1.35 * fontSize) + d.pad);
  const s = Math.max(1, fontSize / 13);
  const columnWidth = Math.round(s * d.column);
  const tileWidth = Math.round(s * d.tile);
  const tilePicture = tileWidth - 16;
  const tileHeight = tilePicture + Math.round(s * 38);
  const width = Math.max(0, options.width);
  const height = Math.max(0, options.height);
  const rowsPerColumn = Math.max(1, Math.floor(height / rowHeight));
  const tilesPerRow = Math.max(1, Math.floor(width / tileWidth));
  let pageSize: number;
  if (options.view === 'list')
    pageSize = rowsPerColumn * Math.max(1, Math.floor(width / columnWidth) - 1);
  else if (options.view === 'thumbs')
    pageSize = Math.max(1, Math.floor(height / tileHeight) - 1) * tilesPerRow;
  else pageSize = Math.max(3, Math.floor(height / rowHeight) - 1);
  return {
    fontSize,
    rowHeight,
    columnWidth,
    tileWidth,
    tilePicture,
    tileHeight,
    rowsPerColumn,
    tilesPerRow,
    pageSize,
  };
}

// ---------------------------------------------------------------------------------------------
// Units in view and scrolling

/** Overscan in units: rows of the detail view, columns or tile rows of the others. */
export function overscanOf(view: View): number {
  return view === 'detail' ? 14 : 3;
}

/** The unit (row, column or tile row) that holds entry `index`. */
export function unitOf(index: number, view: View, g: Geometry): number {
  if (view === 'list') return Math.floor(index / g.rowsPerColumn);
  if (view === 'thumbs') return Math.floor(index / g.tilesPerRow);
  return index;
}

export function unitCount(entries: number, view: View, g: Geometry): number {
  if (entries <= 0) return 0;
  return unitOf(entries - 1, view, g) + 1;
}

/** A unit's extent along the scrolling direction. */
export function unitSize(view: View, g: Geometry): number {
  return view === 'list' ? g.columnWidth : view === 'thumbs' ? g.tileHeight : g.rowHeight;
}

/** The units to build: those that meet the view, plus `overscan` on each side; end excluded. */
export function unitsInView(
  scroll: number,
  viewSize: number,
  size: number,
  count: number,
  overscan: number,
): { start: number; end: number } {
  if (count <= 0 || size <= 0) return { start: 0, end: 0 };
  const first = Math.floor(Math.max(0, scroll) / size);
  const last = Math.ceil((Math.max(0, scroll) + Math.max(0, viewSize)) / size);
  return {
    start: Math.max(0, Math.min(count, first - overscan)),
    end: Math.max(0, Math.min(count, last + overscan)),
  };
}

/** The scroll position nearest `scroll` at which the unit [start, start + size) is in view. */
export function scrollToShow(
  scroll: number,
  viewSize: number,
  start: number,
  size: number,
): number {
  if (start < scroll || size >= viewSize) return start;
  if (start + size > scroll + viewSize) return Math.max(0, start + size - viewSize);
  return scroll;
}

// ---------------------------------------------------------------------------------------------
// Header and sort order

export interface SortOrder {
  sortKey: SortKey;
  desc: boolean;
}

/** The order a click on a header cell asks for: the same key flips, a new key starts its way. */
export function nextSort(current: SortOrder, key: SortKey): SortOrder {
  if (current.sortKey === key) return { sortKey: key, desc: !current.desc };
  return { sortKey: key, desc: key === 'size' || key === 'modified' };
}

export interface HeaderCell {
  key: SortKey;
  /** The cell's text with its "{0}" place for the arrow (translated where shown). */
  label: string;
  arrow: '' | '▲' | '▼';
  title: string | null;
  right: boolean;
}

export function headerCells(order: SortOrder, resultList: boolean): HeaderCell[] {
  const cell = (
    key: SortKey,
    label: string,
    title: string | null = null,
    right = false,
  ): HeaderCell => ({
    key,
    label,
    arrow: order.sortKey === key ? (order.desc ? '▼' : '▲') : '',
    title,
    right,
  });
  return [
    cell('name', '名稱 {0}'),
    resultList ? cell('path', '位置 {0}', '檔案所在的資料夾') : cell('ext', '類型 {0}'),
    cell('size', '{0} 大小', null, true),
    cell('modified', '修改時間 {0}'),
  ];
}

// ---------------------------------------------------------------------------------------------
// Thumbnails

const thumbnailExtensions = new Set(['png', 'jpg', 'jpeg', 'gif', 'bmp', 'webp', 'tif', 'tiff']);

/** Whether a tile of `entry` asks for a thumbnail in a tab at `location`. */
export function wantsThumbnail(entry: Entry, location: string, inArchive: boolean): boolean {
  if (entry.isDir || inArchive || isRemote(location)) return false;
  // In a result list the name is the item's full path.
  if (isRemote(entry.name) || (isSearchPath(location) && entry.name.includes('>'))) return false;
  return thumbnailExtensions.has(extensionOf(itemName(entry.name)));
}

/** The size to ask for: 256 when the tile picture is larger than 96 px, else 128. */
export function thumbnailSize(tilePicture: number): number {
  return tilePicture > 96 ? 256 : 128;
}

/** The image type of thumbnail bytes: PNG when the first byte is 137, else JPEG. */
export function thumbnailType(bytes: Uint8Array): string {
  return bytes.length > 0 && bytes[0] === 137 ? 'image/png' : 'image/jpeg';
}

// ---------------------------------------------------------------------------------------------
// Type colours

export interface TypeColorRule {
  id: string;
  masks: string[];
  color: string;
}

const defaultRuleRows: [string, string, string][] = [
  ['exe', '*.exe;*.msi;*.bat;*.cmd;*.com;*.scr;*.ps1;*.lnk', 'p4'],
  ['arc', '*.zip;*.rar;*.7z;*.tar;*.gz;*.bz2;*.xz;*.zst;*.cab;*.iso', 'p1'],
  ['img', '*.png;*.jpg;*.jpeg;*.gif;*.bmp;*.webp;*.svg;*.ico;*.tif;*.tiff;*.heic;*.avif', 'p5'],
  [
    'media',
    '*.mp3;*.wav;*.flac;*.aac;*.ogg;*.m4a;*.wma;*.mp4;*.mkv;*.avi;*.mov;*.wmv;*.webm',
    'p7',
  ],
  ['doc', '*.pdf;*.doc;*.docx;*.xls;*.xlsx;*.ppt;*.pptx;*.odt;*.ods;*.odp;*.rtf;*.csv', 'p6'],
  [
    'code',
    '*.rs;*.js;*.jsx;*.ts;*.tsx;*.py;*.java;*.c;*.cpp;*.h;*.hpp;*.cs;*.go;*.rb;*.php;*.html;*.css;*.json;*.xml;*.yml;*.yaml;*.toml;*.sql;*.sh',
    'p2',
  ],
  ['tmp', '*.tmp;*.log;*.bak;*.old;*.temp', 'p8'],
];

const isColor = (c: unknown): c is string =>
  typeof c === 'string' && (/^p[1-8]$/.test(c) || /^#[0-9a-fA-F]{6}$/.test(c));

function readRule(value: unknown): TypeColorRule | null {
  if (value === null || typeof value !== 'object') return null;
  const r = value as Record<string, unknown>;
  if (typeof r.id !== 'string' || typeof r.masks !== 'string' || !isColor(r.color)) return null;
  if (r.masks.length > 300 || (typeof r.name === 'string' && r.name.length > 40)) return null;
  return { id: r.id, masks: parseMasks(r.masks), color: r.color };
}

/** The colour rules in force, or null when type colours are off. */
export function typeColorRules(setting: unknown): TypeColorRule[] | null {
  if (setting === null || typeof setting !== 'object') return null;
  const s = setting as { on?: unknown; rules?: unknown };
  if (s.on !== true) return null;
  const read = Array.isArray(s.rules) ? s.rules.slice(0, 40).map(readRule) : null;
  if (read === null || read.some((r) => r === null))
    return defaultRuleRows.map(([id, masks, color]) => ({ id, masks: parseMasks(masks), color }));
  return read as TypeColorRule[];
}

/** The CSS colour of a file's name under the rules; null for folders, ".." and no match. */
export function typeColorOf(rules: readonly TypeColorRule[] | null, entry: Entry, shown: string) {
  if (rules === null || entry.isDir || entry.name === '..') return null;
  const rule = rules.find((r) => matchesMask(r.masks, shown));
  if (!rule) return null;
  return rule.color.startsWith('#') ? rule.color : `var(--tw-tc-${rule.color})`;
}

// ---------------------------------------------------------------------------------------------
// Empty list

/** The text over an empty, loaded list without a listing failure (translated where shown). */
export function emptyText(tab: { filter: string; path: string }): string {
  if (tab.filter !== '') return '沒有符合的項目';
  if (isSearchPath(tab.path)) return '清單裡的檔案都已不存在(被刪除或移走了)';
  return '這個資料夾是空的';
}
