/** Message-ID to the thread id last given to its thread; the oldest write goes first when full. */
export class ThreadIdCache {
  private readonly ids = new Map<string, string>();

  constructor(readonly capacity = 5000) {}

  get(messageId: string): string | undefined {
    return this.ids.get(messageId);
  }

  set(messageId: string, threadId: string): void {
    // Re-inserting makes the key the newest; Map keeps insertion order.
    this.ids.delete(messageId);
    this.ids.set(messageId, threadId);
    if (this.ids.size > this.capacity) this.ids.delete(this.ids.keys().next().value!);
  }

  get size(): number {
    return this.ids.size;
  }

  clear(): void {
    this.ids.clear();
  }
}

/** The one cache of the page, so ids stay stable across recomputations of the list. */
export const threadIdCache = new ThreadIdCache();
