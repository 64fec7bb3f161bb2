// The player's own cost per chunk, from speak() to play(), against the cost of the engine call
// alone. The engine answers at once, so the difference is what the player adds.
import { bench, describe } from 'vitest';
import { createMockShell } from '../testing/mockBridge';
import { createSpeechPlayer, type PlayerAudio, type PlayerPlatform } from './player';

const answer = new Uint8Array(44 + 2 * 2000).buffer;
const { shell } = createMockShell({ commands: { synthesize_piper_speech: () => answer.slice(0) } });

let played: (() => void) | null = null;
const platform: PlayerPlatform = {
  createAudio(): PlayerAudio {
    return {
      onended: null,
      onerror: null,
      paused: true,
      currentTime: 0,
      ended: false,
      play() {
        played?.();
        return Promise.resolve();
      },
      pause() {},
    };
  },
  createBlob: (bytes, type) => new Blob([bytes as Uint8Array<ArrayBuffer>], { type }),
  createObjectURL: () => 'blob:bench',
  revokeObjectURL() {},
  speechSynthesis: undefined,
  createUtterance: (text, rate) => ({ text, rate, onstart: null, onend: null, onerror: null }),
};
const player = createSpeechPlayer({ shell, storage: null, platform });

// Each round speaks a new text, so every round pays for a request rather than a cache hit.
let round = 0;

describe('one chunk with an engine that answers at once', () => {
  bench('engine call alone', async () => {
    await shell.invokeBytes('synthesize_piper_speech', { text: `chunk ${round++}`, rate: 1, voice: null });
  });

  bench('speak() until play()', async () => {
    await new Promise<void>((resolve, reject) => {
      played = resolve;
      player.speak(`chunk ${round++}`, 1, () => undefined, reject);
    });
    player.stop();
  });
});
