// A throw-away FTP server for the journeys: vsftpd on loopback, anonymous users served from a
// folder with a pub folder in it; by default TLS is required, with a self-signed certificate made
// at test time for a name that is not the address the journeys connect to.

import { chmodSync, mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { freePort, selfSignedCert, startListening } from './support.mjs';

/**
 * Starts the server with `files` ({name: text}) in its pub folder; resolves with {port,
 * fingerprint, root, served, stop}: `root` is a scratch folder removed with the server, `served`
 * the folder the anonymous user sees. The certificate is made for files.test. Options: `tls`
 * (default true) requires TLS; `writable` lets the anonymous user upload, make folders, rename
 * and delete in pub.
 */
export async function startVsftpd(name, files = {}, { tls = true, writable = false } = {}) {
  const root = mkdtempSync(join(tmpdir(), `tw-e2e-${name}-`));
  const served = join(root, 'served');
  mkdirSync(join(served, 'pub'), { recursive: true });
  mkdirSync(join(root, 'empty'));
  chmodSync(served, 0o755);
  if (writable) chmodSync(join(served, 'pub'), 0o777);
  for (const [file, text] of Object.entries(files)) writeFileSync(join(served, 'pub', file), text);
  const { cert, key, fingerprint } = tls
    ? selfSignedCert(root, 'files.test', { cert: 'server.crt', key: 'server.key' })
    : {};
  const port = await freePort();
  // Passive data ports: a block of twenty below the system's range of outgoing ports, so no
  // client's connection can take them between here and the transfer; vsftpd tries another port
  // of the block when one is in use, by another test's server say.
  const pasv = 20000 + Math.floor(Math.random() * 12000);
  writeFileSync(
    join(root, 'vsftpd.conf'),
    [
      'listen=YES',
      'listen_address=127.0.0.1',
      `listen_port=${port}`,
      'background=NO',
      'seccomp_sandbox=NO',
      'anonymous_enable=YES',
      `anon_root=${served}`,
      'no_anon_password=YES',
      'local_enable=NO',
      ...(writable
        ? [
            'write_enable=YES',
            'anon_upload_enable=YES',
            'anon_mkdir_write_enable=YES',
            'anon_other_write_enable=YES',
            'anon_umask=022',
          ]
        : []),
      `pasv_min_port=${pasv}`,
      `pasv_max_port=${pasv + 19}`,
      `secure_chroot_dir=${join(root, 'empty')}`,
      'xferlog_enable=NO',
      ...(tls
        ? [
            'ssl_enable=YES',
            'allow_anon_ssl=YES',
            'force_anon_logins_ssl=YES',
            'force_anon_data_ssl=YES',
            `rsa_cert_file=${cert}`,
            `rsa_private_key_file=${key}`,
            'require_ssl_reuse=YES',
            'ssl_ciphers=HIGH',
          ]
        : []),
      '',
    ].join('\n'),
  );
  const stop = await startListening(
    '/usr/sbin/vsftpd',
    [join(root, 'vsftpd.conf')],
    port,
    root,
    'vsftpd listening',
  );
  return {
    port,
    fingerprint,
    root,
    served,
    stop,
  };
}
