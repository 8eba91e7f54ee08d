// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';

// A back end that answers the few commands the slices' operations below send.
vi.mock('../shell', () => {
  const answers: Record<string, unknown> = {
    save_settings: null,
    drives: [{ path: '/', label: 'root' }],
    remotes_list: [{ id: 'r1', name: 'srv' }],
  };
  return {
    invoke: (name: string) =>
      name in answers ? Promise.resolve(answers[name]) : Promise.reject('no back end'),
    listen: () => () => undefined,
  };
});

import { act, createElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { createPanelStore, type PanelState, type PanelStore } from '../core/panelStore';
import { shallowEqual, useStoreOf, type Equality } from './useStore';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;

afterEach(() => {
  act(() => root?.unmount());
  root = null;
});

/** Mounts one reader per selector and counts the renders of each. */
function mountReaders(
  store: PanelStore,
  readers: [(s: PanelState) => unknown, Equality<unknown>?][],
): number[] {
  const renders = readers.map(() => 0);
  const Reader = ({ at }: { at: number }) => {
    const [select, equal] = readers[at];
    useStoreOf(store, select, equal);
    renders[at]++;
    return null;
  };
  root = createRoot(document.createElement('div'));
  act(() => root!.render(readers.map((_, at) => createElement(Reader, { key: at, at }))));
  return renders;
}

/** Each slice: what a component of it reads, and a change through the slice's own operation. */
const slices: [string, (s: PanelState) => unknown, (store: PanelStore) => unknown][] = [
  ['tabs', (s) => s.panes, (store) => store.setView(1, 'thumbs')],
  ['settings', (s) => s.settings, (store) => store.updateSettings({ density: 'compact' })],
  ['drives and places', (s) => s.drives, (store) => store.refreshDrives()],
  ['remotes', (s) => s.remotes, (store) => store.loadRemotes()],
  ['jobs and queue', (s) => s.queue, (store) => store.set({ queue: { items: [], paused: true } })],
  ['dialogs', (s) => s.dialog, (store) => store.setDialog({ type: 'about' })],
  ['toasts', (s) => s.toasts, (store) => store.toast('done', 'ok')],
];

describe('store readings', () => {
  it('re-render a component only when the part it reads changes', () => {
    const store = createPanelStore();
    const renders = mountReaders(store, [
      [(s) => s.toasts],
      [(s) => ({ side: s.side, view: s.panes[0].view }), shallowEqual as Equality<unknown>],
      [(s) => s.settings],
    ]);
    expect(renders).toEqual([1, 1, 1]);

    act(() => store.set({ quick: 'ab' }));
    act(() => store.setDialog({ type: 'about' }));
    expect(renders).toEqual([1, 1, 1]);

    act(() => store.setSide(1));
    expect(renders).toEqual([1, 2, 1]);

    act(() => store.set({ toasts: [{ id: 1, kind: 'info', text: 'x' }] }));
    expect(renders).toEqual([2, 2, 1]);
  });

  it.each(slices.map(([name], at) => [name, at] as const))(
    'a change of the %s slice re-renders its reader and no reader of another slice',
    async (_, changed) => {
      vi.useFakeTimers();
      try {
        const store = createPanelStore();
        const renders = mountReaders(
          store,
          slices.map(([, select]) => [select]),
        );
        await act(async () => {
          await slices[changed][2](store);
        });
        expect(renders).toEqual(slices.map((_, at) => (at === changed ? 2 : 1)));
      } finally {
        vi.useRealTimers();
      }
    },
  );

  it('does not tell the readers of a change that changes nothing', () => {
    const store = createPanelStore();
    const told = vi.fn();
    store.subscribe(told);
    const { quick, panes } = store.get();
    store.set({ quick, panes });
    store.setSide(0);
    expect(told).not.toHaveBeenCalled();
    store.set({ quick: 'x' });
    expect(told).toHaveBeenCalledOnce();
  });
});
