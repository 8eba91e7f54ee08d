#!/usr/bin/env node
// The page contract's generator. Each area of the application declares its records, commands and
// events once, in a `*.contract.json` file beside its code; this script reads every declaration
// under app/ and writes
//   - one C++ header per declaration (`contract/<area>.h` in the given folder): the records as
//     structs with `record_fields`, each command's argument and result types, and one typed emit
//     function per event (to every window, and the `_to` form for one window);
//   - `contract/contract.h`: every declared command and event name, the commands not declared
//     yet, and the schema of every record and payload for the payload check;
//   - the page's side (web/src/core/contract.gen.ts): the records as types, the command rows and
//     the event table with each event's payload type, and the same schemas.
// A bad declaration is refused with a message naming the file and what is wrong; nothing is
// written then.
//
//   node contractgen.mjs --root <repo> [--cpp <folder>] [--ts <file>] [--check <file>]
//
// --check compares the page's file with what would be written and fails when they differ.
// The script uses nothing but Node's own modules.

import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export class ContractError extends Error {}

const SCALARS = {
  string: { cpp: 'std::string', ts: 'string', kind: 'string' },
  bool: { cpp: 'bool', ts: 'boolean', kind: 'boolean' },
  u8: { cpp: 'std::uint8_t', ts: 'number', kind: 'number' },
  u16: { cpp: 'std::uint16_t', ts: 'number', kind: 'number' },
  u32: { cpp: 'std::uint32_t', ts: 'number', kind: 'number' },
  u64: { cpp: 'std::uint64_t', ts: 'number', kind: 'number' },
  i32: { cpp: 'std::int32_t', ts: 'number', kind: 'number' },
  i64: { cpp: 'std::int64_t', ts: 'number', kind: 'number' },
  f64: { cpp: 'double', ts: 'number', kind: 'number' },
  json: { cpp: 'json', ts: 'unknown', kind: 'any' },
  null: { cpp: 'std::nullptr_t', ts: 'null', kind: 'null' },
  // Path arguments: a text on the page, read into a place by the argument reader (from the
  // gate's places when it read them); a typed place (typedPlace or typed_place) is a path a
  // person typed, read as a place after its outer white space is dropped.
  place: { cpp: '::tw::fs::Place', ts: 'string', kind: 'string', argOnly: true },
  typedPlace: { cpp: '::tw::app::TypedPlace', ts: 'string', kind: 'string', argOnly: true },
  typed_place: { cpp: '::tw::app::TypedPlace', ts: 'string', kind: 'string', argOnly: true },
  // A result of raw bytes (a picture), not JSON.
  bytes: { cpp: '::tw::shell::BytesReply', ts: 'Uint8Array', kind: 'any' },
};
const ABSENT = ['null', 'omit', 'omit_empty'];
const KINDS = { immediate: 'Immediate', task: 'Task', blocking: 'Blocking', job: 'Job' };
const NAME = /^[A-Z][A-Za-z0-9]*$/;

// --- reading -----------------------------------------------------------------------------------

/**
 * A type text parsed: {list: T} for `T[]`, {optional: T} for `T?`, {pair: [A, B]} for `[A, B]`
 * (an array of two), {map: T} for `{T}` (an object of texts to T), else {name}.
 */
export function parseType(text, where) {
  if (typeof text !== 'string' || text.trim() === '') throw new ContractError(`${where}: no type`);
  const t = text.trim();
  if (t.endsWith('?')) return { optional: parseType(t.slice(0, -1), where) };
  if (t.endsWith('[]')) return { list: parseType(t.slice(0, -2), where) };
  if (t.startsWith('{') && t.endsWith('}')) return { map: parseType(t.slice(1, -1), where) };
  if (t.startsWith('[') && t.endsWith(']')) {
    const parts = t.slice(1, -1).split(',');
    if (parts.length !== 2) throw new ContractError(`${where}: a pair is [A, B]: \`${t}\``);
    return { pair: parts.map((p) => parseType(p, where)) };
  }
  if (!/^[A-Za-z][A-Za-z0-9_]*$/.test(t)) throw new ContractError(`${where}: bad type \`${t}\``);
  return { name: t };
}

function snake(name) {
  return name
    .replace(/([a-z0-9])([A-Z])/g, '$1_$2')
    .replace(/[^A-Za-z0-9]+/g, '_')
    .toLowerCase();
}

function camel(name) {
  return name.replace(/[^A-Za-z0-9]+([A-Za-z0-9])/g, (_, c) => c.toUpperCase());
}

function pascal(name) {
  const c = camel(name);
  return c[0].toUpperCase() + c.slice(1);
}

