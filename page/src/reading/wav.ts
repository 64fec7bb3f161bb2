// Piper pads its audio with silence at both ends; trimming it keeps the gaps
// between read-aloud chunks short. Anything this code does not understand is
// played as it came, so a failure here never costs the user the audio.

/** Samples whose magnitude is at most this count as silence. */
export const SILENCE_THRESHOLD = 500;
/** Silence kept on each side of the sound, so words do not start clipped. */
export const SILENCE_MARGIN_MS = 30;

interface PcmLayout {
  channels: number;
  sampleRate: number;
  /** Offset of the "data" chunk's header. */
  dataChunk: number;
  /** Offset of the first sample, right after that header. */
  samples: number;
  /** Bytes of sample data actually present. */
  length: number;
}

function fourCc(view: DataView, offset: number): string {
  return String.fromCharCode(
    view.getUint8(offset),
    view.getUint8(offset + 1),
    view.getUint8(offset + 2),
    view.getUint8(offset + 3),
  );
}

function readLayout(view: DataView): PcmLayout | null {
  const total = view.byteLength;
  if (total < 44 || fourCc(view, 0) !== 'RIFF' || fourCc(view, 8) !== 'WAVE') return null;

  let format: { channels: number; sampleRate: number; bits: number } | null = null;
  let offset = 12;
  while (offset + 8 <= total) {
    const id = fourCc(view, offset);
    const size = view.getUint32(offset + 4, true);
    const body = offset + 8;
    if (id === 'fmt ') {
      // Read at fixed offsets; a short chunk reading past the end throws and
      // the caller keeps the audio untouched.
      format = {
        channels: view.getUint16(body + 2, true),
        sampleRate: view.getUint32(body + 4, true),
        bits: view.getUint16(body + 14, true),
      };
    } else if (id === 'data') {
      // The audio format tag is deliberately ignored: only the sample width matters.
      if (!format || format.bits !== 16 || format.sampleRate === 0 || format.channels < 1) return null;
      return {
        channels: format.channels,
        sampleRate: format.sampleRate,
        dataChunk: offset,
        samples: body,
        length: Math.min(size, total - body),
      };
    }
    // RIFF pads odd-sized chunks to an even boundary.
    offset = body + size + (size % 2);
  }
  return null;
}

function isLoud(view: DataView, frameStart: number, channels: number): boolean {
  for (let c = 0; c < channels; c++) {
    if (Math.abs(view.getInt16(frameStart + 2 * c, true)) > SILENCE_THRESHOLD) return true;
  }
  return false;
}

/** Frames kept on each side of the sound: rate × 30 ms, rounded half up. */
export function silenceMarginFrames(sampleRate: number): number {
  return Math.floor((sampleRate * SILENCE_MARGIN_MS + 500) / 1000);
}

/**
 * Cuts the silence before the first and after the last loud frame of a 16-bit
 * PCM WAV file, keeping a short margin. Returns the input itself when the data
 * is not such a file, is silent throughout, or cannot be read.
 */
export function trimWavSilence(wav: Uint8Array): Uint8Array {
  try {
    const view = new DataView(wav.buffer, wav.byteOffset, wav.byteLength);
    const layout = readLayout(view);
    if (!layout) return wav;

    const frameSize = 2 * layout.channels;
    const frames = Math.floor(layout.length / frameSize);
    const frameAt = (index: number) => layout.samples + index * frameSize;

    let first = 0;
    while (first < frames && !isLoud(view, frameAt(first), layout.channels)) first++;
    if (first === frames) return wav;
    let last = frames - 1;
    while (last > first && !isLoud(view, frameAt(last), layout.channels)) last--;

    const margin = silenceMarginFrames(layout.sampleRate);
    const keepFrom = Math.max(0, first - margin);
    const keepTo = Math.min(frames - 1, last + margin);
    const keptBytes = (keepTo - keepFrom + 1) * frameSize;

    // Everything after the kept frames (an odd pad byte, trailing chunks) is dropped.
    const out = new Uint8Array(layout.samples + keptBytes);
    out.set(wav.subarray(0, layout.samples), 0);
    out.set(wav.subarray(frameAt(keepFrom), frameAt(keepFrom) + keptBytes), layout.samples);
    const outView = new DataView(out.buffer);
    outView.setUint32(4, out.length - 8, true);
    outView.setUint32(layout.dataChunk + 4, keptBytes, true);
    return out;
  } catch {
    return wav;
  }
}
