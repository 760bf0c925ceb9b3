// Anything but white space, "@", "<", ">", "(", ")", "[", "]", ",", ";", ":" and the double quote; a domain
// label excludes "." as well. Letters of every script pass.
const LOCAL = String.raw`[^\s@<>()\[\],;:"]+`;
const LABEL = String.raw`[^\s@<>()\[\],;:".]+`;
const LAST_LABEL = String.raw`[^\s@<>()\[\],;:".]{2,}`;
const EMAIL = new RegExp(`^${LOCAL}@(?:${LABEL}\\.)+${LAST_LABEL}$`, 'u');

/** A plausible address: a check of form only, before anything is sent. */
export function isValidEmail(text: string): boolean {
  return EMAIL.test(text.trim());
}
