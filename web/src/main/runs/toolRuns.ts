// The operations of the navigation, selection and tool actions: search, drives, history, the
// selection masks and the settings.

import type { Run } from '../runKit';

export const toolRuns: Record<string, Run> = {};