function fieldOf(key, given, where) {
  const s = typeof given === 'string' ? { type: given } : given;
  if (s === null || typeof s !== 'object' || Array.isArray(s))
    throw new ContractError(`${where}: field \`${key}\` must be a type or {type, ...}`);
  for (const k of Object.keys(s))
    if (!['type', 'absent', 'member', 'defaulted', 'default', 'doc'].includes(k))
      throw new ContractError(`${where}: field \`${key}\` has an unknown setting \`${k}\``);
  if (s.type === undefined) throw new ContractError(`${where}: field \`${key}\` has no type`);
  const type = parseType(s.type, `${where}: field \`${key}\``);
  const absent = s.absent ?? 'null';
  if (!ABSENT.includes(absent))
    throw new ContractError(`${where}: field \`${key}\`: absent is one of ${ABSENT.join(', ')}`);
  if (absent === 'omit' && !type.optional)
    throw new ContractError(`${where}: field \`${key}\`: only an optional type (T?) is omitted`);
  // A default value: what a read keeps when the key is absent or null (a boolean, number or
  // text).
  if (s.default !== undefined && !['boolean', 'number', 'string'].includes(typeof s.default))
    throw new ContractError(`${where}: field \`${key}\`: a default is a boolean, number or text`);
  return {
    key,
    type,
    typeText: s.type.trim(),
    absent,
    member: s.member ?? snake(key),
    defaulted: s.defaulted === true || s.default !== undefined,
    defaultValue: s.default,
    doc: s.doc,
  };
}

function checkKeys(object, allowed, where) {
  if (object === null || typeof object !== 'object' || Array.isArray(object))
    throw new ContractError(`${where}: must be an object`);
  for (const k of Object.keys(object))
    if (!allowed.includes(k)) throw new ContractError(`${where}: unknown setting \`${k}\``);
}

