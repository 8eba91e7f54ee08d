// A cache of pictures loaded on demand (thumbnails of the file list): at most `capacity` results
// kept in least-recently-used order, at most `concurrency` loads at once, and the most recently
// asked waiting load started first, so the rows the user scrolled to last are served first.
// Results leaving the cache are released (object URLs revoked); so is a result that comes after
// everyone who asked for it went away.

export interface LoadCacheOptions<V> {
  capacity: number;
  concurrency: number;
  load: (key: string) => Promise<V>;
  /** Frees a result that leaves the cache or that nobody wants any more. */
  release?: (value: V) => void;
  /** Told when everyone who asked for a running load went away, so it can be cancelled. */
  abandon?: (key: string) => void;
}

/** Receives the result; null when the load failed. */
export type Deliver<V> = (value: V | null) => void;

interface Job<V> {
  key: string;
  wanted: Set<Deliver<V>>;
  /** Everyone went away while it ran (it may have been cancelled). */
  abandoned?: boolean;
}

export class LoadCache<V> {
  private readonly cache = new Map<string, V | null>();
  private readonly waiting: Job<V>[] = [];
  private readonly running = new Map<string, Job<V>>();

  constructor(private readonly options: LoadCacheOptions<V>) {}

  /**
   * Asks for `key`. A cached result is delivered at once; otherwise the request waits its turn.
   * Returns the function that abandons the request.
   */
  request(key: string, deliver: Deliver<V>): () => void {
    if (this.cache.has(key)) {
      const value = this.cache.get(key)!;
      this.cache.delete(key);
      this.cache.set(key, value);
      deliver(value);
      return () => {};
    }
    let job = this.running.get(key) ?? this.waiting.find((j) => j.key === key);
    if (!job) {
      job = { key, wanted: new Set() };
      this.waiting.push(job);
    } else if (!this.running.has(key)) {
      // Asked again: it moves to the top of the waiting stack.
      this.waiting.splice(this.waiting.indexOf(job), 1);
      this.waiting.push(job);
    }
    const mine = job;
    const own: Deliver<V> = (value) => deliver(value);
    mine.wanted.add(own);
    this.pump();
    return () => {
      mine.wanted.delete(own);
      if (mine.wanted.size !== 0) return;
      if (this.running.get(mine.key) === mine) {
        mine.abandoned = true;
        this.options.abandon?.(mine.key);
      } else {
        const at = this.waiting.indexOf(mine);
        if (at >= 0) this.waiting.splice(at, 1);
      }
    };
  }

  /** Loads waiting and running (for tests and the bench). */
  get pending(): { waiting: number; running: number } {
    return { waiting: this.waiting.length, running: this.running.size };
  }

  private pump(): void {
    while (this.running.size < this.options.concurrency && this.waiting.length > 0) {
      const job = this.waiting.pop()!;
      this.running.set(job.key, job);
      this.options.load(job.key).then(
        (value) => this.finish(job, value, true),
        () => this.finish(job, null, false),
      );
    }
  }

  private finish(job: Job<V>, value: V | null, loaded: boolean): void {
    this.running.delete(job.key);
    if (job.wanted.size === 0) {
      if (loaded && value !== null) this.options.release?.(value);
    } else if (job.abandoned === true && value === null) {
      // A load that may have been cancelled says nothing about the key: the late askers get
      // nothing this time, and the next ask loads again.
      for (const deliver of job.wanted) deliver(value);
    } else {
      this.cache.set(job.key, value);
      while (this.cache.size > this.options.capacity) {
        const [oldest, old] = this.cache.entries().next().value as [string, V | null];
        this.cache.delete(oldest);
        if (old !== null) this.options.release?.(old);
      }
      for (const deliver of job.wanted) deliver(value);
    }
    this.pump();
  }
}
