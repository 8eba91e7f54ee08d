// The drive menu overlay and the drive button of each pane.

import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { Marked } from '../../components/Marks';
import { translateUi } from '../../core/lang';
import { panelStore, type Side, type Tab } from '../../core/panelStore';
import { isSearchPath } from '../../core/paths';
import { useStore, useStoreOf } from '../useStore';
import {
  closeDriveMenu,
  driveMenu,
  driveMenuGroups,
  driveOf,
  openDriveMenu,
  usedShare,
  type DriveItem,
} from './driveMenu';
import './drives.css';

const EDGE = 8;

function UsageBar({ used }: { used: number | null }) {
  if (used === null) return null;
  return (
    <span className={'drive-usage' + (used > 0.9 ? ' full' : '')}>
      <span style={{ width: `${Math.round(used * 100)}%` }} />
    </span>
  );
}

function pick(side: Side, item: DriveItem): void {
  closeDriveMenu();
  void panelStore.navigate(side, item.path);
  document.getElementById(`tw-file-list-${side}`)?.focus();
}

export function DriveMenu() {
  const open = useStoreOf(driveMenu, (s) => s.open);
  if (!open) return null;
  return <DriveMenuBox key={`${open.side}`} side={open.side} x={open.x} y={open.y} />;
}

function DriveMenuBox({ side, x, y }: { side: Side; x: number; y: number }) {
  const drives = useStore((s) => s.drives);
  const places = useStore((s) => s.places);
  const panes = useStore((s) => s.panes);
  const tabPaths = panes.flatMap((p) => p.tabs.map((t) => t.path));
  const groups = driveMenuGroups(drives, places, tabPaths);
  const items = groups.flatMap((g) => g.items);
  const here = driveOf(drives, panelStore.activeTab(side).path)?.path ?? null;
  const [at, setAt] = useState(() =>
    Math.max(0, here === null ? 0 : items.findIndex((i) => i.path === here)),
  );
  const live = useRef({ at, items });
  live.current = { at, items };
  const box = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState({ left: x, top: y });

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const width = el.offsetWidth;
    const left = Math.max(EDGE, Math.min(x, window.innerWidth - width - EDGE));
    setPlace({ left, top: y });
  }, [x, y]);

  useEffect(() => {
    // The open menu takes the keys before anything else on the page.
    const key = (event: KeyboardEvent) => {
      const take = () => {
        event.preventDefault();
        event.stopPropagation();
      };
      const { at: now, items: list } = live.current;
      if (event.key === 'Escape') {
        take();
        closeDriveMenu();
      } else if (event.key === 'ArrowDown') {
        take();
        setAt(Math.min(list.length - 1, now + 1));
      } else if (event.key === 'ArrowUp') {
        take();
        setAt(Math.max(0, now - 1));
      } else if (event.key === 'Home') {
        take();
        setAt(0);
      } else if (event.key === 'End') {
        take();
        setAt(list.length - 1);
      } else if (event.key === 'Enter') {
        take();
        if (list[now]) pick(side, list[now]);
      } else if (event.key === 'Tab') {
        take();
      } else if (!event.altKey && !event.ctrlKey) {
        // Other keys close the menu and do what they do.
        closeDriveMenu();
      }
    };
    const press = (event: MouseEvent) => {
      if (!box.current?.contains(event.target as Node)) closeDriveMenu();
    };
    window.addEventListener('keydown', key, true);
    window.addEventListener('mousedown', press, true);
    window.addEventListener('blur', closeDriveMenu);
    return () => {
      window.removeEventListener('keydown', key, true);
      window.removeEventListener('mousedown', press, true);
      window.removeEventListener('blur', closeDriveMenu);
    };
  }, [side]);

  let index = -1;
  return (
    <div
      ref={box}
      id="tw-drive-menu"
      className="drive-menu"
      role="menu"
      aria-label={side === 0 ? translateUi('左側磁碟') : translateUi('右側磁碟')}
      style={{ left: place.left, top: place.top, maxHeight: window.innerHeight - place.top - 12 }}
    >
      {items.length === 0 && <div className="drive-empty">{translateUi('沒有可用的磁碟')}</div>}
      {groups.map((group) => (
        <div key={group.title} className="drive-group">
          <div className="drive-group-title">{group.title}</div>
          {group.items.map((item) => {
            const i = ++index;
            return (
              <div
                key={`${group.title}:${item.path}`}
                role="menuitem"
                data-path={item.path}
                className={
                  'drive-item' + (i === at ? ' hot' : '') + (item.path === here ? ' current' : '')
                }
                onMouseEnter={() => setAt(i)}
                onClick={() => pick(side, item)}
              >
                <span className="drive-label">{item.label}</span>
                <span className="drive-detail">{item.detail}</span>
                <UsageBar used={item.used} />
              </div>
            );
          })}
        </div>
      ))}
    </div>
  );
}

/** The drive of the location with its used space; on a result list, the results chip. */
export function DriveButton({ side, tab }: { side: Side; tab: Tab }) {
  const drives = useStore((s) => s.drives);
  if (isSearchPath(tab.path)) {
    return (
      <button
        type="button"
        id={`tw-drive-button-${side}`}
        className="search-chip"
        onClick={() => openDriveMenu(side)}
      >
        <Marked text={translateUi('🔎 搜尋結果')} />
      </button>
    );
  }
  const drive = driveOf(drives, tab.path);
  const title = translateUi('切換磁碟機 / 網路位置 (Alt+F1 / Alt+F2)');
  return (
    <button
      type="button"
      id={`tw-drive-button-${side}`}
      className="drive-button"
      title={title}
      aria-label={title}
      onClick={() => openDriveMenu(side)}
    >
      <span className="drive-button-path">{drive?.path ?? '⛁'}</span>
      <UsageBar used={usedShare(drive)} />
    </button>
  );
}