/** Reads one declaration's text; `file` names it in messages. */
export function readDeclaration(file, text) {
  let raw;
  try {
    raw = JSON.parse(text);
  } catch (err) {
    throw new ContractError(`${file}: not JSON: ${err.message}`);
  }
  checkKeys(raw, ['doc', 'includes', 'records', 'commands', 'events'], file);
  const area = path.basename(file).replace(/\.contract\.json$/, '');
  const decl = { file, area, includes: raw.includes ?? [], records: [], commands: [], events: [] };
  for (const [name, given] of Object.entries(raw.records ?? {})) {
    const where = `${file}: record ${name}`;
    if (!NAME.test(name)) throw new ContractError(`${where}: a record's name is in CamelCase`);
    checkKeys(
      given,
      ['doc', 'fields', 'enum', 'cpp', 'header', 'ts', 'tag', 'shapes', 'reader'],
      where,
    );
    if (given.tag !== undefined || given.shapes !== undefined) {
      // A record that is one of several shapes: one object, the tag key first with the shape's
      // name, then the fields of that shape's record (base/record.h `tagged`).
      const shapes = given.shapes;
      if (
        typeof given.tag !== 'string' ||
        !/^[A-Za-z][A-Za-z0-9]*$/.test(given.tag) ||
        shapes === null ||
        typeof shapes !== 'object' ||
        Array.isArray(shapes) ||
        Object.keys(shapes).length === 0 ||
        Object.values(shapes).some((v) => typeof v !== 'string' || !NAME.test(v)) ||
        ['fields', 'enum', 'cpp', 'header', 'ts'].some((k) => given[k] !== undefined)
      )
        throw new ContractError(
          `${where}: a tagged record names its tag key and its shapes (tag text to record), and nothing else`,
        );
      if (new Set(Object.values(shapes)).size !== Object.keys(shapes).length)
        throw new ContractError(`${where}: each shape of a tagged record is its own record`);
      decl.records.push({
        name,
        doc: given.doc,
        tag: given.tag,
        shapes: Object.entries(shapes).map(([tag, record]) => ({ tag, record })),
        fields: [],
      });
      continue;
    }
    if (given.enum !== undefined) {
      if (
        !Array.isArray(given.enum) ||
        given.enum.length === 0 ||
        given.enum.some((v) => typeof v !== 'string')
      )
        throw new ContractError(`${where}: enum is a list of texts`);
      // An enum may name the C++ enum an argument of its type is read into (by that enum's own
      // argument reader); in records it is a text.
      if ((given.cpp === undefined) !== (given.header === undefined))
        throw new ContractError(`${where}: a bound enum names both its C++ type and its header`);
      decl.records.push({
        name,
        doc: given.doc,
        enumValues: given.enum,
        cpp: given.cpp,
        header: given.header,
        fields: [],
      });
      continue;
    }
    if (given.ts !== undefined) {
      // A value with its own C++ reader or writer (a tagged record, say): the page's type is
      // given as it stands, and the payload check takes any value for it.
      if (given.cpp === undefined || given.header === undefined || given.fields !== undefined)
        throw new ContractError(
          `${where}: a record given as a page type names its C++ type and header, and no fields`,
        );
      decl.records.push({
        name,
        doc: given.doc,
        cpp: given.cpp,
        header: given.header,
        tsText: given.ts,
        fields: [],
        opaque: true,
      });
      continue;
    }
    if (given.fields === undefined) throw new ContractError(`${where}: no fields`);
    checkKeys(given.fields, Object.keys(given.fields), where);
    if ((given.cpp === undefined) !== (given.header === undefined))
      throw new ContractError(`${where}: a bound record names both its C++ type and its header`);
    // A bound record the page sends, read by its C++ type's own argument reader: its defaulted
    // fields are the ones the page may leave out.
    if (given.reader !== undefined && (given.reader !== 'own' || given.cpp === undefined))
      throw new ContractError(`${where}: only a bound record has its own reader ("reader": "own")`);
    decl.records.push({
      name,
      doc: given.doc,
      cpp: given.cpp,
      header: given.header,
      ownReader: given.reader === 'own',
      fields: Object.entries(given.fields).map(([k, f]) => fieldOf(k, f, where)),
    });
  }
  for (const [name, given] of Object.entries(raw.commands ?? {})) {
    const where = `${file}: command ${name}`;
    if (!/^[a-z][a-z0-9_]*$/.test(name))
      throw new ContractError(`${where}: a command's name is snake_case`);
    checkKeys(given, ['doc', 'kind', 'args', 'result', 'page'], where);
    if (!(given.kind in KINDS))
      throw new ContractError(`${where}: kind is one of ${Object.keys(KINDS).join(', ')}`);
    if (given.kind === 'job' && given.result !== undefined)
      throw new ContractError(`${where}: a job command answers its job's id; it names no result`);
    if (given.kind !== 'job' && given.result === undefined)
      throw new ContractError(`${where}: no result type (a record, a list, a scalar or null)`);
    const args = given.args ?? {};
    checkKeys(args, Object.keys(args), `${where}: args`);
    decl.commands.push({
      name,
      doc: given.doc,
      kind: given.kind,
      page: given.page ?? 'plain',
      args: Object.entries(args).map(([k, f]) => fieldOf(k, f, `${where}: args`)),
      result: given.kind === 'job' ? { name: 'u64' } : parseType(given.result, `${where}: result`),
      resultText: given.kind === 'job' ? 'u64' : given.result,
    });
    if (!['plain', 'page', 'editor'].includes(decl.commands.at(-1).page))
      throw new ContractError(`${where}: page is plain, page or editor`);
  }
  for (const [name, given] of Object.entries(raw.events ?? {})) {
    const where = `${file}: event ${name}`;
    if (!/^[a-z][a-z0-9:-]*$/.test(name)) throw new ContractError(`${where}: bad event name`);
    checkKeys(given, ['doc', 'payload', 'op'], where);
    decl.events.push({
      name,
      doc: given.doc,
      op: given.op ?? camel(name),
      payload: given.payload === undefined ? null : parseType(given.payload, `${where}: payload`),
      payloadText: given.payload ?? null,
    });
  }
  return decl;
}

