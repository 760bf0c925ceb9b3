// Why rules are not available, in the user's words; the back end's own reason stays in English under Details.
export function reasonKey(reason: string | null | undefined): string {
  const text = (reason ?? '').toLowerCase();
  if (/did not answer|no answer|timed out/.test(text)) return 'rulesWhyNoAnswer';
  if (/secure|tls|starttls/.test(text)) return 'rulesWhyInsecure';
  return 'rulesWhyNone';
}
