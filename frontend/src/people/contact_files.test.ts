import type { PersonFields } from './address_book';
import { buildContactsFile, decodeContactFile, parseContactFile } from './contact_file';
import { contactsToCsv, parseContactsCsv, parseCsv } from './contacts_csv';
import { contactsToVcard, parseVcards } from './contacts_vcard';

const fields = (f: Partial<PersonFields>): PersonFields => ({
  name: '', emails: [], phones: [], company: '', jobTitle: '', notes: '', ...f,
});

describe('parseCsv', () => {
  it.each([
    ['sep= wins over more commas', 'sep=;\r\nName;Email,a,b,c\r\nx;y\r\n', [['Name', 'Email,a,b,c'], ['x', 'y']]],
    ['sep= prefix in any case, LF only', 'SEP=\t\nName\tEmail\n', [['Name', 'Email']]],
    ['the most frequent delimiter', 'a;b;c,d\n1;2;3,4', [['a', 'b', 'c,d'], ['1', '2', '3,4']]],
    ['a tie keeps comma before semicolon', 'a,b;c\n1,2;3', [['a', 'b;c'], ['1', '2;3']]],
    ['a tie keeps semicolon before tab', 'a;b\tc', [['a', 'b\tc']]],
    ['delimiters inside quotes are not counted', '"a;b;c",d\n', [['a;b;c', 'd']]],
    ['quoted line breaks and doubled quotes', 'n,e\r\n"one\r\ntwo","say ""hi"""\r\n', [['n', 'e'], ['one\r\ntwo', 'say "hi"']]],
    ['a quote inside a cell is ordinary', 'a"b,c', [['a"b', 'c']]],
    ['CR alone ends a row; last row without a break', 'a,b\rc,', [['a', 'b'], ['c', '']]],
    ['byte-order mark removed', '\uFEFFa,b', [['a', 'b']]],
  ])('%s', (_name, text, rows) => {
    expect(parseCsv(text)).toEqual(rows);
  });
});

describe('parseContactsCsv', () => {
  it.each([
    ['only Phone and Notes', 'Phone,Notes\n123,x\n'],
    ['no header at all', ''],
  ])('a file with %s is not recognised', (_name, text) => {
    expect(parseContactsCsv(text)).toEqual({ people: [], skipped: 0, recognized: false });
  });

  it('maps the columns of the common address books', () => {
    const text = [
      'Given Name,Additional Name,Family Name,E-mail 1 - Value,E-mail 2 - Value,Mobile Phone,Phone Type,Home Fax,Phone 1 - Value,Organization 1 - Name,Organization 1 - Title,Notes',
      'Sara,M.,Haddad,"sara@example.org ::: s.h@example.org",not-an-address,+964 770,Mobile,+1 555 0100,07701 ::: +964 770,Acme,Editor,"line one\r\nline two"',
    ].join('\r\n');
    expect(parseContactsCsv(text)).toEqual({
      recognized: true,
      skipped: 0,
      people: [
        fields({
          name: 'Sara M. Haddad',
          emails: ['sara@example.org', 's.h@example.org'],
          phones: ['+964 770', '07701'],
          company: 'Acme',
          jobTitle: 'Editor',
          notes: 'line one\nline two',
        }),
      ],
    });
  });

  it.each([
    ['a display name wins over the parts', 'Name,First Name,Email\nAli Hassan,Ali,a@x.org', fields({ name: 'Ali Hassan', emails: ['a@x.org'] })],
    ['a name equal to the only e-mail is emptied', 'Full Name,Email\nA@X.org,a@x.org', fields({ name: '', emails: ['a@x.org'] })],
    ['the protecting apostrophe is removed', "Name,Email,Phone,Notes\n'=SUM(A1),a@x.org,'+1 (555) x,'-note", fields({ name: '=SUM(A1)', emails: ['a@x.org'], phones: ['+1 (555) x'], notes: '-note' })],
    ['an apostrophe before anything else stays', "Name\n'Ali", fields({ name: "'Ali" })],
  ])('%s', (_name, text, person) => {
    expect(parseContactsCsv(text).people).toEqual([person]);
  });

  it('counts rows without a name and a valid e-mail as skipped, and ignores blank rows', () => {
    const r = parseContactsCsv('Name,Email\n,bad@\n , \nZed,\n');
    expect(r).toMatchObject({ skipped: 1, people: [fields({ name: 'Zed' })] });
  });
});