/** Checks the declarations together: unique names, known types. */
export function checkContract(decls, unbuilt) {
  const records = new Map();
  const commands = new Map();
  const events = new Map();
  const ops = new Map();
  for (const d of decls) {
    for (const r of d.records) {
      if (records.has(r.name) || r.name in SCALARS)
        throw new ContractError(`${d.file}: record ${r.name} is declared twice`);
      records.set(r.name, { ...r, area: d.area });
    }
    for (const c of d.commands) {
      if (commands.has(c.name))
        throw new ContractError(`${d.file}: command ${c.name} is declared twice`);
      commands.set(c.name, { ...c, area: d.area });
    }
    for (const e of d.events) {
      if (events.has(e.name))
        throw new ContractError(`${d.file}: event ${e.name} is declared twice`);
      if (ops.has(e.op))
        throw new ContractError(`${d.file}: event operation ${e.op} is declared twice`);
      events.set(e.name, { ...e, area: d.area });
      ops.set(e.op, e.name);
    }
  }
  const known = (type, where) => {
    if (type.optional) return known(type.optional, where);
    if (type.list) return known(type.list, where);
    if (type.map) return known(type.map, where);
    if (type.pair) return type.pair.forEach((p) => known(p, where));
    if (!(type.name in SCALARS) && !records.has(type.name))
      throw new ContractError(`${where}: unknown type \`${type.name}\``);
  };
  for (const d of decls) {
    for (const r of d.records)
      for (const f of r.fields) known(f.type, `${d.file}: record ${r.name} field ${f.key}`);
    for (const r of d.records)
      for (const s of r.shapes ?? []) {
        const shape = records.get(s.record);
        const where = `${d.file}: record ${r.name} shape ${s.tag}`;
        if (!shape) throw new ContractError(`${where}: unknown record \`${s.record}\``);
        if (shape.enumValues || shape.opaque || shape.shapes)
          throw new ContractError(`${where}: a shape is a record of fields`);
        if (shape.fields.some((f) => f.key === r.tag))
          throw new ContractError(`${where}: ${s.record} has a field named as the tag`);
      }
    for (const c of d.commands) {
      for (const f of c.args) known(f.type, `${d.file}: command ${c.name} argument ${f.key}`);
      known(c.result, `${d.file}: command ${c.name} result`);
    }
    for (const e of d.events) if (e.payload) known(e.payload, `${d.file}: event ${e.name} payload`);
  }
  // A place is read from the page, never written to it: no result or payload holds one.
  const holdsPlace = (type, visiting = new Set()) => {
    if (type.optional) return holdsPlace(type.optional, visiting);
    if (type.list) return holdsPlace(type.list, visiting);
    if (SCALARS[type.name]?.argOnly) return true;
    const r = records.get(type.name);
    if (!r || visiting.has(r.name)) return false;
    visiting.add(r.name);
    return (
      r.fields.some((f) => holdsPlace(f.type, visiting)) ||
      (r.shapes ?? []).some((s) => holdsPlace({ name: s.record }, visiting))
    );
  };
  for (const d of decls) {
    for (const c of d.commands)
      if (holdsPlace(c.result))
        throw new ContractError(`${d.file}: command ${c.name} result: a place is an argument only`);
    for (const e of d.events)
      if (e.payload && holdsPlace(e.payload))
        throw new ContractError(`${d.file}: event ${e.name} payload: a place is an argument only`);
  }
  const seen = new Set();
  for (const name of unbuilt) {
    if (commands.has(name))
      throw new ContractError(
        `unbuilt.json: ${name} is declared in ${commands.get(name).area}; a built command is not listed`,
      );
    if (seen.has(name)) throw new ContractError(`unbuilt.json: ${name} is listed twice`);
    seen.add(name);
  }
  return { records, commands, events };
}

// --- C++ ---------------------------------------------------------------------------------------

// A record's C++ name; `qualified` names it from anywhere (inside a command's struct, whose own
// name may be the record's).
function cppType(type, records, qualified = false) {
  if (type.optional) return `std::optional<${cppType(type.optional, records, qualified)}>`;
  if (type.list) return `std::vector<${cppType(type.list, records, qualified)}>`;
  if (type.map) return `std::map<std::string, ${cppType(type.map, records, qualified)}>`;
  if (type.pair)
    return `std::pair<${type.pair.map((p) => cppType(p, records, qualified)).join(', ')}>`;
  if (type.name in SCALARS) return SCALARS[type.name].cpp;
  const r = records.get(type.name);
  // Arguments (always named qualified) read a bound enum into its C++ enum.
  if (r.enumValues) return qualified && r.cpp ? `::${r.cpp}` : 'std::string';
  if (r.cpp) return qualified ? `::${r.cpp}` : r.cpp;
  return qualified ? `::tw::app::${type.name}` : type.name;
}

function recordsUsed(type, records, out) {
  if (type.optional) return recordsUsed(type.optional, records, out);
  if (type.list) return recordsUsed(type.list, records, out);
  if (type.map) return recordsUsed(type.map, records, out);
  if (type.pair) {
    for (const p of type.pair) recordsUsed(p, records, out);
    return out;
  }
  if (records.has(type.name)) out.add(type.name);
  return out;
}

function cppComment(text, indent = '') {
  if (!text) return '';
  return text
    .split('\n')
    .map((line) => `${indent}// ${line}`)
    .join('\n')
    .concat('\n');
}

function cppMembers(fields, records, qualified, indent) {
  return fields
    .map((f) => {
      const t = cppType(f.type, records, qualified);
      const init =
        f.defaultValue !== undefined
          ? ` = ${JSON.stringify(f.defaultValue)}`
          : /^std::u?int|^double$/.test(t)
            ? ' = 0'
            : t === 'bool'
              ? ' = false'
              : '';
      return `${cppComment(f.doc, indent)}${indent}${t} ${f.member}${init};`;
    })
    .join('\n');
}

