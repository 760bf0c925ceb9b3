const LRI = '\u2066';
const FSI = '\u2068';
const PDI = '\u2069';
// LRM, RLM, ALM, the embeddings and overrides, and the isolates.
const BIDI_CONTROLS = /[\u200E\u200F\u061C\u202A-\u202E\u2066-\u2069]/g;

/** For addresses, search terms and filter values inside Arabic sentences. */
export function isolateLtr(text: string): string {
  return LRI + text + PDI;
}

/** For file names and other texts of unknown direction inside sentences. */
export function isolateAuto(text: string): string {
  return FSI + text + PDI;
}

export function stripBidiControls(text: string): string {
  return text.replace(BIDI_CONTROLS, '');
}