describe('contactsToCsv', () => {
  it('protects formula-like cells and quotes what needs it', () => {
    const csv = contactsToCsv([
      fields({ name: 'Ali', emails: ['a@x.org'], phones: ['+964 (770) 123-4567', '-5', '+1x'], company: '=HYPERLINK("x")', jobTitle: ' lead', notes: '@home\nsecond' }),
    ]);
    const [header, row] = csv.slice(1).split('\r\n');
    expect(csv.startsWith('\uFEFF')).toBe(true);
    expect(csv.endsWith('\r\n')).toBe(true);
    expect(header).toBe(
      'First Name,Middle Name,Last Name,E-mail Address,E-mail 2 Address,E-mail 3 Address,Primary Phone,Mobile Phone,Home Phone,Business Phone,Other Phone,Company,Job Title,Notes',
    );
    expect(row).toBe(`Ali,,,a@x.org,,,+964 (770) 123-4567,-5,'+1x,,,"'=HYPERLINK(""x"")"," lead","'@home\nsecond"`);
  });

  it('gives every row as many e-mail and phone columns as the person with most', () => {
    const csv = contactsToCsv([fields({ name: 'A', emails: ['1@x.org', '2@x.org', '3@x.org', '4@x.org'], phones: ['1', '2', '3', '4', '5', '6'] }), fields({ name: 'B' })]);
    const rows = parseCsv(csv);
    expect(rows[0]).toContain('E-mail 4 Address');
    expect(rows[0]).toContain('Phone 6');
    expect(new Set(rows.map((r) => r.length)).size).toBe(1);
  });
});

describe('parseVcards', () => {
  it.each([
    ['a folded line', 'BEGIN:VCARD\r\nFN:Abdul\r\n  Rahman\r\n\tal-Farsi\r\nEND:VCARD', fields({ name: 'Abdul Rahmanal-Farsi' })],
    [
      'quoted-printable soft breaks in UTF-8',
      'BEGIN:VCARD\nFN:Q\nNOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D9=85=D8=B1=\n=D8=AD=D8=A8=D8=A7 caf=C3=A9\nEND:VCARD',
      fields({ name: 'Q', notes: 'مرحبا café' }),
    ],
    [
      'quoted-printable in windows-1256, bare encoding parameter',
      'BEGIN:VCARD\nFN;CHARSET=windows-1256;QUOTED-PRINTABLE:=D3=E1=C7=E3 =\n=DA=E1=ED\nEND:VCARD',
      fields({ name: 'سلام علي' }),
    ],
    ['an unknown charset falls back to UTF-8', 'BEGIN:VCARD\nFN;CHARSET=x-nothing;ENCODING=QUOTED-PRINTABLE:=C3=A9\nEND:VCARD', fields({ name: 'é' })],
    ['BASE64', `BEGIN:VCARD\nFN;ENCODING=b:${btoa('Ren\u00c3\u00a9e')}\nEND:VCARD`, fields({ name: 'Renée' })],
    ['broken BASE64 gives nothing', 'BEGIN:VCARD\nFN;ENCODING=BASE64:***\nEMAIL:a@x.org\nEND:VCARD', fields({ emails: ['a@x.org'] })],
    ['an N without FN', 'BEGIN:VCARD\nN:Haddad;Sara;;Dr.;\nEND:VCARD', fields({ name: 'Dr. Sara Haddad' })],
    [
      'group prefixes, mailto, tel and escapes',
      'begin:vcard\nitem1.EMAIL;TYPE="INTERNET,pref":MAILTO:a@x.org\nitem2.tel;type=cell:tel:+964 770\nFN:A\\, B\nORG:;Acme\\; Co;Unit\nNOTE:one\\ntwo \\\\ three\nTITLE:Boss\nend:vcard',
      fields({ name: 'A, B', emails: ['a@x.org'], phones: ['+964 770'], company: 'Acme; Co', jobTitle: 'Boss', notes: 'one\ntwo \\ three' }),
    ],
    ['a name equal to the only e-mail', 'BEGIN:VCARD\nFN:A@x.org\nEMAIL:a@x.org\nEND:VCARD', fields({ emails: ['a@x.org'] })],
    // a dotless i has the capital I, as the engine's upper-casing gives it
    ['names in any case', 'begın:vCard\nEmaıl:a@x.org\nfn:A\ntItLe:Boss\nEnD:vcard', fields({ name: 'A', emails: ['a@x.org'], jobTitle: 'Boss' })],
    ['lines without a colon or with a bad name are ignored', 'BEGIN:VCARD\nFN:A\nnonsense\n1X:y\nEND:VCARD', fields({ name: 'A' })],
    // a folded line is read from its pieces: escapes, names and parameters may be cut anywhere
    [
      'escapes cut by folds, a backslash at the end kept',
      'BEGIN:VCARD\r\nFN:A\r\nNOTE:one\\\r\n ntwo\\\r\n \\three\\\r\n x\\\r\nEND:VCARD',
      fields({ name: 'A', notes: 'one\ntwo\\three\\x\\' }),
    ],
    [
      'BEGIN, a name and parameters cut by folds',
      'BEG\r\n IN:VCARD\r\nNO\r\n TE:a\r\nEMAIL;TY\r\n PE=x:a@x.org\r\nFN;X="a\r\n :b":Sara\r\n  Ali\r\nEND:VCARD',
      fields({ name: 'Sara Ali', emails: ['a@x.org'], notes: 'a' }),
    ],
    ['a soft break after a fold', 'BEGIN:VCARD\r\nFN:Q\r\nNOTE;ENCODING=QUOTED-PRINTABLE:caf\r\n =C3=\r\n=A9 ok\r\nEND:VCARD', fields({ name: 'Q', notes: 'café ok' })],
    ['empty pieces, and the first of two notes', 'BEGIN:VCARD\r\nFN:A\r\nNOTE:\r\n  one\r\n \r\n two \r\nNOTE:three\r\nEND:VCARD', fields({ name: 'A', notes: 'onetwo' })],
  ])('%s', (_name, text, person) => {
    expect(parseVcards(text).people).toEqual([person]);
  });

  it('finishes a card still open at the end and one interrupted by the next BEGIN; counts empty ones', () => {
    const r = parseVcards('BEGIN:VCARD\nFN:One\nBEGIN:VCARD\nEMAIL:bad\nEND:VCARD\nBEGIN:VCARD\nFN:Two');
    expect(r.people.map((p) => p.name)).toEqual(['One', 'Two']);
    expect(r.skipped).toBe(1);
  });
});

