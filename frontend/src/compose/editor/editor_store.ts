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
