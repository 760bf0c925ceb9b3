// Decoding and canvas encoding need a real engine: these run in chromium (npm run test:chromium) and are skipped under jsdom.
import { PictureTooLargeError, preparePicture } from './prepare_picture';

const realEngine = typeof navigator !== 'undefined' && !navigator.userAgent.includes('jsdom');

function drawn(width: number, height: number, type: string, quality?: number): Promise<Blob> {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const g = canvas.getContext('2d')!;
  for (let y = 0; y < height; y += 10) {
    for (let x = 0; x < width; x += 10) {
      g.fillStyle = `rgb(${(x * 7) % 256},${(y * 5) % 256},${(x + y) % 256})`;
      g.fillRect(x, y, 10, 10);
    }
  }
  return new Promise((resolve) => canvas.toBlob((b) => resolve(b!), type, quality));
}

function sizeOf(src: string): Promise<[number, number]> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve([img.naturalWidth, img.naturalHeight]);
    img.onerror = reject;
    img.src = src;
  });
}

const GIF_1X1 = 'R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';

describe.skipIf(!realEngine)('preparePicture in a real engine', () => {
  it('a 700 × 350 PNG becomes a 600 × 300 PNG', async () => {
    const file = new File([await drawn(700, 350, 'image/png')], 'wide.png', { type: 'image/png' });
    const out = await preparePicture(file);
    expect(out.src.startsWith('data:image/png;base64,')).toBe(true);
    expect([out.width, out.height]).toEqual([600, 300]);
    expect(await sizeOf(out.src)).toEqual([600, 300]);
  });

  it('a JPEG of 500 KB is encoded again as JPEG at its own size', async () => {
    const jpeg = await drawn(500, 500, 'image/jpeg', 0.95);
    const padding = new Uint8Array(Math.max(0, 500 * 1024 - jpeg.size));
    const file = new File([jpeg, padding], 'big.jpg', { type: 'image/jpeg' });
    expect(file.size).toBeGreaterThan(409600);
    const out = await preparePicture(file);
    expect(out.src.startsWith('data:image/jpeg;base64,')).toBe(true);
    expect([out.width, out.height]).toEqual([500, 500]);
    expect((out.src.length * 3) / 4).toBeLessThan(file.size);
  });

  it('a small GIF is kept as it is', async () => {
    const bytes = Uint8Array.from(atob(GIF_1X1), (c) => c.charCodeAt(0));
    const out = await preparePicture(new File([bytes], 'dot.gif', { type: 'image/gif' }));
    expect(out).toEqual({ src: `data:image/gif;base64,${GIF_1X1}`, width: 1, height: 1 });
  });

  it.each([
    [new File(['<svg'], 'broken.svg', { type: 'image/svg+xml' }), 'unsupported image'],
    [new File(['x'], 'notes.txt', { type: 'text/plain' }), 'not an image'],
  ])('%s fails', async (file, message) => {
    await expect(preparePicture(file, 2000)).rejects.toThrow(message);
  });

  it('a file above 8 MiB is refused before it is read', async () => {
    const file = new File([new Uint8Array(8388609)], 'huge.png', { type: 'image/png' });
    await expect(preparePicture(file)).rejects.toBeInstanceOf(PictureTooLargeError);
  });
});
