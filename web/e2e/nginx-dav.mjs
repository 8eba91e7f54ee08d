// A throw-away WebDAV server for the journeys: nginx with its DAV modules on loopback, serving a
// scratch folder to the user amy (Basic sign-in, password "open sesame").

import { spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { freePort, startListening } from './support.mjs';

const DAV_EXT = '/usr/lib/nginx/modules/ngx_http_dav_ext_module.so';

export const davUser = 'amy';
export const davPassword = 'open sesame';

/**
 * Starts the server; resolves with {port, root, served, stop}: `root` is a scratch folder removed
 * with the server, `served` the folder the server shows at its root.
 */
export async function startNginxDav(name) {
  const root = mkdtempSync(join(tmpdir(), `tw-e2e-${name}-`));
  const served = join(root, 'data');
  mkdirSync(served, { recursive: true });
  for (const t of ['body', 'proxy', 'fastcgi', 'uwsgi', 'scgi']) mkdirSync(join(root, t));
  spawnSync('/usr/bin/htpasswd', ['-bc', join(root, 'users'), davUser, davPassword]);
  // The server's workers may run as another account: they read the users and write the files.
  chmodSync(root, 0o755);
  chmodSync(join(root, 'users'), 0o644);
  chmodSync(served, 0o777);
  const port = await freePort();
  writeFileSync(
    join(root, 'nginx.conf'),
    [
      existsSync(DAV_EXT) ? `load_module ${DAV_EXT};` : '',
      `pid ${root}/nginx.pid;`,
      `error_log ${root}/error.log;`,
      'events { worker_connections 64; }',
      'http {',
      '  access_log off;',
      ...['body', 'proxy', 'fastcgi', 'uwsgi', 'scgi'].map(
        (t) => `  ${t === 'body' ? 'client_body' : t}_temp_path ${root}/${t};`,
      ),
      '  server {',
      `    listen 127.0.0.1:${port};`,
      `    root ${served};`,
      '    client_max_body_size 0;',
      '    location / {',
      '      dav_methods PUT DELETE MKCOL COPY MOVE;',
      '      dav_ext_methods PROPFIND OPTIONS;',
      '      auth_basic tw;',
      `      auth_basic_user_file ${root}/users;`,
      '    }',
      '  }',
      '}',
      '',
    ].join('\n'),
  );
  const stop = await startListening(
    '/usr/sbin/nginx',
    ['-p', root, '-c', join(root, 'nginx.conf'), '-g', 'daemon off;'],
    port,
    root,
    'nginx listening',
  );
  return {
    port,
    root,
    served,
    stop,
  };
}