function cppStruct(name, fields, records, doc) {
  const members = cppMembers(fields, records, false, '  ');
  const list = fields
    .map((f) => {
      const absent = f.absent === 'null' ? '' : `, Absent::${f.absent}`;
      return `${f.defaulted ? 'defaulted' : 'field'}("${f.key}", &R::${f.member}${absent})`;
    })
    .join(',\n                   ');
  return (
    `${cppComment(doc)}struct ${name} {\n${members}${members ? '\n' : ''}};\n\n` +
    `inline auto record_fields(const ${name}*) {\n  using R [[maybe_unused]] = ${name};\n` +
    `  return record<R>("${name}"${list ? `,\n                   ${list}` : ''});\n}\n`
  );
}

function headerOf(area) {
  return `contract/${area}.h`;
}

function cppHeader(d, all) {
  const { records } = all;
  const includes = new Set();
  const used = new Set();
  // Arguments read a bound enum into its C++ enum: only they need its header.
  const usedInArgs = new Set();
  for (const r of d.records) for (const f of r.fields) recordsUsed(f.type, records, used);
  for (const r of d.records) for (const s of r.shapes ?? []) used.add(s.record);
  for (const c of d.commands) {
    for (const f of c.args) recordsUsed(f.type, records, usedInArgs);
    recordsUsed(c.result, records, used);
  }
  for (const e of d.events) if (e.payload) recordsUsed(e.payload, records, used);
  for (const name of new Set([...used, ...usedInArgs])) {
    const r = records.get(name);
    if (r.enumValues) {
      if (r.header && usedInArgs.has(name)) includes.add(r.header);
    } else if (r.header) includes.add(r.header);
    else if (r.area !== d.area) includes.add(headerOf(r.area));
  }
  const out = [];
  out.push(
    `#pragma once\n// Written by tools/contractgen from ${d.file}; edit that file, not this one.\n`,
  );
  out.push(
    [
      ...(d.records.some((r) => r.shapes) ? ['#include <array>'] : []),
      '#include <cstddef>',
      '#include <cstdint>',
      '#include <map>',
      '#include <optional>',
      '#include <string>',
      '#include <string_view>',
      ...(d.records.some((r) => r.shapes) ? ['#include <variant>'] : []),
      '#include <vector>',
      '',
      '#include "app/contract/contract_support.h"',
      ...[...includes].sort().map((h) => `#include "${h}"`),
    ].join('\n') + '\n',
  );
  out.push('namespace tw::app {\n');
  for (const r of d.records) {
    if (r.enumValues) {
      out.push(
        `${cppComment(r.doc)}inline constexpr std::string_view k${r.name}Values[] = {${r.enumValues
          .map((v) => `"${v}"`)
          .join(', ')}};\n`,
      );
    } else if (!r.cpp && !r.shapes) {
      out.push(cppStruct(r.name, r.fields, records, r.doc));
    }
  }
  // Tagged records after the records their shapes may be.
  for (const r of d.records.filter((x) => x.shapes)) {
    const alternatives = r.shapes.map((s) => cppType({ name: s.record }, records)).join(', ');
    out.push(
      `inline constexpr std::array<std::string_view, ${r.shapes.length}> k${r.name}Tags = {${r.shapes
        .map((s) => `"${s.tag}"`)
        .join(', ')}};
` +
        `${cppComment(r.doc)}struct ${r.name} {
  std::variant<${alternatives}> shape;
};

` +
        `inline auto record_fields(const ${r.name}*) {
` +
        `  return tagged<${r.name}>("${r.name}", "${r.tag}", &${r.name}::shape, k${r.name}Tags);
}
`,
    );
  }
  if (d.commands.length > 0) {
    out.push('namespace cmd {\n');
    for (const c of d.commands) {
      const members = cppMembers(c.args, records, true, '    ');
      const reads = c.args
        .map((f) => {
          const t = cppType(f.type, records, true);
          if (f.type.optional)
            return `    out.${f.member} = TW_TRY(a.get_optional<${cppType(f.type.optional, records, true)}>("${f.key}"));`;
          if (f.defaulted)
            return `    out.${f.member} = TW_TRY(a.get_or<${t}>("${f.key}", out.${f.member}));`;
          return `    out.${f.member} = TW_TRY(a.get<${t}>("${f.key}"));`;
        })
        .join('\n');
      out.push(
        `${cppComment(c.doc)}struct ${pascal(c.name)} {\n` +
          `  static constexpr std::string_view name = "${c.name}";\n` +
          `  static constexpr HandlerKind kind = HandlerKind::${KINDS[c.kind]};\n` +
          `  // The arguments, by the names of their keys.\n` +
          `  struct Args {\n${members}${members ? '\n' : ''}  };\n` +
          `  using Result = ${cppType(c.result, records, true)};\n` +
          `  // Reads the arguments by key, with the argument reader's texts.\n` +
          `  static tw::Result<Args> read(const ArgReader& a) {\n` +
          `    Args out{};\n${reads}${reads ? '\n' : ''}    (void)a;\n    return out;\n  }\n};\n`,
      );
    }
    out.push('}  // namespace cmd\n');
  }
  for (const e of d.events) {
    const fn = snake(e.op);
    const k = `k${pascal(e.op)}Event`;
    out.push(`${cppComment(e.doc)}inline constexpr EventName ${k}{"${e.name}"};`);
    if (e.payload) {
      const t = cppType(e.payload, records);
      out.push(
        `inline void emit_${fn}(shell::Host& host, const ${t}& payload) {\n` +
          `  detail::emit_event(host, ${k}, json_value<json>(payload));\n}\n` +
          `inline void emit_${fn}_to(shell::Host& host, std::string_view window, const ${t}& payload) {\n` +
          `  detail::emit_event_to(host, window, ${k}, json_value<json>(payload));\n}\n`,
      );
    } else {
      out.push(
        `inline void emit_${fn}(shell::Host& host) {\n  detail::emit_event(host, ${k}, json(nullptr));\n}\n` +
          `inline void emit_${fn}_to(shell::Host& host, std::string_view window) {\n` +
          `  detail::emit_event_to(host, window, ${k}, json(nullptr));\n}\n`,
      );
    }
  }
  out.push('}  // namespace tw::app\n');
  return out.join('\n');
}

