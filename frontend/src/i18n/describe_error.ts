import type { Translate } from './translate';

/** Error codes with a sentence of their own (`err_` + code). */
export const knownErrorCodes: ReadonlySet<string> = new Set([
  'invalidEmail',
  'blocked',
  'notAllowed',
  'noMailServer',
  'dnsError',
  'auth',
  'network',
  'tls',
  'server',
  'session',
  'tooLarge',
  'printTooLarge',
  'keywordsFull',
]);

/** The shape of the command error record the bridge passes on. */
export function isCommandError(value: unknown): value is { code: unknown; message: unknown } {
  return typeof value === 'object' && value !== null && 'code' in value && 'message' in value;
}

function asText(value: unknown): string {
  try {
    return String(value);
  } catch {
    // Objects without a prototype have no string form of their own.
    return Object.prototype.toString.call(value);
  }
}

/** The sentence the interface shows for a failure. */
export function describeError(error: unknown, t: Translate): string {
  if (isCommandError(error)) {
    if (typeof error.code === 'string' && knownErrorCodes.has(error.code)) return t(`err_${error.code}`);
    return t('err_generic', { message: asText(error.message) });
  }
  if (error instanceof Error) return t('err_generic', { message: error.message });
  return t('err_generic', { message: asText(error) });
}
