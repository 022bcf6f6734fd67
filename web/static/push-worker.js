// The console's service worker: shows a page's Web Push message as a notification, and a tap
// on it opens that node in the console (a tab already open is brought forward).
'use strict';

self.addEventListener('push', (event) => {
  let m = {};
  try {
    m = event.data ? event.data.json() : {};
  } catch (e) {
    m = { title: 'Natterby', body: event.data ? event.data.text() : '' };
  }
  const title = m.title || 'Natterby: a caller pages';
  event.waitUntil(self.registration.showNotification(title, {
    body: m.body || '',
    tag: m.tag || 'natterby',
    renotify: true,
    requireInteraction: true,
    data: { url: m.url || '/' },
  }));
});

self.addEventListener('notificationclick', (event) => {
  event.notification.close();
  const url = new URL((event.notification.data && event.notification.data.url) || '/',
                      self.location.origin);
  // Only the console's own pages are opened.
  const target = url.origin === self.location.origin ? url.href : self.location.origin + '/';
  event.waitUntil((async () => {
    const tabs = await self.clients.matchAll({ type: 'window', includeUncontrolled: true });
    for (const tab of tabs) {
      if (new URL(tab.url).origin === self.location.origin) {
        const shown = 'navigate' in tab ? await tab.navigate(target) : tab;
        try {
          await (shown || tab).focus();
        } catch (e) {
          // A browser may refuse the focus; the tab shows the node all the same.
        }
        return;
      }
    }
    await self.clients.openWindow(target);
  })());
});
