// The composer's editor for the ribbon and the panels; tick moves with every transaction.
import type { Editor } from '@tiptap/core';
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';

export interface EditorState {
  editor: Editor | null;
  tick: number;
}

export const EditorStore = createStore<EditorState>()(() => ({ editor: null, tick: 0 }));

export function useEditorState<T>(pick: (s: EditorState) => T): T {
  return useStore(EditorStore, pick);
}

// Writing a long body out as HTML costs far more than a keystroke, so the composer reports its body once typing
// pauses; whatever reads the body (a save, a send, a pop-out) flushes the report first.
const bodyReports = new Set<() => void>();

export function onFlushBody(flush: () => void): () => void {
  bodyReports.add(flush);
  return () => bodyReports.delete(flush);
}

export function flushBody(): void {
  for (const flush of [...bodyReports]) flush();
}
