// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('../shell', () => ({
  invoke: () => Promise.reject('no back end'),
  listen: () => () => undefined,
}));

import { act, createElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { createPanelStore, type PanelState } from '../core/panelStore';
import { shallowEqual, useStoreOf, type Equality } from './useStore';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;

afterEach(() => {
  act(() => root?.unmount());
  root = null;
});

/** Mounts one reader per selector and counts the renders of each. */
function mountReaders(
  store: ReturnType<typeof createPanelStore>,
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
});
