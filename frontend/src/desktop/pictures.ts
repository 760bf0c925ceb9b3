import type { PreparedPicture } from './types';

export type PreparePicture = (file: File) => Promise<PreparedPicture>;

/** The last segment of a path, either separator; "picture" when it is empty. */
export function pictureFileName(path: string): string {
  const name = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
  return name === '' ? 'picture' : name;
}

/** Standard base64; throws on anything else. */
export function decodeBase64(text: string): Uint8Array<ArrayBuffer> {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** Stand-in until the composer's own preparation exists: the picture as it is, size unknown. */
export const passThroughPicture: PreparePicture = (file) =>
  new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve({ src: String(reader.result), width: null, height: null });
    reader.onerror = () => reject(reader.error ?? new Error('could not read the picture'));
    reader.readAsDataURL(file);
  });
