// The payload check of the page contract: whether a value is what a declared type says, read from
// the schemas the generator writes (contract.gen.ts). The fake back end of the page tests checks
// every event it sends with it, so a test cannot feed a page a payload the back end never sends.

import { eventSchemas, recordSchemas } from './contract.gen';

const NUMBERS: Record<string, (n: number) => boolean> = {
  u8: (n) => Number.isInteger(n) && n >= 0,
  u16: (n) => Number.isInteger(n) && n >= 0,
  u32: (n) => Number.isInteger(n) && n >= 0,
  u64: (n) => Number.isInteger(n) && n >= 0,
  i32: Number.isInteger,
  i64: Number.isInteger,
  f64: Number.isFinite,
};

/** What is wrong with `value` as a value of the declared type `type`, or null. */
export function valueProblem(type: string, value: unknown, at = 'value'): string | null {
  if (type.endsWith('?')) return value === null ? null : valueProblem(type.slice(0, -1), value, at);
  if (type.startsWith('[') && type.endsWith(']') && !type.endsWith('[]')) {
    const [first, second] = type
      .slice(1, -1)
      .split(',')
      .map((t) => t.trim());
    if (!Array.isArray(value) || value.length !== 2) return `${at}: a pair was expected`;
    return valueProblem(first, value[0], `${at}[0]`) ?? valueProblem(second, value[1], `${at}[1]`);
  }
  if (type.startsWith('{') && type.endsWith('}')) {
    if (value === null || typeof value !== 'object' || Array.isArray(value))
      return `${at}: an object was expected`;
    for (const [key, item] of Object.entries(value)) {
      const problem = valueProblem(type.slice(1, -1), item, `${at}.${key}`);
      if (problem) return problem;
    }
    return null;
  }
  if (type.endsWith('[]')) {
    if (!Array.isArray(value)) return `${at}: a list was expected`;
    for (let i = 0; i < value.length; i += 1) {
      const problem = valueProblem(type.slice(0, -2), value[i], `${at}[${i}]`);
      if (problem) return problem;
    }
    return null;
  }
  const expect = (ok: boolean, what: string) => (ok ? null : `${at}: ${what} was expected`);
  if (type === 'json' || type === 'bytes') return null;
  if (type === 'null') return expect(value === null, 'null');
  if (type === 'string' || type === 'place' || type === 'typed_place')
    return expect(typeof value === 'string', 'a text');
  if (type === 'bool') return expect(typeof value === 'boolean', 'a boolean');
  if (type in NUMBERS) return expect(typeof value === 'number' && NUMBERS[type](value), type);
  const record = recordSchemas[type];
  if (!record) return `${at}: the type ${type} is not declared`;
  if (record.opaque) return null;
  if (record.values)
    return expect(
      typeof value === 'string' && record.values.includes(value),
      `one of the texts of ${type}`,
    );
  if (value === null || typeof value !== 'object' || Array.isArray(value))
    return `${at}: a ${type} record was expected`;
  const object = value as Record<string, unknown>;
  for (const [key, fieldType, mayBeAbsent] of record.fields) {
    if (!(key in object) || object[key] === undefined) {
      if (mayBeAbsent) continue;
      return `${at}: the key \`${key}\` of ${type} is missing`;
    }
    const problem = valueProblem(fieldType, object[key], `${at}.${key}`);
    if (problem) return problem;
  }
  for (const key of Object.keys(object))
    if (!record.fields.some(([k]) => k === key))
      return `${at}: the key \`${key}\` is not declared in ${type}`;
  return null;
}

/** What is wrong with `payload` as the payload of `event`, or null when it matches. */
export function payloadProblem(event: string, payload: unknown): string | null {
  const type = eventSchemas[event];
  if (type === undefined) return `the event \`${event}\` is not declared`;
  // An event without payload reaches the page as null, or as nothing at all.
  if (type === 'null' && payload === undefined) return null;
  return valueProblem(type, payload, event);
}
