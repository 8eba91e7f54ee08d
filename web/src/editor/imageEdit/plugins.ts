// Where later tools plug into the image editor: buttons that propose areas to hide (faces, number
// plates, text) or add drawing objects, and helpers that propose a document's corners. Each gets
// the source and the operations sent so far; the editor builds none of them itself.

import type { ImageOp, Point, RedactObject, Size } from './ops';

export interface ImageEditContext {
  src: string;
  ops: ImageOp[];
  size: Size;
  /** Adds redaction objects (for example the boxes a detector found). */
  addRedactions: (objects: RedactObject[]) => void;
}

export interface ImageEditTool {
  id: string;
  /** The button's text, already translated. */
  label: string;
  run: (context: ImageEditContext) => Promise<void> | void;
}

/** Proposes the corners of a document in the edited picture, or null when none is found. */
export type CornerProposer = (src: string, ops: ImageOp[], size: Size) => Promise<Point[] | null>;

export const imageEditTools: ImageEditTool[] = [];
export const cornerProposers: CornerProposer[] = [];
