// Makes any element act as a button: a role, a place in the Tab order, the action on a click and
// on Enter or Space pressed on the element itself, and a mouse press that keeps focus where it is
// (so pressing it does not pull focus out of a list or an input).

import type { KeyboardEvent, MouseEvent, SyntheticEvent } from 'react';

export interface PressableProps {
  role: 'button';
  tabIndex: 0;
  onClick: (event: MouseEvent<HTMLElement>) => void;
  onKeyDown: (event: KeyboardEvent<HTMLElement>) => void;
  onMouseDown: (event: MouseEvent<HTMLElement>) => void;
}

export function pressable(action: (event: SyntheticEvent<HTMLElement>) => void): PressableProps {
  return {
    role: 'button',
    tabIndex: 0,
    onClick: (event) => action(event),
    onKeyDown: (event) => {
      if (event.target !== event.currentTarget) return;
      if (event.key !== 'Enter' && event.key !== ' ') return;
      event.preventDefault();
      event.stopPropagation();
      action(event);
    },
    onMouseDown: (event) => event.preventDefault(),
  };
}
