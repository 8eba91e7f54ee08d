// The dialogs of the file actions, by dialog type.

import type { DialogTable } from '../DialogHost';

export const fileDialogs: DialogTable = {};
