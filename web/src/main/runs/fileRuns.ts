// The operations of the file actions: making, renaming, opening and editing items, folder sizes
// and the clipboard.

import type { Run } from '../runKit';

export const fileRuns: Record<string, Run> = {};
