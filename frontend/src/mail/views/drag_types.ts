export const MESSAGE_DRAG_TYPE = 'application/x-pelora-messages';

export interface MessageDragData {
  accountId: string;
  folder: string;
  uids: number[];
}

export function readMessageDrag(text: string): MessageDragData | null {
  try {
    const v = JSON.parse(text) as Partial<MessageDragData>;
    if (typeof v.accountId !== 'string' || typeof v.folder !== 'string' || !Array.isArray(v.uids)) return null;
    const uids = v.uids.filter((u): u is number => Number.isInteger(u));
    return { accountId: v.accountId, folder: v.folder, uids };
  } catch {
    return null;
  }
}
