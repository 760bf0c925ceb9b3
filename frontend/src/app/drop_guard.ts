// A file dropped outside a drop zone must never replace the page: the window refuses what no component took.
function guard(e: DragEvent): void {
  if (e.defaultPrevented || !e.dataTransfer || ![...e.dataTransfer.types].includes('Files')) return;
  const target = e.target as Element | null;
  if (target instanceof HTMLInputElement && target.type === 'file') return;
  e.preventDefault();
  if (e.type === 'dragover') e.dataTransfer.dropEffect = 'none';
}

export function installDropGuard(target: Window = window): () => void {
  target.addEventListener('dragover', guard);
  target.addEventListener('drop', guard);
  return () => {
    target.removeEventListener('dragover', guard);
    target.removeEventListener('drop', guard);
  };
}
