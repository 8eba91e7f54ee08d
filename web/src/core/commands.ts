// The manifest of the back-end commands the pages call: one row per command, naming the argument
// keys in the order the page operation takes its parameters, and the command's result type. The
// rows of the commands whose contract is declared (the areas' *.contract.json beside their C++)
// come from the generated contract (contract.gen.ts), with their argument and result types; the
// rows below are those of the unbuilt commands (app/contract/unbuilt.json), whose
// argument types come from their keys (one table, in commandArgs.ts, so `path` is a text
// everywhere), with the few commands whose key means something else saying so in their row. The
// operation table in api.ts is generated from the rows, so a command's name, argument keys and
// types are written down once.
//
// Job commands answer a job id and are started through the job handshake (startJob).

import type { NotDescribed } from './records';
import type { ArgumentTypes } from './commandArgs';
import {
  declaredEditorCommands,
  declaredJobCommands,
  declaredPageCommands,
  declaredPlainCommands,
  type NoOverrides,
  type Row,
} from './contract.gen';

export type { ArgumentTypes };

type ArgKey = keyof ArgumentTypes;

export type { EditorRemoteInfo, TextDocument, TextSaved } from './contract.gen';

export type { Row };

/**
 * A row of an unbuilt command: `row<Result, { key: Type }>()('key', ...)`. The result
 * type and the argument types that differ from the shared table travel in the row's type only.
 */
function row<R = NotDescribed, O extends object = NoOverrides>() {
  return <const K extends readonly (ArgKey | (keyof O & string))[]>(...keys: K): Row<K, R, O> => ({
    keys,
  });
}

const handPlainCommands = {
  shell_menu: row()('paths', 'dir', 'background', 'extended', 'twClip', 'x', 'y'),
  explorer_menu_status: row()(),
  explorer_menu_set: row()('on'),
  drag_out: row()('paths'),
  archive_write_info: row()('path'),
  virustotal_has_key: row()(),
  virustotal_set_key: row()('key'),
  virustotal_quotas: row()(),
  virustotal_versions: row()('paths'),
  list_fonts: row()(),
  tools_status: row()(),
  update_check: row()(),
  rdp_conn_list: row()(),
  rdp_conn_save: row()('label', 'target', 'name', 'old'),
  rdp_conn_delete: row()('target'),
  rdp_open: row()('target', 'theme'),
  servers_status: row()(),
  servers_set_config: row()('kind', 'port', 'autostart'),
  servers_start: row()('kind'),
  servers_stop: row()('kind'),
  servers_stop_all: row()(),
  servers_users: row()(),
  servers_add_user: row()('name'),
  servers_pending_binding: row()('name'),
  servers_rebind_user: row()('name'),
  servers_verify_binding: row()('name', 'code'),
  servers_remove_user: row()('name'),
  servers_set_enabled: row()('name', 'enabled'),
  servers_set_perms: row()('name', 'perms'),
  servers_set_sftp_folder: row()('name', 'folder'),
  servers_sessions: row()(),
  servers_locked_ips: row()(),
  servers_unlock_ip: row()('ip'),
  servers_disconnect: row<NotDescribed, { id: string | number }>()('id'),
  rdp_ask_ready: row()(),
  rdp_answer: row<NotDescribed, { answer: unknown }>()('answer'),
  rdp_banner_ready: row()(),
  rdp_disconnect: row()('disableAccount'),
  rdp_monitor_cut: row()('disableAccount'),
  rdp_status: row()(),
  rdp_resume_asking: row()(),
  rdp_set_guest: row()('on'),
  rdp_unblock_ip: row()('ip'),
  rdp_set_open_router_port: row()('on'),
  servers_log: row()('kind', 'user'),
  servers_wan_check: row()(),
  servers_ddns_has_token: row()(),
  servers_ddns_set_token: row()('token'),
  servers_ddns_clear_token: row()(),
  servers_ddns_zones: row()(),
  servers_ddns_update: row()('zoneId', 'name', 'a', 'aaaa'),
  servers_upnp_probe: row()(),
  servers_upnp_open: row()('reqs'),
  servers_upnp_close: row()('ports'),
  servers_upnp_auto: row()(),
  servers_set_upnp_auto: row()('on'),
  servers_diagnose: row()(),
  ssh_identity: row()(),
  ssh_regenerate_host_key: row()(),
  ssh_options: row()(),
  ssh_set_options: row()('shell', 'listen', 'idleMinutes', 'startDir'),
  vpn_identity: row()(),
  vpn_connection_code: row()('host', 'port'),
  vpn_parse_connection_code: row()('code'),
  vpn_doh: row()(),
  vpn_doh_presets: row()(),
  vpn_set_doh: row()('upstream'),
  vpn_client_connect: row()('args'),
  vpn_client_disconnect: row()(),
  vpn_client_restore: row()(),
  vpn_client_status: row()(),
  vpn_client_stale: row()(),
  vpn_client_clear_stale: row()(),
  ssh_launch: row<NotDescribed, { id: string }>()('id', 'theme'),
} as const;

