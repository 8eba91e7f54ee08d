// A list of paths or names in a dialog: the first few, then the total.

import { translateUi } from '../core/lang';

export function PathList({ paths, limit = 40 }: { paths: readonly string[]; limit?: number }) {
  return (
    <ul className="dialog-lines path-list">
      {paths.slice(0, limit).map((p, i) => (
        <li key={i}>{p}</li>
      ))}
      {paths.length > limit && <li>{translateUi('…共 {0} 個', paths.length)}</li>}
    </ul>
  );
}