describe('contactsToVcard', () => {
  it('folds at 75 bytes without splitting a character, and reading it back unfolds it', () => {
    const notes = 'ملاحظة طويلة جداً 😀 '.repeat(12).trim();
    const text = contactsToVcard([fields({ name: 'Sara Haddad', emails: ['s@x.org'], notes })]);
    const enc = new TextEncoder();
    for (const line of text.split('\r\n')) expect(enc.encode(line).length).toBeLessThanOrEqual(75);
    expect(text).not.toContain('\uFFFD');
    expect(text.startsWith('BEGIN:VCARD\r\nVERSION:3.0\r\nN:Haddad;Sara;;;\r\nFN:Sara Haddad\r\n')).toBe(true);
    expect(parseVcards(text).people[0]!.notes).toBe(notes);
  });

  it('gives the empty text for no people', () => {
    expect(contactsToVcard([])).toBe('');
  });
});

describe('decodeContactFile', () => {
  const utf16 = (text: string, bigEndian: boolean) => {
    const out = new Uint8Array(2 + text.length * 2);
    out.set(bigEndian ? [0xfe, 0xff] : [0xff, 0xfe]);
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i);
      out.set(bigEndian ? [c >> 8, c & 0xff] : [c & 0xff, c >> 8], 2 + i * 2);
    }
    return out;
  };
  it.each([
    ['UTF-16 little-endian', utf16('Name\r\nعلي', false), 'Name\r\nعلي'],
    ['UTF-16 big-endian', utf16('Name\r\nعلي', true), 'Name\r\nعلي'],
    ['UTF-8 with one byte-order mark removed', new Uint8Array([0xef, 0xbb, 0xbf, 0xef, 0xbb, 0xbf, 0x41]), '\uFEFFA'],
    ['windows-1256 when not UTF-8', new Uint8Array([0xda, 0xe1, 0xed]), 'علي'],
  ])('%s', (_name, bytes, text) => {
    expect(decodeContactFile(bytes)).toBe(text);
  });
});

describe('export then import', () => {
  const people = [
    fields({ name: 'Sara Al Haddad', emails: ['sara@example.org', 'S2@example.org'], phones: ['+964 (770) 123-4567'], company: 'Acme, Ltd', jobTitle: '=Chief', notes: 'first\nsecond; "third"' }),
    fields({ name: 'علي', emails: ['ali@example.org'] }),
    fields({ name: '', emails: ['nameless@example.org'], notes: '-dash' }),
    fields({ name: 'Only Phone', phones: ['123'] }),
  ];
  it.each(['vcard', 'csv'])('%s gives the same people', (format) => {
    const file = buildContactsFile(format, people);
    const back = parseContactFile(decodeContactFile(new TextEncoder().encode(file.content)));
    expect(back).toEqual({ format, people, skipped: 0 });
  });

  it('names the files', () => {
    expect(buildContactsFile('vcard', [])).toMatchObject({ name: 'contacts.vcf', mimeType: 'text/vcard;charset=utf-8' });
    expect(buildContactsFile('other', [])).toMatchObject({ name: 'contacts.csv', mimeType: 'text/csv;charset=utf-8' });
  });

  it('tells a vCard file by a BEGIN line near its start, and an unknown file by its columns', () => {
    expect(parseContactFile('\uFEFF\n  begin:vcard\nFN:A\nEND:VCARD')?.format).toBe('vcard');
    expect(parseContactFile(`${'x\n'.repeat(2100)}BEGIN:VCARD\nFN:A`)).toBeNull();
    expect(parseContactFile('Phone,Notes\n1,2')).toBeNull();
  });
});
