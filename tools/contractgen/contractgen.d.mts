// The types of the contract generator's exports, for the page's contract test.

export class ContractError extends Error {}

export interface Declaration {
  file: string;
  area: string;
}

/** Reads one declaration's text; `file` names it in messages. Throws a ContractError. */
export function readDeclaration(file: string, text: string): Declaration;
/** Checks the declarations together against the list of unbuilt commands. */
export function checkContract(declarations: Declaration[], unbuilt: string[]): unknown;
/** Everything the generator writes for the tree at `root`. */
export function generate(root: string): { cpp: Map<string, string>; ts: string; files: string[] };
