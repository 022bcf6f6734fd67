// Subscribes this browser to the console's own Web Push when the sysop turns the alerts on
// (the header's alerts button), so a page reaches it with no tab open. The subscription goes
// to the server with the session's anti-CSRF token.

async function csrfToken() {
  const reply = await fetch('/api/session', { credentials: 'same-origin', cache: 'no-store' });
  return reply.ok ? (await reply.json()).csrf : null;
}

function keyBytes(base64url) {
  const text = atob(base64url.replace(/-/g, '+').replace(/_/g, '/'));
  return Uint8Array.from(text, (c) => c.charCodeAt(0));
}

export async function subscribePush() {
  if (!('serviceWorker' in navigator) || !('PushManager' in window)) return false;
  if (Notification.permission !== 'granted') return false;
  const keyReply = await fetch('/api/alerts/push-key', { credentials: 'same-origin' });
  if (!keyReply.ok) return false;
  const { key } = await keyReply.json();
  const registration = await navigator.serviceWorker.register('/static/push-worker.js',
                                                              { scope: '/' });
  await navigator.serviceWorker.ready;
  const subscription = await registration.pushManager.subscribe({
    userVisibleOnly: true,
    applicationServerKey: keyBytes(key),
  });
  const csrf = await csrfToken();
  const reply = await fetch('/api/alerts/push-subscribe', {
    method: 'POST',
    credentials: 'same-origin',
    headers: { 'Content-Type': 'application/json', 'X-CSRF-Token': csrf || '' },
    body: JSON.stringify(subscription.toJSON()),
  });
  return reply.ok;
}

const button = document.getElementById('alerts');
if (button) {
  button.addEventListener('click', async () => {
    // Once the page's own handler has the sysop's permission for notifications.
    for (let i = 0; i < 120 && Notification.permission === 'default'; i += 1) {
      await new Promise((resolve) => { setTimeout(resolve, 500); });
    }
    subscribePush().catch(() => {});
  });
}