/** A type as the payload check reads it: the declaration's own text. */
function typeText(type) {
  if (type.optional) return `${typeText(type.optional)}?`;
  if (type.list) return `${typeText(type.list)}[]`;
  if (type.map) return `{${typeText(type.map)}}`;
  if (type.pair) return `[${type.pair.map(typeText).join(', ')}]`;
  return type.name;
}

function cppIndex(all, unbuilt) {
  const quote = (s) => JSON.stringify(s);
  const names = (list) => list.map((s) => `    ${quote(s)},`).join('\n');
  const records = [...all.records.values()].sort((a, b) => a.name.localeCompare(b.name));
  const fieldRows = records
    .map((r) => {
      if (r.enumValues)
        return `    {${quote(r.name)}, {}, {${r.enumValues.map(quote).join(', ')}}},`;
      if (r.opaque || r.shapes) return `    {${quote(r.name)}, {}, {}, true},`;
      const fields = r.fields
        .map(
          (f) =>
            `{${quote(f.key)}, ${quote(typeText(f.type))}, ${f.absent !== 'null' || f.defaulted}}`,
        )
        .join(', ');
      return `    {${quote(r.name)}, {${fields}}, {}},`;
    })
    .join('\n');
  const events = [...all.events.values()].sort((a, b) => a.name.localeCompare(b.name));
  const commands = [...all.commands.values()].sort((a, b) => a.name.localeCompare(b.name));
  return `#pragma once
// Written by tools/contractgen from every *.contract.json of app/; edit those, not this file.
// What the contract declares as a whole: the names of its commands and events, the commands that
// are not built, and the schema of every record and event payload.

#include <string_view>
#include <vector>

#include "app/contract/contract_support.h"

namespace tw::app::contract {

// Each declared command and the kind of its handler ("immediate", "task", "blocking", "job").
inline const std::vector<DeclaredCommand>& declared_commands() {
  static const std::vector<DeclaredCommand> commands = {
${commands.map((c) => `    {${quote(c.name)}, ${quote(c.kind)}},`).join('\n')}
  };
  return commands;
}

// The commands whose subsystem is not built (app/contract/unbuilt.json): their rows run nothing
// and answer the not-built error, so they have no result type to declare.
inline const std::vector<std::string_view>& unbuilt_commands() {
  static const std::vector<std::string_view> names = {
${names(unbuilt)}
  };
  return names;
}

inline const std::vector<EventSchema>& event_schemas() {
  static const std::vector<EventSchema> events = {
${events.map((e) => `    {${quote(e.name)}, ${quote(e.payload ? typeText(e.payload) : 'null')}},`).join('\n')}
  };
  return events;
}

inline const std::vector<RecordSchema>& record_schemas() {
  static const std::vector<RecordSchema> records = {
${fieldRows}
  };
  return records;
}

}  // namespace tw::app::contract
`;
}

