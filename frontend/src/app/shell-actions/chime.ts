// The short two-tone chime of the sensitive-word alert, made with the page's
// audio context so that no sound file is needed. Any failure (no audio
// device, a context the browser refuses to start) is silently ignored.

/** The parts of an audio context the chime uses. */
export interface ChimeAudioContext {
  readonly currentTime: number;
  readonly destination: unknown;
  resume(): Promise<void>;
  close(): Promise<void>;
  createOscillator(): {
    type: string;
    frequency: { value: number };
    connect(target: unknown): unknown;
    start(when: number): void;
    stop(when: number): void;
  };
  createGain(): {
    gain: {
      setValueAtTime(value: number, time: number): unknown;
      exponentialRampToValueAtTime(value: number, time: number): unknown;
    };
    connect(target: unknown): unknown;
  };
}

export type ChimeAudioContextFactory = () => ChimeAudioContext;

export interface ChimeTimers {
  setTimeout(callback: () => void, ms: number): unknown;
}

/** The tones: frequency in Hz and start offset in seconds. */
export const kChimeTones: readonly { frequency: number; offset: number }[] = [
  { frequency: 880, offset: 0 },
  { frequency: 1175, offset: 0.2 },
];
const kQuiet = 0.0001;
const kPeak = 0.16;
const kCloseAfterMs = 650;

function pageAudioContextFactory(): ChimeAudioContextFactory | null {
  const page = globalThis as { AudioContext?: new () => ChimeAudioContext; webkitAudioContext?: new () => ChimeAudioContext };
  const Constructor = page.AudioContext ?? page.webkitAudioContext;
  return Constructor ? () => new Constructor() : null;
}

const kPageTimers: ChimeTimers = { setTimeout: (callback, ms) => globalThis.setTimeout(callback, ms) };

/** Plays the chime; gives back the promise of its scheduling (never rejects). */
export async function playChime(
  factory: ChimeAudioContextFactory | null = pageAudioContextFactory(),
  timers: ChimeTimers = kPageTimers,
): Promise<void> {
  if (!factory) return;
  let context: ChimeAudioContext;
  try {
    context = factory();
  } catch {
    return;
  }
  try {
    await context.resume();
    timers.setTimeout(() => void context.close().catch(() => undefined), kCloseAfterMs);
    const base = context.currentTime;
    for (const tone of kChimeTones) {
      const start = base + tone.offset;
      const oscillator = context.createOscillator();
      const gain = context.createGain();
      oscillator.type = "sine";
      oscillator.frequency.value = tone.frequency;
      gain.gain.setValueAtTime(kQuiet, start);
      gain.gain.exponentialRampToValueAtTime(kPeak, start + 0.02);
      gain.gain.exponentialRampToValueAtTime(kQuiet, start + 0.16);
      oscillator.connect(gain);
      gain.connect(context.destination);
      oscillator.start(start);
      oscillator.stop(start + 0.18);
    }
  } catch {
    // No sound is no harm; the toast still tells the seller.
  }
}