const handJobCommands = {
  run_virustotal_scan: row<number>()('sources', 'uploadUnknown', 'largeConfirmed'),
  run_virustotal_history: row<number>()('path', 'verify'),
} as const;

/**
 * Commands of the back end that pages call outside the main operation list (all declared now:
 * the generated `declaredPageCommands`).
 */
const handPageCommands = {} as const;

/**
 * Commands of the editor program's own table that the main program does not have (its page
 * calls them; the editor's table lists them in app/testdata/editor_commands.tsv).
 */
const handEditorCommands = {} as const;

export const plainCommands = { ...declaredPlainCommands, ...handPlainCommands } as const;
export const jobCommands = { ...declaredJobCommands, ...handJobCommands } as const;
export const pageCommands = { ...declaredPageCommands, ...handPageCommands } as const;
export const editorCommands = { ...declaredEditorCommands, ...handEditorCommands } as const;

/** The rows written here, of the unbuilt commands. */
export const undeclaredCommandNames: readonly string[] = [
  ...Object.keys(handPlainCommands),
  ...Object.keys(handJobCommands),
  ...Object.keys(handPageCommands),
  ...Object.keys(handEditorCommands),
];

/**
 * Operations whose names do not follow the camelCase rule (the command's snake_case name with
 * each "_x" turned into "X").
 */
export const operationNameExceptions = {
  virustotal_has_key: 'virusTotalHasKey',
  virustotal_set_key: 'virusTotalSetKey',
  virustotal_quotas: 'virusTotalQuotas',
  virustotal_versions: 'virusTotalVersions',
  run_virustotal_scan: 'runVirusTotalScan',
  run_virustotal_history: 'runVirusTotalHistory',
  run_winjunk_scan: 'runWinJunkScan',
  run_appdata_scan: 'runAppDataScan',
  ai_whatis: 'aiWhatIs',
  run_sftp_permissions: 'sftpPermissionsApply',
} as const;

type Manifest = typeof plainCommands &
  typeof jobCommands &
  typeof pageCommands &
  typeof editorCommands;

export type PlainCommand =
  keyof typeof plainCommands | keyof typeof pageCommands | keyof typeof editorCommands;
export type JobCommand = keyof typeof jobCommands;
export type CommandName = keyof Manifest;

type KeysOf<C extends CommandName> = Manifest[C]['keys'];
type PartsOf<C extends CommandName> = NonNullable<Manifest[C]['contract']>;
type ArgType<Key, O> = Key extends keyof O
  ? O[Key]
  : Key extends ArgKey
    ? ArgumentTypes[Key]
    : never;
type Positional<K extends readonly unknown[], O> = { -readonly [I in keyof K]?: ArgType<K[I], O> };

/** What a command answers. */
export type ResultOf<C extends CommandName> = PartsOf<C>['result'];

/** A command's argument object: each key with its type; a key left out is not sent. */
export type ArgsOf<C extends CommandName> = {
  [P in KeysOf<C>[number]]?: ArgType<P, PartsOf<C>['overrides']>;
};

/** A command's operation parameters: its argument values in key order. */
export type ParamsOf<C extends CommandName> = Positional<KeysOf<C>, PartsOf<C>['overrides']>;

type Camel<S extends string> = S extends `${infer H}_${infer T}`
  ? `${H}${Capitalize<Camel<T>>}`
  : S;

/** The operation name of a command. */
export type OperationName<C extends CommandName> = C extends keyof typeof operationNameExceptions
  ? (typeof operationNameExceptions)[C]
  : Camel<C>;

export function operationName(command: string): string {
  const exception = (operationNameExceptions as Record<string, string>)[command];
  return exception ?? command.replace(/_([a-z0-9])/g, (_, c: string) => c.toUpperCase());
}

const manifest: Record<string, Row<readonly string[], unknown, unknown>> = {
  ...plainCommands,
  ...jobCommands,
  ...pageCommands,
  ...editorCommands,
};

/** Every command name of the manifest. */
export const commandNames = Object.keys(manifest) as CommandName[];

export function argumentKeys(command: string): readonly string[] | undefined {
  return Object.hasOwn(manifest, command) ? manifest[command].keys : undefined;
}

export function isJobCommand(command: string): boolean {
  return Object.hasOwn(jobCommands, command);
}
