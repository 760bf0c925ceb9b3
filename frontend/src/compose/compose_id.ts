/** The compose window label is "compose-" and this id, so the back end checks the same form. */
const COMPOSE_ID = /^[A-Za-z0-9_-]{1,64}$/;

/** How long a compose window has to take its message before it comes back to the main window. */
export const HANDOFF_WAIT_MS = 70000;

export function isComposeId(value: unknown): value is string {
  return typeof value === 'string' && COMPOSE_ID.test(value);
}

/** The compose id of this page's address, or null for the main window. */
export function composeIdFromLocation(search: string): string | null {
  const id = new URLSearchParams(search).get('compose');
  return isComposeId(id) ? id : null;
}

/** The key under which the main window remembers a draft a compose window may remove. */
export function draftKey(accountId: string, draft: { folder: string; uid: number }): string {
  return `${accountId}\u0000${draft.folder}\u0000${draft.uid}`;
}
