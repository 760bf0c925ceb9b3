// A picture file made ready to sit in a message as a data URL: at most 600 pixels wide and 400 KiB.
import type { PreparedPicture } from '../../desktop/types';

export type { PreparedPicture };

export const PICTURE_READ_MAX = 8388608;
export const PICTURE_MAX = 409600;
export const PICTURE_MAX_WIDTH = 600;
export const DECODE_TIMEOUT_MS = 8000;

export class PictureTooLargeError extends Error {
  constructor(readonly max: number = PICTURE_READ_MAX) {
    super('image too large');
  }
}

export class FileTooLargeError extends Error {
  constructor(readonly max: number = 104857600) {
    super('file too large');
  }
}

const KEPT_TYPES = ['image/png', 'image/jpeg', 'image/gif', 'image/webp'];
const USABLE_SRC = /^(?:https?:\/\/|data:image\/(?:png|jpg|jpeg|gif|webp|bmp);base64,)/i;

function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('read failed'));
    reader.readAsDataURL(file);
  });
}

function decode(src: string, timeout: number): Promise<HTMLImageElement | null> {
  return new Promise((resolve) => {
    const img = new Image();
    const timer = setTimeout(() => resolve(null), timeout);
    img.onload = () => {
      clearTimeout(timer);
      resolve(img);
    };
    img.onerror = () => {
      clearTimeout(timer);
      resolve(null);
    };
    img.src = src;
  });
}

export async function preparePicture(file: File, decodeTimeout = DECODE_TIMEOUT_MS): Promise<PreparedPicture> {
  if (!file.type.startsWith('image/')) throw new Error('not an image');
  if (file.size > PICTURE_READ_MAX) throw new PictureTooLargeError(PICTURE_READ_MAX);
  const url = await readAsDataUrl(file);
  const out: PreparedPicture = { src: url, width: null, height: null };
  const img = await decode(url, decodeTimeout);
  if (img) {
    out.width = img.naturalWidth || null;
    out.height = img.naturalHeight || null;
    const redraw =
      file.type === 'image/svg+xml' || (out.width ?? 0) > PICTURE_MAX_WIDTH || file.size > PICTURE_MAX || !KEPT_TYPES.includes(file.type);
    if (redraw && out.width && out.height) {
      const scale = Math.min(1, PICTURE_MAX_WIDTH / out.width);
      const width = Math.round(out.width * scale);
      const height = Math.round(out.height * scale);
      const canvas = document.createElement('canvas');
      canvas.width = width;
      canvas.height = height;
      const g = canvas.getContext('2d');
      if (g) {
        g.drawImage(img, 0, 0, width, height);
        out.src = file.type === 'image/jpeg' ? canvas.toDataURL('image/jpeg', 0.9) : canvas.toDataURL('image/png');
        out.width = width;
        out.height = height;
      }
    }
  }
  if (!USABLE_SRC.test(out.src)) throw new Error('unsupported image');
  if ((out.src.length * 3) / 4 > PICTURE_MAX) throw new PictureTooLargeError(PICTURE_MAX);
  return out;
}
