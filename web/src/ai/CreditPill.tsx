// The credit pill of the title bar: the gateway's balance while the gateway is in force, else
// the provider. It reloads on the AI events, every minute, when the window becomes active, and
// when the usage stamp says that a request through the gateway finished somewhere.

import { useEffect, useRef, useState } from 'react';
import { api, events } from '../core/api';
import { translateUi } from '../core/lang';
import { panelStore } from '../core/panelStore';
import { newStampWatch, stampChanged } from './usageStamp';

const STAMP_POLL_MS = 2500;
const RELOAD_AGAIN_MS = 4000;
const RELOAD_EVERY_MS = 60_000;

export function CreditPill() {
  const [text, setText] = useState<string | null>(null);
  const [hasKey, setHasKey] = useState(false);
  const [gateway, setGateway] = useState(false);
  // Whether the gateway is in force, read by the poll without restarting it.
  const gatewayRef = useRef(false);

  useEffect(() => {
    let alive = true;
    const load = async () => {
      try {
        const status = await api.aiStatus();
        if (!alive) return;
        setHasKey(status.hasKey);
        setGateway(status.hasBalance);
        if (!status.hasKey) return setText(translateUi('✦ AI'));
        if (!status.hasBalance) return setText(`✦ ${status.providerName}`);
        const balance = await api.aiBalance();
        if (alive)
          setText(
            balance.credits === null
              ? translateUi('✦ 已連線')
              : translateUi('✦ {0} 點', Math.floor(balance.credits)),
          );
      } catch {
        if (alive) setText(translateUi('✦ AI'));
      }
    };
    void load();
    const timers: ReturnType<typeof setTimeout>[] = [];
    const watch = newStampWatch();
    let polling = false;
    const poll = setInterval(() => {
      if (polling || !gatewayRef.current) return;
      polling = true;
      api.aiUsageStamp().then(
        (stamp) => {
          polling = false;
          if (alive && stampChanged(watch, stamp)) {
            void load();
            timers.push(setTimeout(() => void load(), RELOAD_AGAIN_MS));
          }
        },
        () => (polling = false),
      );
    }, STAMP_POLL_MS);
    const every = setInterval(() => void load(), RELOAD_EVERY_MS);
    const onFocus = () => void load();
    window.addEventListener('focus', onFocus);
    const offs = [
      events.aiKeySaved(() => void load()),
      events.aiProviderChanged(() => void load()),
    ];
    return () => {
      alive = false;
      clearInterval(poll);
      clearInterval(every);
      timers.forEach(clearTimeout);
      window.removeEventListener('focus', onFocus);
      offs.forEach((off) => void off.then((stop) => stop()));
    };
  }, []);
  gatewayRef.current = gateway;

  if (text === null) return null;
  const label = hasKey
    ? translateUi('AI 帳號')
    : translateUi('AI 儲值頁:看看如何開通 / 補充 AI 點數');
  return (
    <button
      type="button"
      id="tw-credit-pill"
      className="tw-pill tw-credit-pill"
      title={label}
      aria-label={label}
      onClick={() =>
        panelStore.setDialog(hasKey ? { type: 'settings' } : { type: 'ai-gate', reason: 'nokey' })
      }
    >
      {text}
    </button>
  );
}
