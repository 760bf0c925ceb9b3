// Date formatters are costly to make (a list of rows formats each row's date), yet a formatter keeps the time
// zone it was made in and the system's zone can change. So one is shared only until the current task ends: every
// row of one drawing shares it, and the next drawing makes it again in the zone of that moment.
let shared: Map<string, Intl.DateTimeFormat> | null = null;

export function dateFormatter(locale: string, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  if (!shared) {
    shared = new Map();
    queueMicrotask(() => {
      shared = null;
    });
  }
  const key = `${locale}\u0001${JSON.stringify(options)}`;
  let format = shared.get(key);
  if (!format) {
    format = new Intl.DateTimeFormat(locale, options);
    shared.set(key, format);
  }
  return format;
}
