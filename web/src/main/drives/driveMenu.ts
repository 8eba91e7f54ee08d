// The drive menu of a side: the mounted file systems by kind, the user's places and the servers
// the panes are connected to, as one list of groups; picking an item sends the side there.

import { formatSize } from '../../core/formats';
import { translateBackend, translateUi } from '../../core/lang';
import { panelStore, type Drive, type Place, type Side } from '../../core/panelStore';
import { crumbs, isRemote, isSearchPath } from '../../core/paths';
import { createStore } from '../../core/store/store';

export interface DriveItem {
  path: string;
  label: string;
  detail: string;
  /** The used share of the volume, 0..1, when its size is known. */
  used: number | null;
}

export interface DriveGroup {
  title: string;
  items: DriveItem[];
}

/** The group a drive kind belongs to. */
function groupOf(drive: Drive): 'local' | 'removable' | 'network' {
  if (drive.kind === 'network') return 'network';
  if (drive.kind === 'removable' || drive.kind === 'optical' || drive.removable === true)
    return 'removable';
  return 'local';
}

/** The used share of a volume, or null when its size is unknown. */
export function usedShare(drive: Pick<Drive, 'total' | 'free'> | null | undefined): number | null {
  if (!drive || typeof drive.total !== 'number' || drive.total <= 0) return null;
  const free = typeof drive.free === 'number' ? Math.min(drive.free, drive.total) : 0;
  return (drive.total - free) / drive.total;
}

function driveItem(drive: Drive): DriveItem {
  const facts: string[] = [];
  if (drive.label) facts.push(drive.label);
  if (drive.fs) facts.push(drive.fs);
  if (drive.remote) facts.push(drive.remote);
  if (typeof drive.total === 'number' && drive.total > 0)
    facts.push(
      translateUi('可用 {0} / 共 {1}', formatSize(drive.free ?? 0), formatSize(drive.total)),
    );
  return { path: drive.path, label: drive.path, detail: facts.join(' · '), used: usedShare(drive) };
}

/** The remote top levels the tabs of both panes stand on, each once. */
export function connectedServers(paths: readonly string[]): string[] {
  const seen = new Set<string>();
  for (const path of paths) {
    if (!isRemote(path) || isSearchPath(path)) continue;
    const top = crumbs(path)[0]?.path;
    if (top) seen.add(top);
  }
  return [...seen];
}

/** The menu's groups in order; groups without items are left out. */
export function driveMenuGroups(
  drives: readonly Drive[],
  places: readonly Place[],
  tabPaths: readonly string[],
): DriveGroup[] {
  const by = { local: [] as DriveItem[], removable: [] as DriveItem[], network: [] as DriveItem[] };
  for (const drive of drives) if (drive?.path) by[groupOf(drive)].push(driveItem(drive));
  const groups: DriveGroup[] = [
    { title: translateUi('本機磁碟'), items: by.local },
    { title: translateUi('卸除式 / 光碟'), items: by.removable },
    { title: translateUi('網路磁碟'), items: by.network },
    {
      title: translateUi('位置'),
      items: places.map((p) => ({
        path: p.path,
        label: translateBackend(p.name),
        detail: p.path,
        used: null,
      })),
    },
    {
      title: translateUi('已連線的伺服器'),
      items: connectedServers(tabPaths).map((path) => ({
        path,
        label: path,
        detail: '',
        used: null,
      })),
    },
  ];
  return groups.filter((g) => g.items.length > 0);
}

/** The drive of a location: the drive with the longest path that is a prefix of it. */
export function driveOf(drives: readonly Drive[], path: string): Drive | null {
  if (!path.startsWith('/')) return null;
  let best: Drive | null = null;
  for (const drive of drives) {
    const root = drive.path;
    const inside =
      path === root || root === '/' || path.startsWith(root.endsWith('/') ? root : `${root}/`);
    if (inside && (best === null || root.length > best.path.length)) best = drive;
  }
  return best;
}

/** The open menu: its side and where it stands. */
export const driveMenu = createStore<{ open: { side: Side; x: number; y: number } | null }>({
  open: null,
});

/** Makes the side active and opens its drive menu under its drive button. */
export function openDriveMenu(side: Side): void {
  panelStore.setSide(side);
  void panelStore.refreshDrives();
  const anchor =
    document.getElementById(`tw-drive-button-${side}`) ??
    document.getElementById(`tw-pane-${side}`);
  const rect = anchor?.getBoundingClientRect();
  driveMenu.set({ open: { side, x: rect ? rect.left : 8, y: rect ? rect.bottom + 4 : 40 } });
}

export function closeDriveMenu(): void {
  if (driveMenu.get().open) driveMenu.set({ open: null });
}