// The records declared here but written by hand-declared C++ structs (a record with behaviour:
// computed fields, an enum kept as such): a check, run by a test, that their `record_fields`
// keys are the declared ones, in order.
function cppBound(all) {
  const bound = [...all.records.values()]
    .filter((r) => r.cpp && !r.opaque && !r.enumValues)
    .sort((a, b) => a.name.localeCompare(b.name));
  const headers = [...new Set(bound.map((r) => r.header))].sort();
  const checks = bound
    .map(
      (r) =>
        `  check_record_keys<${r.cpp}>("${r.name}", {${r.fields.map((f) => `"${f.key}"`).join(', ')}}, out);`,
    )
    .join('\n');
  return `#pragma once
// Written by tools/contractgen from every *.contract.json of app/; edit those, not this file.
// The declared records that hand-declared C++ structs write: what differs between the keys of
// their \`record_fields\` and the declaration (for a test).

#include <string>
#include <vector>

#include "app/contract/contract_support.h"
${headers.map((h) => `#include "${h}"`).join('\n')}

namespace tw::app::contract {

inline std::vector<std::string> bound_record_problems() {
  std::vector<std::string> out;
${checks}
  return out;
}

}  // namespace tw::app::contract
`;
}

// --- TypeScript --------------------------------------------------------------------------------

function tsType(type, records) {
  if (type.optional) return `${tsType(type.optional, records)} | null`;
  if (type.pair) return `[${type.pair.map((p) => tsType(p, records)).join(', ')}]`;
  if (type.map) return `Record<string, ${tsType(type.map, records)}>`;
  if (type.list) {
    const inner = tsType(type.list, records);
    return /[ |]/.test(inner) ? `(${inner})[]` : `${inner}[]`;
  }
  if (type.name in SCALARS) return SCALARS[type.name].ts;
  return type.name;
}

function tsDoc(text, indent = '') {
  if (!text) return '';
  const lines = text.split('\n');
  if (lines.length === 1) return `${indent}/** ${text} */\n`;
  return `${indent}/**\n${lines.map((l) => `${indent} * ${l}`).join('\n')}\n${indent} */\n`;
}

function tsField(f, records, ownReader = false) {
  const omitted = f.absent !== 'null' || (ownReader && f.defaulted);
  // A record read by its own reader takes null for an optional field.
  const type =
    omitted && f.type.optional && !ownReader
      ? tsType(f.type.optional, records)
      : tsType(f.type, records);
  return `${tsDoc(f.doc, '  ')}  ${f.key}${omitted ? '?' : ''}: ${type};`;
}

function tsArgs(c, records) {
  if (c.args.length === 0) return '';
  // An argument with a default may be sent as null, as an optional one may.
  const members = c.args.map((f) => {
    const type = tsType(f.type, records);
    return `${f.key}: ${f.defaulted && !f.type.optional ? `${type} | null` : type}`;
  });
  return `{ ${members.join('; ')} }`;
}

function tsFile(all, unbuilt) {
  const { records, commands, events } = all;
  const out = [];
  out.push(`// Written by tools/contractgen from every *.contract.json of app/; edit those, not this file
// (\`npm run contract\` writes it again, and a test fails while it is not current).
//
// The records the back end writes, the rows of the commands whose contract is declared, and the
// events with their payload types; the schemas let the page's tests check a payload.
`);
  for (const r of [...records.values()]) {
    if (r.enumValues) {
      out.push(
        `${tsDoc(r.doc)}export type ${r.name} = ${r.enumValues.map((v) => `'${v}'`).join(' | ')};\n`,
      );
      continue;
    }
    if (r.opaque) {
      out.push(`${tsDoc(r.doc)}export type ${r.name} = ${r.tsText};\n`);
      continue;
    }
    if (r.shapes) {
      const union = r.shapes.map((s) => `  | ({ ${r.tag}: '${s.tag}' } & ${s.record})`).join('\n');
      out.push(`${tsDoc(r.doc)}export type ${r.name} =\n${union};\n`);
      continue;
    }
    const body = r.fields.map((f) => tsField(f, records, r.ownReader)).join('\n');
    out.push(`${tsDoc(r.doc)}export interface ${r.name} {\n${body}${body ? '\n' : ''}}\n`);
  }
  const row = (c) => {
    const result = c.kind === 'job' ? 'number' : tsType(c.result, records);
    const args = tsArgs(c, records);
    const keys = c.args.map((f) => `'${f.key}'`).join(', ');
    return `  ${c.name}: row<${result}${args ? `, ${args}` : ', NoOverrides'}>()(${keys}),`;
  };
  const group = (page, job) =>
    [...commands.values()]
      .filter((c) => c.page === page && (c.kind === 'job') === job)
      .map(row)
      .join('\n');
  out.push(`/** One command of the manifest: its argument keys in parameter order; its types in its type. */
export interface Row<K extends readonly string[], R, O> {
  readonly keys: K;
  /** Never set: carries the result type and the argument types for the compiler. */
  readonly contract?: { result: R; overrides: O };
}

export type NoOverrides = Record<never, never>;

/** A row: \`row<Result, { key: Type }>()('key', ...)\`. */
export function row<R, O extends object = NoOverrides>() {
  return <const K extends readonly string[]>(...keys: K): Row<K, R, O> => ({ keys });
}

/** The declared commands of the main operation list. */
export const declaredPlainCommands = {
${group('plain', false)}
} as const;

/** The declared job commands: each answers its job's id. */
export const declaredJobCommands = {
${group('plain', true)}
} as const;

/** The declared commands the pages call outside the main operation list. */
export const declaredPageCommands = {
${group('page', false)}
} as const;

/** The declared commands of the editor program's own table. */
export const declaredEditorCommands = {
${group('editor', false)}
} as const;

/** The commands whose subsystem is not built: they answer the not-built error, and declare nothing. */
export const unbuiltCommands: readonly string[] = [
${unbuilt.map((n) => `  '${n}',`).join('\n')}
];
`);
  const evs = [...events.values()];
  out.push(`/** Each event's payload type, by the operation that follows it. */
export interface EventPayloads {
${evs.map((e) => `  ${e.op}: ${e.payload ? tsType(e.payload, records) : 'null'};`).join('\n')}
}

/** Operation → [event name, whether the callback gets the payload]. */
export const eventTable = {
${evs.map((e) => `  ${e.op}: ['${e.name}', ${e.payload !== null}],`).join('\n')}
} as const;

/** A payload's declared type, by event name (the declaration's own type text). */
export const eventSchemas: Readonly<Record<string, string>> = {
${evs.map((e) => `  '${e.name}': '${e.payload ? typeText(e.payload) : 'null'}',`).join('\n')}
};

/** Each record's fields: [key, type, whether it may be absent]; or an enum's values. */
export const recordSchemas: Readonly<
  Record<
    string,
    {
      fields: readonly (readonly [string, string, boolean])[];
      values?: readonly string[];
      opaque?: boolean;
    }
  >
> = {
${[...records.values()]
  .map((r) =>
    r.opaque || r.shapes
      ? `  ${r.name}: { fields: [], opaque: true },`
      : r.enumValues
        ? `  ${r.name}: { fields: [], values: [${r.enumValues.map((v) => `'${v}'`).join(', ')}] },`
        : `  ${r.name}: {\n    fields: [\n${r.fields
            .map(
              (f) =>
                `      ['${f.key}', '${typeText(f.type)}', ${f.absent !== 'null' || f.defaulted}],`,
            )
            .join('\n')}\n    ],\n  },`,
  )
  .join('\n')}
};
`);
  return out.join('\n');
}

// --- the files ---------------------------------------------------------------------------------

function declarationFiles(root) {
  const found = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.name.endsWith('.contract.json')) found.push(full);
    }
  };
  walk(path.join(root, 'app'));
  return found.sort();
}

/** Everything the generator writes, by path relative to its output (cpp/..., ts). */
export function generate(root) {
  const files = declarationFiles(root);
  const decls = files.map((f) => readDeclaration(path.relative(root, f), readFileSync(f, 'utf8')));
  const unbuiltPath = path.join(root, 'app/contract/unbuilt.json');
  const unbuilt = JSON.parse(readFileSync(unbuiltPath, 'utf8'));
  if (!Array.isArray(unbuilt) || unbuilt.some((n) => typeof n !== 'string'))
    throw new ContractError('app/contract/unbuilt.json: a list of command names');
  const all = checkContract(decls, unbuilt);
  const cpp = new Map();
  for (const d of decls) cpp.set(headerOf(d.area), cppHeader(d, all));
  cpp.set('contract/contract.h', cppIndex(all, unbuilt));
  cpp.set('contract/bound_records.h', cppBound(all));
  return { cpp, ts: tsFile(all, unbuilt), files };
}

function writeIfChanged(file, text) {
  if (existsSync(file) && readFileSync(file, 'utf8') === text) return;
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, text);
}

function main(argv) {
  const opt = {};
  for (let i = 0; i < argv.length; i += 2) opt[argv[i].replace(/^--/, '')] = argv[i + 1];
  const root = path.resolve(
    opt.root ?? path.join(path.dirname(fileURLToPath(import.meta.url)), '../..'),
  );
  const out = generate(root);
  if (opt.cpp) for (const [rel, text] of out.cpp) writeIfChanged(path.join(opt.cpp, rel), text);
  if (opt.ts) writeIfChanged(opt.ts, out.ts);
  if (opt.check) {
    const now = existsSync(opt.check) ? readFileSync(opt.check, 'utf8') : '';
    if (now !== out.ts) {
      console.error(`${opt.check} is not current: run \`npm run contract\` in web/`);
      process.exit(1);
    }
  }
  if (opt.depfile) writeIfChanged(opt.depfile, out.files.join('\n') + '\n');
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
  try {
    main(process.argv.slice(2));
  } catch (err) {
    if (err instanceof ContractError) {
      console.error(`contract: ${err.message}`);
      process.exit(1);
    }
    throw err;
  }
}
