import type { DraftRef } from '../desktop/types';
import { isPlainObject } from '../shared/storage/local_store';
import { isComposeMode, isDraftRef, isSourceRef } from './compose_payload';
import type { ComposeMode, SourceRef } from './compose_state';

/** What a compose window tells the main window about its message. */
export type ComposeReport =
  | { type: 'taken'; accountId: string }
  | { type: 'draftSaved'; accountId: string; draft: DraftRef | null }
  | { type: 'draftRemoved'; accountId: string; draft: DraftRef }
  | { type: 'sent'; accountId: string; mode: ComposeMode; source: SourceRef | null; draft: DraftRef | null }
  | { type: 'scheduled'; accountId: string; sendAt: string };

const draftOf = (v: DraftRef) => ({ folder: v.folder, uid: v.uid });

export function parseComposeReport(value: unknown): ComposeReport | null {
  if (!isPlainObject(value) || typeof value.accountId !== 'string') return null;
  const accountId = value.accountId;
  switch (value.type) {
    case 'taken':
      return { type: 'taken', accountId };
    case 'draftSaved':
      return { type: 'draftSaved', accountId, draft: isDraftRef(value.draft) ? draftOf(value.draft) : null };
    case 'draftRemoved':
      return isDraftRef(value.draft) ? { type: 'draftRemoved', accountId, draft: draftOf(value.draft) } : null;
    case 'sent': {
      if (!isComposeMode(value.mode) || !(value.draft === null || isDraftRef(value.draft))) return null;
      const source = isSourceRef(value.source)
        ? { accountId: value.source.accountId, folder: value.source.folder, uid: value.source.uid }
        : null;
      return { type: 'sent', accountId, mode: value.mode, source, draft: value.draft && draftOf(value.draft) };
    }
    case 'scheduled':
      return typeof value.sendAt === 'string' ? { type: 'scheduled', accountId, sendAt: value.sendAt } : null;
    default:
      return null;
  }
}
